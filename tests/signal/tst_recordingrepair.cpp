// The start-up repair of recordings: it mends only this program's own recordings that did not
// finish (marked while written), never a file that is still changing and never a file someone
// else put into the data folder, however broken. It cuts zero-filled tails that a power cut
// leaves, removes half-made annotation copies and empty files, and says so once.

#include "signal/edfrepair.h"
#include "signal/edfwriter.h"
#include "signal/recordingmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <edflib.h>

#include <cstring>
#include <memory>

namespace {

struct Strict
{
    int result = -1; // 0 when the engine accepted the file
    qint64 records = 0;
    qint64 annotations = 0;
    QList<QPair<qint64, QByteArray>> texts; // onset in 100 ns, text
};

// The EDF engine's own reader, which checks the header against the file's size and every
// record's time-keeping annotation.
Strict readStrict(const QString &path)
{
    Strict out;
    auto header = std::make_unique<edf_hdr_struct>();
    std::memset(header.get(), 0, sizeof(edf_hdr_struct));
    out.result = edfopen_file_readonly(
        QFile::encodeName(path).constData(), header.get(), EDFLIB_READ_ALL_ANNOTATIONS);
    if (out.result != 0)
        return out;
    out.records = header->datarecords_in_file;
    out.annotations = header->annotations_in_file;
    for (long long i = 0; i < header->annotations_in_file; ++i) {
        edf_annotation_struct annotation = {};
        if (edf_get_annotation(header->handle, int(i), &annotation) == 0)
            out.texts.append({annotation.onset, QByteArray(annotation.annotation)});
    }
    edfclose_file(header->handle);
    return out;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A closed recording file of the given seconds (2 channels at 100 Hz) with two annotations in
// its first record.
void writeRecording(const QString &path, int seconds)
{
    EDFWriter writer(path, 2, 100);
    writer.addAnnotation(QStringLiteral("first"), 500, 0);
    writer.addAnnotation(QStringLiteral("second"), 700, 0);
    QList<float> values(200);
    for (qsizetype i = 0; i < values.size(); ++i)
        values[i] = float(i % 50);
    for (int s = 0; s < seconds; ++s)
        writer.writeData(values);
    writer.close();
}

// Leaves the mark of an unfinished recording: made and never removed, as after a kill.
bool leaveMark(const QString &base)
{
    RecordingMark mark;
    QString error;
    return mark.create(base, &error);
}

EDFRepair::Options quick()
{
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    return options;
}

} // namespace

class TestRecordingRepair : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void foreignFilesAreLeftAlone();
    void changingOrLiveRecordingsAreLeftAlone();
    void zeroFilledTailIsCut_data();
    void zeroFilledTailIsCut();
    void leftoversAreCleanedUpOnce();
    void lostAnnotationsComeBackFromTheLog();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRecordingRepair::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The scan went over every EDF file of the data folder: files put there by hand were cut and
// had their record counts rewritten, and a file still being copied in was corrupted.
void TestRecordingRepair::foreignFilesAreLeftAlone()
{
    const QString good = path(QStringLiteral("good.edf"));
    writeRecording(good, 12);
    const QByteArray whole = contents(good);
    QVERIFY(!whole.isEmpty());
    auto withCount = [&](QByteArray bytes, const QByteArray &count) {
        bytes.replace(236, 8, count.leftJustified(8, ' '));
        return bytes;
    };
    QMap<QString, QByteArray> foreign;
    foreign.insert(QStringLiteral("trailing.edf"), whole + QByteArray(77, 'x'));
    foreign.insert(QStringLiteral("count5.edf"), withCount(whole, "5"));
    foreign.insert(QStringLiteral("countminus.edf"), withCount(whole, "-1"));
    QByteArray plain = whole;
    plain.replace(192, 5, "     ");
    foreign.insert(QStringLiteral("plain.edf"), plain + QByteArray(99, '\1'));
    // Half-way through a copy: the header counts every record, the file holds a part.
    foreign.insert(QStringLiteral("copying.edf"), whole.left(whole.size() / 2 + 361));
    foreign.insert(QStringLiteral("sub/deeper.bdf"), withCount(whole, "-1"));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("sub")));
    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it)
        QVERIFY(put(path(it.key()), it.value()));
    QVERIFY(QFile::remove(good));

    // Beside them, one unfinished recording of our own is mended.
    const QString own = path(QStringLiteral("own"));
    writeRecording(own + QStringLiteral(".edf"), 4);
    QByteArray broken = contents(own + QStringLiteral(".edf"));
    QVERIFY(put(own + QStringLiteral(".edf"), withCount(broken, "-1") + QByteArray(50, 'y')));
    QVERIFY(leaveMark(own));

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(own), qPrintable(lines.first()));
    QCOMPARE(readStrict(own + QStringLiteral(".edf")).records, 4);

    for (auto it = foreign.cbegin(); it != foreign.cend(); ++it)
        QVERIFY2(contents(path(it.key())) == it.value(), qPrintable(it.key()));
    const QStringList logs
        = QDir(m_dir->path()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    QCOMPARE(logs, QStringList {QStringLiteral("own.log")});
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("sub/deeper.log"))));
}

// A recording whose files still change (copied in with its mark) and one that a process still
// writes (its mark held) were cut while data still arrived.
void TestRecordingRepair::changingOrLiveRecordingsAreLeftAlone()
{
    const QString copying = path(QStringLiteral("copying"));
    writeRecording(copying + QStringLiteral(".edf"), 6);
    const QByteArray all = contents(copying + QStringLiteral(".edf"));
    const QByteArray part = all.left(all.size() - 300);
    QVERIFY(put(copying + QStringLiteral(".edf"), part));
    QVERIFY(leaveMark(copying));

    const QString live = path(QStringLiteral("live"));
    writeRecording(live + QStringLiteral(".edf"), 3);
    const QByteArray liveBytes = contents(live + QStringLiteral(".edf")) + QByteArray(10, 'z');
    QVERIFY(put(live + QStringLiteral(".edf"), liveBytes));
    RecordingMark held;
    QString error;
    QVERIFY2(held.create(live, &error), qPrintable(error));

    // The copy goes on while the scan waits for the files to settle.
    EDFRepair::Options options = quick();
    QByteArray grown = part;
    options.whileSettling = [&] {
        grown += all.mid(grown.size(), 100);
        put(copying + QStringLiteral(".edf"), grown);
    };
    EDFRepair::repairFolder(m_dir->path(), options);
    QCOMPARE(contents(copying + QStringLiteral(".edf")), grown);
    QVERIFY(QFileInfo::exists(RecordingMark::pathFor(copying)));
    QCOMPARE(contents(live + QStringLiteral(".edf")), liveBytes);
    QVERIFY(QFileInfo::exists(RecordingMark::pathFor(live)));
    QVERIFY(!QFileInfo::exists(live + QStringLiteral(".log")));

    // Once the copy is complete and the writer gone, both are examined at the next start.
    QVERIFY(put(copying + QStringLiteral(".edf"), all));
    held.remove();
    QVERIFY(leaveMark(live));
    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(live), qPrintable(lines.first()));
    QCOMPARE(contents(copying + QStringLiteral(".edf")), all);
    QCOMPARE(readStrict(live + QStringLiteral(".edf")).records, 3);
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(copying)));
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(live)));
}

void TestRecordingRepair::zeroFilledTailIsCut_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("count");
    QTest::newRow("EDF+, count kept") << QStringLiteral(".edf") << QByteArray("10");
    QTest::newRow("EDF+, count -1") << QStringLiteral(".edf") << QByteArray("-1");
    QTest::newRow("BDF+, count kept") << QStringLiteral(".raw.bdf") << QByteArray("10");
    QTest::newRow("BDF+, count 7") << QStringLiteral(".raw.bdf") << QByteArray("7");
}

// After a power cut many file systems keep the file's size and leave its last pages zero: the
// repair counted the zero records as data and the strict reader refused the file.
void TestRecordingRepair::zeroFilledTailIsCut()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, count);
    const QString base = path(QStringLiteral("cut"));
    const QString file = base + suffix;
    writeRecording(file, 10);
    QCOMPARE(readStrict(file).records, 10);
    QByteArray bytes = contents(file);
    const qint64 header = 256 * 4;
    const qint64 record = (bytes.size() - header) / 10;
    // The last three and a half records are lost: zeros, the size kept.
    const qint64 zeroFrom = header + 6 * record + record / 2;
    bytes.replace(zeroFrom, bytes.size() - zeroFrom, QByteArray(bytes.size() - zeroFrom, '\0'));
    bytes.replace(236, 8, count.leftJustified(8, ' '));
    QVERIFY(put(file, bytes));
    QVERIFY(leaveMark(base));
    QVERIFY(readStrict(file).result != 0);

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    const Strict strict = readStrict(file);
    QCOMPARE(strict.result, 0);
    QCOMPARE(strict.records, 6);
    QCOMPARE(strict.annotations, 2);
    QCOMPARE(QFileInfo(file).size(), header + 6 * record);
    QCOMPARE(contents(file).mid(header, 6 * record), bytes.mid(header, 6 * record));
    const QByteArray log = contents(base + QStringLiteral(".log"));
    QVERIFY2(log.contains("\tRepaired\tcut" + suffix.toUtf8() + ": "), log.constData());
    QVERIFY2(log.contains("the last 4 without a valid time-keeping annotation"), log.constData());
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(base)));
}

// A kill during the close-time annotation copy left X.edf.annotations, and a kill in the first
// second (or an open abandoned on a hung disk) left empty files that were reported at every
// start.
void TestRecordingRepair::leftoversAreCleanedUpOnce()
{
    const QString copied = path(QStringLiteral("copied"));
    writeRecording(copied + QStringLiteral(".edf"), 5);
    const QByteArray edf = contents(copied + QStringLiteral(".edf"));
    QVERIFY(put(copied + QStringLiteral(".edf.annotations"), edf.left(3000)));
    QVERIFY(put(copied + QStringLiteral(".log"), "1\tStopRecord\t\r\n"));
    QVERIFY(leaveMark(copied));

    const QString empty = path(QStringLiteral("empty"));
    for (const QString &suffix :
        {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"), QStringLiteral(".tdf")})
        QVERIFY(put(empty + suffix, QByteArray()));
    QVERIFY(put(empty + QStringLiteral(".log"), "1\tDate\tx\r\n"));
    QVERIFY(leaveMark(empty));

    // An empty file and a copy of someone else's are not ours.
    QVERIFY(put(path(QStringLiteral("other.edf")), QByteArray()));
    QVERIFY(put(path(QStringLiteral("other.edf.annotations")), "abc"));

    QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(copied) && lines.at(0).contains("annotation copy"),
        qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(empty) && lines.at(1).contains("holds no data"),
        qPrintable(lines.at(1)));
    QVERIFY(!QFileInfo::exists(copied + QStringLiteral(".edf.annotations")));
    QCOMPARE(contents(copied + QStringLiteral(".edf")), edf);
    for (const QString &suffix :
        {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"), QStringLiteral(".tdf")})
        QVERIFY(!QFileInfo::exists(empty + suffix));
    QVERIFY(contents(empty + QStringLiteral(".log"))
                .contains("\tRepaired\tthe recording holds no data"));
    QVERIFY(contents(copied + QStringLiteral(".log"))
                .contains("\tRepaired\tremoved the unfinished annotation copy"));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("other.edf"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("other.edf.annotations"))));

    // Said once: the next start finds nothing to do.
    QCOMPARE(EDFRepair::repairFolder(m_dir->path(), quick()), QList<QString>());
}

// A kill during the close-time annotation copy (or in the last second) lost the annotations
// that had not reached the file, though the log held every one of them.
void TestRecordingRepair::lostAnnotationsComeBackFromTheLog()
{
    const QString base = path(QStringLiteral("lost"));
    writeRecording(base + QStringLiteral(".edf"), 10); // holds "first" and "second"
    QVERIFY(put(base + QStringLiteral(".edf.annotations"), QByteArray(5000, '\0')));
    const qint64 t = 1765000000000;
    auto line = [](qint64 time, const char *type, const QByteArray &value) {
        return QByteArray::number(time) + '\t' + type + '\t' + value + "\r\n";
    };
    QByteArray log = line(t, "Date", "x") + line(t, "Timestamp", QByteArray::number(t))
        + line(t + 500, "Annotation", "first") + line(t + 700, "Annotation", "second")
        + line(t + 2000, "RECORD_PAUSE", "") + line(t + 5000, "PAUSED", "3.0s")
        + line(t + 5000, "RECORD_CONTINUE", "") + line(t + 6000, "Annotation", "third")
        + line(t + 7000, "Annotation", QStringLiteral("\u0436\u0443\u043a").toUtf8())
        + line(t + 7500, "Annotation", "third") + line(t + 90000, "Annotation", "late");
    QVERIFY(put(base + QStringLiteral(".log"), log));
    QVERIFY(leaveMark(base));

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains("restored 4 annotation(s)"), qPrintable(lines.first()));
    QVERIFY(!QFileInfo::exists(base + QStringLiteral(".edf.annotations")));
    const Strict strict = readStrict(base + QStringLiteral(".edf"));
    QCOMPARE(strict.result, 0);
    QCOMPARE(strict.records, 10);
    QList<QPair<qint64, QByteArray>> expected {{5000000, "first"}, {7000000, "second"},
        {30000000, "third"}, {40000000, "zhuk"}, {45000000, "third"}, {100000000, "late"}};
    QCOMPARE(strict.texts, expected);
    QVERIFY(contents(base + QStringLiteral(".log")).contains("\tRepaired\trestored 4"));
}

QTEST_GUILESS_MAIN(TestRecordingRepair)
#include "tst_recordingrepair.moc"
