// The start-up repair of recordings: it mends only this program's own recordings that did not
// finish (marked while written), never a file that is still changing and never a file someone
// else put into the data folder, however broken. It cuts zero-filled tails that a power cut
// leaves, removes half-made annotation copies and empty files, and says so once.

#include "foundation/diskwrite.h"
#include "signal/edfrepair.h"
#include "signal/edfwriter.h"
#include "signal/recordingjournal.h"
#include "signal/recordingmark.h"
#include "tests/support/smalldisk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <edflib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// A mark's bytes up to the room reserved past its last line, which reads as zeros.
QByteArray linesOf(const QByteArray &mark)
{
    return mark.left(mark.indexOf('\0') < 0 ? mark.size() : mark.indexOf('\0'));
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

// A log in the recording's own layout: time in ms, type, value.
QByteArray logLine(qint64 time, const char *type, const QByteArray &value)
{
    return QByteArray::number(time) + '\t' + type + '\t' + value + "\r\n";
}

// The first lines a recording writes to its log.
QByteArray startLines(qint64 time)
{
    return logLine(time, "Date", "x") + logLine(time, "Timestamp", QByteArray::number(time));
}

// A recording left by a kill: a broken-off last record and a count of -1, its log, its mark.
void leaveKilledRecording(const QString &base, const QByteArray &log)
{
    const QString edf = base + QStringLiteral(".edf");
    writeRecording(edf, 4);
    QByteArray bytes = contents(edf);
    bytes.replace(236, 8, QByteArray("-1").leftJustified(8, ' '));
    QVERIFY(put(edf, bytes + QByteArray(50, 'y')));
    QVERIFY(put(base + QStringLiteral(".log"), log));
    QVERIFY(leaveMark(base));
}

// Annotations as the strict reader gives them: onset in 100 ns, text.
using Lost = QList<QPair<qint64, QByteArray>>;

QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(contents(path), QCryptographicHash::Sha256).toHex();
}

// Removes what a test put in the seams of the mark and of the disk's writes.
void clearMarkSeams()
{
    RecordingMark::setSynced(nullptr);
    DiskWrite::setWatch(nullptr);
    RecordingMark::setUnnamedFilesRefused(false);
}

EDFRepair::Options quick()
{
    EDFRepair::Options options;
    options.settle = std::chrono::milliseconds(0);
    return options;
}

// The repair of folder on a thread of its own. One that opened the FIFO at fifo would wait there
// for the other end for good: once the test has waited long, it opens the FIFO itself (so that
// such an open returns) and the repair counts as hung (nothing).
std::optional<QList<QString>> repairBesideFifo(const QString &folder, const QString &fifo)
{
    QList<QString> lines;
    std::atomic<bool> done {false};
    std::thread repair([&] {
        lines = EDFRepair::repairFolder(folder, quick());
        done = true;
    });
    const bool returned = QTest::qWaitFor([&] { return done.load(); }, 60000);
    if (!returned) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    repair.join();
    return returned ? std::optional<QList<QString>>(lines) : std::nullopt;
}

// The file type at path, its name looked at itself (a link is not followed); 0: nothing there.
mode_t typeAt(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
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
    void linksToOutsideFilesAreLeftAlone_data();
    void linksToOutsideFilesAreLeftAlone();
    void annotationCutInTheLastRecord();
    void onlyWholeLinesOfTheLastStartAreRestored_data();
    void onlyWholeLinesOfTheLastStartAreRestored();
    void markWithoutItsBytesStillLeadsToRepair_data();
    void markWithoutItsBytesStillLeadsToRepair();
    void markIsForcedToDiskWhenMade_data();
    void markIsForcedToDiskWhenMade();
    void markOfAnotherAccountIsTakenForOne();
    void markOfAPowerCutInItsCreateIsClaimed();
    void failedRepairKeepsItsMark_data();
    void failedRepairKeepsItsMark();
    void repairReachesTheDiskBeforeItsMarkGoes();
    void markIsNeverMadeOverAnother_data();
    void markIsNeverMadeOverAnother();
    void markHoldsItsRoomOnTheDisk();
    void journalWithoutItsFileIsNotDroppedUnseen_data();
    void journalWithoutItsFileIsNotDroppedUnseen();
    void markWithASecondNameIsLeftAlone();
    void markOfANameNeverRecordedMakesNoLog_data();
    void markOfANameNeverRecordedMakesNoLog();
    void notesNeverGoThroughALinkAtTheLog_data();
    void notesNeverGoThroughALinkAtTheLog();
    void startCutOffByACrashGetsTheEarlierFilesBack_data();
    void startCutOffByACrashGetsTheEarlierFilesBack();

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

void TestRecordingRepair::linksToOutsideFilesAreLeftAlone_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("symbolic");
    for (const char *suffix : {".log", ".edf.annotations", ".raw.bdf.annotations", ".edf"}) {
        QTest::addRow("%s as a symbolic link", suffix) << QString::fromLatin1(suffix) << true;
        QTest::addRow("%s as a hard link", suffix) << QString::fromLatin1(suffix) << false;
    }
}

// Links beside a mark led the repair to files outside the data folder: the note went into an
// outside log, and the annotation restore truncated and overwrote an outside file through a
// link named like its copy. What lies behind a link stays as it is; the recording's own files
// are still mended.
void TestRecordingRepair::linksToOutsideFilesAreLeftAlone()
{
    QFETCH(QString, suffix);
    QFETCH(bool, symbolic);
    QTemporaryDir outsideDir;
    QVERIFY(outsideDir.isValid());
    const QString outside = outsideDir.filePath(QStringLiteral("outside") + suffix);
    if (suffix.endsWith(QStringLiteral(".edf")))
        writeRecording(outside, 3);
    else
        QVERIFY(put(outside, "1\tSomeone else's text\r\nwithout an end"));
    const QByteArray outsideBytes = contents(outside);
    const QByteArray outsideHash = sha256(outside);

    const QString base = path(QStringLiteral("linked"));
    const qint64 t = 1765000000000;
    leaveKilledRecording(base,
        startLines(t) + logLine(t + 500, "Annotation", "first")
            + logLine(t + 2500, "Annotation", "lost"));
    const QString linked = base + suffix;
    QFile::remove(linked);
    if (symbolic)
        QVERIFY(QFile::link(outside, linked));
    else
        QVERIFY(
            ::link(QFile::encodeName(outside).constData(), QFile::encodeName(linked).constData())
            == 0);

    // A recording whose EDF file is someone else's is not mended at all.
    const bool ownEdf = suffix != u".edf";
    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), ownEdf ? 1 : 0);
    QCOMPARE(contents(outside), outsideBytes);
    QCOMPARE(sha256(outside), outsideHash);
    QCOMPARE(QFileInfo(outside).size(), qint64(outsideBytes.size()));
    // The link itself stays where it was.
    QCOMPARE(QFileInfo(linked).isSymLink(), symbolic);
    QCOMPARE(contents(linked), outsideBytes);
    if (ownEdf)
        QCOMPARE(readStrict(base + QStringLiteral(".edf")).records, 4);
    // A link at the name of the annotation copy leaves the repair unfinished: the mark stays,
    // and once the link is gone the next start puts the lost annotation back.
    const bool blocksTheCopy = suffix == u".edf.annotations";
    QCOMPARE(QFileInfo::exists(RecordingMark::pathFor(base)), blocksTheCopy);
    if (!blocksTheCopy)
        return;
    QCOMPARE(readStrict(base + QStringLiteral(".edf")).annotations, 2);
    QVERIFY(QFile::remove(linked));
    QCOMPARE(EDFRepair::repairFolder(m_dir->path(), quick()).size(), 1);
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(base)));
    QCOMPARE(readStrict(base + QStringLiteral(".edf")).annotations, 3);
    QCOMPARE(contents(outside), outsideBytes);
}

// A power cut zeroed the end of the last record: its time-keeping annotation was whole, the
// annotation after it broken off, and the strict reader refused the repaired file.
void TestRecordingRepair::annotationCutInTheLastRecord()
{
    const QString base = path(QStringLiteral("cutlist"));
    const QString file = base + QStringLiteral(".edf");
    {
        EDFWriter writer(file, 2, 100);
        const QList<float> values(200, 3.0f);
        for (int s = 0; s < 8; ++s) {
            if (s == 6)
                writer.addAnnotation(QStringLiteral("broken off by the cut"), 6200, 0);
            writer.writeData(values);
        }
        writer.close();
    }
    QByteArray bytes = contents(file);
    const qint64 header = 256 * 4;
    const qint64 record = (bytes.size() - header) / 8;
    const qsizetype text = bytes.indexOf("broken off");
    QVERIFY(text > 0);
    const qint64 cutRecord = (text - header) / record;
    QVERIFY(cutRecord > 0 && cutRecord < 8);
    // Zeros from the middle of that annotation on, the size kept.
    bytes.replace(text + 4, bytes.size() - text - 4, QByteArray(bytes.size() - text - 4, '\0'));
    QVERIFY(put(file, bytes));
    QVERIFY(leaveMark(base));
    QVERIFY(readStrict(file).result != 0);

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    const Strict strict = readStrict(file);
    QCOMPARE(strict.result, 0);
    QCOMPARE(strict.records, cutRecord);
    QCOMPARE(QFileInfo(file).size(), header + cutRecord * record);
}

void TestRecordingRepair::onlyWholeLinesOfTheLastStartAreRestored_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<Lost>("lost"); // the annotations the file lacks: onset (100 ns), text
    const qint64 t = 1765000000000;
    // A kill in the middle of a log line: the repair's note went onto the broken line, and the
    // restore then put the line and the note into the file as one annotation.
    QTest::newRow("line broken off by a kill") << startLines(t)
            + logLine(t + 500, "Annotation", "first") + logLine(t + 2000, "Annotation", "whole")
            + QByteArray::number(t + 3000)
            + "\tAnnotation\tbroken_of" << Lost {{20000000, "whole"}};
    // Two recordings of one name: the second replaces the files and appends to the log. A kill
    // during the second restored the first one's annotations into its file.
    const qint64 again = t + 60000;
    QTest::newRow("two recordings of one name") << startLines(t)
            + logLine(t + 500, "Annotation", "first") + logLine(t + 800, "Annotation", "earlier")
            + logLine(t + 1000, "RECORD_PAUSE", "") + logLine(t + 30000, "StopRecord", "")
            + startLines(again) + logLine(again + 500, "Annotation", "first")
            + logLine(again + 700, "Annotation", "second")
            + logLine(again + 3000, "Annotation", "later")
                                                << Lost {{30000000, "later"}};
    // A log written before texts were escaped (no "AnnotationPosition" lines): the repair read
    // its "\t" and "\n" as a tab and a line break and put back altered texts ("C:.emp.ew").
    QTest::newRow("log written before the escaping")
        << startLines(t) + logLine(t + 500, "Annotation", "first")
            + logLine(t + 700, "Annotation", "second")
            + logLine(t + 3000, "Annotation", "C:\\temp\\new")
            + logLine(t + 3100, "Annotation", "a\\tb") + logLine(t + 3200, "Annotation", "x\\\\y")
            + logLine(t + 3300, "Annotation", "\\\\srv\\share")
        << Lost {{30000000, "C:\\temp\\new"}, {31000000, "a\\tb"}, {32000000, "x\\\\y"},
               {33000000, "\\\\srv\\share"}};
    // Any number a line can hold (a client writes "AnnotationPosition" lines too): the repair
    // overflowed 64 bits and wrote onsets no reader takes, or put an annotation at the file's
    // end. A position past the writer's range is no position, and sums stop at the largest.
    const QByteArray kept = startLines(t) + logLine(t + 500, "Annotation", "first")
        + logLine(t + 700, "Annotation", "second");
    QTest::newRow("a position past 2^63 / 10,000") << kept + logLine(t + 3000, "Annotation", "far")
            + logLine(t + 3000, "AnnotationPosition", "922337203685478 5")
                                                   << Lost {{30000000, "far"}};
    const qint64 late = 9000000000000000000;
    QTest::newRow("pauses of more than 2^63 ms in all") << kept + logLine(0, "RECORD_PAUSE", "")
            + logLine(late, "RECORD_CONTINUE", "") + logLine(0, "RECORD_PAUSE", "")
            + logLine(late, "RECORD_CONTINUE", "")
            + logLine(t + 3000, "Annotation", "after") << Lost {{0, "after"}};
}

void TestRecordingRepair::onlyWholeLinesOfTheLastStartAreRestored()
{
    QFETCH(QByteArray, log);
    QFETCH(Lost, lost);
    const QString base = path(QStringLiteral("restored"));
    leaveKilledRecording(base, log);

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("restored %1 annotation(s)").arg(lost.size())),
        qPrintable(lines.first()));
    const Strict strict = readStrict(base + QStringLiteral(".edf"));
    QCOMPARE(strict.result, 0);
    Lost expected {{5000000, "first"}, {7000000, "second"}};
    expected.append(lost);
    std::stable_sort(expected.begin(), expected.end(),
        [](const auto &a, const auto &b) { return a.first < b.first; });
    QCOMPARE(strict.texts, expected);
    // Each note on a line of its own, also after a broken-off line.
    const QByteArray after = contents(base + QStringLiteral(".log"));
    QVERIFY(after.startsWith(log));
    QByteArray notes = after.mid(log.size());
    if (!log.endsWith('\n')) {
        QVERIFY(notes.startsWith("\r\n"));
        notes.remove(0, 2);
    }
    QVERIFY(notes.endsWith("\r\n"));
    notes.chop(1);
    for (const QByteArray &note : notes.split('\n'))
        QVERIFY2(note.contains("\tRepaired\t") && note.endsWith('\r'), note.constData());
}

void TestRecordingRepair::markWithoutItsBytesStillLeadsToRepair_data()
{
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<bool>("repaired");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("zeros") << QByteArray(71, '\0') << true;
    QTest::newRow("a few zeros") << QByteArray(8, '\0') << true;
    QTest::newRow("other text") << QByteArray("not a mark of this program\n") << false;
    // Grown by the room reserved for its journal before its bytes reached the disk.
    QTest::newRow("zeros past the mark's size") << QByteArray(4096, '\0') << true;
    QTest::newRow("zeros of a whole journal's room") << QByteArray(1100 * 1024, '\0') << true;
    QTest::newRow("zeros then other text")
        << QByteArray(4096, '\0') + QByteArray("not a mark of this program\n") << false;
}

// A power cut before the mark's bytes reached the disk left it empty or zero-filled, at the
// size its room had grown it to: its recording was never repaired, though the mark's name says
// which recording it is, and a start of that name was told the mark was in the way.
void TestRecordingRepair::markWithoutItsBytesStillLeadsToRepair()
{
    QFETCH(QByteArray, mark);
    QFETCH(bool, repaired);
    const QString base = path(QStringLiteral("zeroed"));
    const qint64 t = 1765000000000;
    leaveKilledRecording(base, startLines(t));
    const QByteArray broken = contents(base + QStringLiteral(".edf"));
    QVERIFY(put(RecordingMark::pathFor(base), mark));

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), repaired ? 1 : 0);
    if (repaired) {
        QCOMPARE(readStrict(base + QStringLiteral(".edf")).records, 4);
        QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(base)));
        // Claimed without a line anywhere: said, in the repair's lines and the recording's log.
        const QString said
            = QStringLiteral("its mark zeroed.recording~ held none of its bytes (%1")
                  .arg(mark.isEmpty() ? QStringLiteral("empty")
                                      : QStringLiteral("%1 bytes, all zeros").arg(mark.size()));
        QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
        QVERIFY(contents(base + QStringLiteral(".log")).contains(said.toUtf8()));
    } else {
        QCOMPARE(contents(base + QStringLiteral(".edf")), broken);
        QCOMPARE(contents(RecordingMark::pathFor(base)), mark);
    }
}

void TestRecordingRepair::markIsForcedToDiskWhenMade_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("made unnamed, then named") << true;
    QTest::newRow("made under its name (no unnamed files)") << false;
}

// The mark's bytes and its folder entry stayed in the system's cache: a power cut soon after
// the start lost the mark and the recording was never repaired. Made under its name, the mark
// grew by its journal's room before its bytes were forced to disk: a power cut in between left
// a grown mark of zeros (ext4 commits the size before the bytes).
void TestRecordingRepair::markIsForcedToDiskWhenMade()
{
    QFETCH(bool, unnamedFiles);
    const QString base = path(QStringLiteral("durable"));
    const QString markPath = RecordingMark::pathFor(base);
    // What the mark's name holds at each of its operations, and what was forced to disk then.
    QList<QString> synced;
    QList<QString> steps;
    auto sizeOfMark = [&markPath] {
        struct stat info = {};
        return ::lstat(QFile::encodeName(markPath).constData(), &info) == 0 ? qint64(info.st_size)
                                                                            : qint64(-1);
    };
    RecordingMark::setSynced([&](const QString &path) {
        synced.append(path);
        if (path == markPath)
            steps.append(QStringLiteral("forced at %1").arg(sizeOfMark()));
    });
    DiskWrite::setWatch([&](DiskWrite::Operation operation, const QString &path) {
        if (path == markPath && operation == DiskWrite::Operation::Write)
            steps.append(QStringLiteral("written at %1").arg(sizeOfMark()));
        return 0;
    });
    RecordingMark::setUnnamedFilesRefused(!unnamedFiles);
    const auto restore = qScopeGuard(clearMarkSeams);
    RecordingMark mark;
    QString error;
    QVERIFY2(mark.create(base, &error, "journal head\n", 4096), qPrintable(error));
    QCOMPARE(synced.last(), QFileInfo(base).absolutePath());
    QVERIFY(synced.contains(markPath));
    if (!unnamedFiles) {
        // Its bytes (written at size 0), forced to disk, and only then its room (written at
        // the bytes' size), forced too: at no moment can the disk hold it grown but blank.
        const qint64 grown = sizeOfMark();
        QVERIFY(grown >= 4096);
        QCOMPARE(steps.size(), 4);
        QCOMPARE(steps.at(0), QStringLiteral("written at 0"));
        const QString forced = steps.at(1);
        const qint64 bytes = forced.mid(QStringLiteral("forced at ").size()).toLongLong();
        QVERIFY2(forced.startsWith(QStringLiteral("forced at ")) && bytes > 0 && bytes < grown,
            qPrintable(steps.join(QStringLiteral(", "))));
        QCOMPARE(steps.at(2), QStringLiteral("written at %1").arg(bytes));
        QCOMPARE(steps.at(3), QStringLiteral("forced at %1").arg(grown));
    }
    mark.remove();
}

// A power cut inside the mark's create, made under its name (no unnamed files), left a mark
// grown to its room and all zeros on ext4 (the journal committed its size before its bytes):
// the repair did not claim it, and a start of that name was told it was in the way. Here the
// disk is copied at every step of the create, after the file system's journal committed what
// it held (as another file's fsync or its timer would), and each copy is repaired.
void TestRecordingRepair::markOfAPowerCutInItsCreateIsClaimed()
{
    SmallDisk disk(SmallDisk::Kind::Ext4, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString base = disk.filePath(QStringLiteral("rec"));
    const QString markPath = RecordingMark::pathFor(base);
    // Copied in the seams, which hold their locks (no disk operation of ours may run there);
    // repaired once the create is done.
    QList<QPair<QString, std::shared_ptr<SmallDisk>>> copies;
    auto cutPower = [&](const QString &step) {
        const QByteArray other = QFile::encodeName(disk.filePath(QStringLiteral("other")));
        const int fd = ::open(other.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const bool committed = fd >= 0 && ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        copies.append({step, committed ? disk.copyAfterAPowerCut() : nullptr});
    };
    int step = 0;
    DiskWrite::setWatch([&](DiskWrite::Operation operation, const QString &path) {
        if (path == markPath)
            cutPower(QStringLiteral("before operation %1 (%2)").arg(++step).arg(int(operation)));
        return 0;
    });
    RecordingMark::setSynced([&](const QString &path) {
        if (path == markPath)
            cutPower(QStringLiteral("after the sync of operation %1").arg(step));
    });
    RecordingMark::setUnnamedFilesRefused(true);
    const auto restore = qScopeGuard(clearMarkSeams);
    RecordingMark mark;
    QString error;
    QVERIFY2(mark.create(base, &error, RecordingJournal::head(), 64 * 1024), qPrintable(error));
    mark.remove();
    QVERIFY(copies.size() >= 4);
    QList<QString> faults;
    for (const auto &[step, copy] : std::as_const(copies)) {
        if (!copy) {
            faults.append(step + QStringLiteral(": the disk could not be copied"));
            continue;
        }
        const QString copied = copy->filePath(QStringLiteral("rec"));
        EDFRepair::repairFolder(copy->path(), quick());
        RecordingMark again;
        if (RecordingMark::existsFor(copied) || !again.create(copied, &error))
            faults.append(step + QStringLiteral(": ") + RecordingMark::takenReason(copied));
        again.remove();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

// Another account's mark (this one may not read it) was named "not a recording's mark of this
// program", with the advice to remove it; it is an unfinished recording as far as can be told.
// Then it was said to wait for this program's next start, whose repair can never claim it.
void TestRecordingRepair::markOfAnotherAccountIsTakenForOne()
{
    const QString base = path(QStringLiteral("theirs"));
    {
        RecordingMark mark;
        QString error;
        QVERIFY2(mark.create(base, &error), qPrintable(error));
        mark.release();
    }
    QVERIFY(QFile::setPermissions(RecordingMark::pathFor(base), QFileDevice::Permissions()));
    QString reason;
    if (::geteuid() != 0) {
        reason = RecordingMark::takenReason(base);
    } else {
        // The account's permissions do not hold for root: asked by an account of no rights.
        QVERIFY(QFile::setPermissions(m_dir->path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadOther | QFileDevice::ExeOther));
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const QByteArray text = RecordingMark::takenReason(base).toUtf8();
            const bool written
                = ::write(pipeFds[1], text.constData(), size_t(text.size())) == text.size();
            ::_exit(written ? 0 : 3);
        }
        ::close(pipeFds[1]);
        QVERIFY(child > 0);
        QByteArray text;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, got);
        ::close(pipeFds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(
            WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        reason = QString::fromUtf8(text);
    }
    QCOMPARE(reason, RecordingMark::anotherAccountsReason(base));
    QVERIFY2(reason.startsWith(QStringLiteral("the recording theirs is unfinished: ")),
        qPrintable(reason));
    QVERIFY2(reason.contains(QStringLiteral("belongs to another account")), qPrintable(reason));
    QVERIFY2(!reason.contains(QStringLiteral("next start")), qPrintable(reason));
}

void TestRecordingRepair::failedRepairKeepsItsMark_data()
{
    QTest::addColumn<int>("operation"); // DiskWrite::Operation that fails
    QTest::addColumn<QString>("suffix"); // of the file it fails on ("" for the folder)
    QTest::newRow("record count not written")
        << int(DiskWrite::Operation::Write) << QStringLiteral(".edf");
    QTest::newRow("note not written") << int(DiskWrite::Operation::Write) << QStringLiteral(".log");
    QTest::newRow("annotation copy not written")
        << int(DiskWrite::Operation::Write) << QStringLiteral(".edf.annotations");
    QTest::newRow("annotation copy not renamed")
        << int(DiskWrite::Operation::Rename) << QStringLiteral(".edf.annotations");
    QTest::newRow("file not forced to disk")
        << int(DiskWrite::Operation::Sync) << QStringLiteral(".edf");
    QTest::newRow("folder not forced to disk") << int(DiskWrite::Operation::Sync) << QString();
}

// A restore that failed (a full disk, a link at the copy's name) removed its mark all the same:
// a later start on a freed disk did nothing, and the annotations stayed only in the log.
void TestRecordingRepair::failedRepairKeepsItsMark()
{
    QFETCH(int, operation);
    QFETCH(QString, suffix);
    const QString base = path(QStringLiteral("again"));
    const qint64 t = 1765000000000;
    leaveKilledRecording(base,
        startLines(t) + logLine(t + 500, "Annotation", "first")
            + logLine(t + 2500, "Annotation", "lost"));
    const QString failing
        = suffix.isEmpty() ? QFileInfo(m_dir->path()).absoluteFilePath() : base + suffix;
    DiskWrite::setWatch([&](DiskWrite::Operation op, const QString &path) {
        return int(op) == operation && path == failing ? ENOSPC : 0;
    });
    auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    QCOMPARE(EDFRepair::repairFolder(m_dir->path(), quick()).size(), 1);
    DiskWrite::setWatch({});
    QVERIFY(QFileInfo::exists(RecordingMark::pathFor(base)));
    if (suffix != u".log")
        QVERIFY2(contents(base + QStringLiteral(".log")).contains("the next start tries again"),
            contents(base + QStringLiteral(".log")).constData());

    // The disk has room again: the next start finishes the repair, forcing every file to disk.
    QList<QString> synced;
    DiskWrite::setWatch([&](DiskWrite::Operation op, const QString &path) {
        if (op == DiskWrite::Operation::Sync)
            synced.append(path);
        return 0;
    });
    EDFRepair::repairFolder(m_dir->path(), quick());
    DiskWrite::setWatch({});
    QVERIFY(synced.contains(base + QStringLiteral(".edf")));
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(base)));
    const Strict file = readStrict(base + QStringLiteral(".edf"));
    QCOMPARE(file.result, 0);
    QCOMPARE(file.records, 4);
    QCOMPARE(file.annotations, 3);
    QVERIFY(!QFileInfo::exists(base + QStringLiteral(".edf.annotations")));
}

// The repair truncated the files, rewrote their counts, added to the log and moved the
// annotation copy into place, then removed its mark with only the copy synced: a power cut
// seconds later left files shorter than their headers said and no mark to repair them again.
// The order is read from the disk seam's record, not from timing.
void TestRecordingRepair::repairReachesTheDiskBeforeItsMarkGoes()
{
    const QString base = path(QStringLiteral("order"));
    const qint64 t = 1765000000000;
    leaveKilledRecording(base,
        startLines(t) + logLine(t + 500, "Annotation", "first")
            + logLine(t + 2500, "Annotation", "lost"));
    std::mutex mutex;
    QList<QPair<DiskWrite::Operation, QString>> steps; // guarded by mutex
    DiskWrite::setWatch([&](DiskWrite::Operation operation, const QString &path) {
        std::lock_guard<std::mutex> lock(mutex);
        steps.append({operation, path});
        return 0;
    });
    auto unset = qScopeGuard([] { DiskWrite::setWatch({}); });
    QCOMPARE(EDFRepair::repairFolder(m_dir->path(), quick()).size(), 1);
    DiskWrite::setWatch({});

    QString order;
    for (const auto &[operation, path] : std::as_const(steps))
        order += QString::number(int(operation)) + QLatin1Char(' ') + path + QLatin1Char('\n');
    const qsizetype removed
        = steps.indexOf({DiskWrite::Operation::Remove, RecordingMark::pathFor(base)});
    QVERIFY2(removed >= 0, qPrintable(order));
    const QString folder = QFileInfo(m_dir->path()).absoluteFilePath();
    for (const QString &file :
        {base + QStringLiteral(".edf"), base + QStringLiteral(".log"), folder}) {
        const qsizetype synced = steps.lastIndexOf({DiskWrite::Operation::Sync, file});
        QVERIFY2(synced >= 0 && synced < removed, qPrintable(file + "\n" + order));
        QVERIFY2(steps.lastIndexOf({DiskWrite::Operation::Write, file}) < synced,
            qPrintable(file + "\n" + order));
    }
    // The copy took the file's name before the folder was forced to disk.
    QVERIFY2(steps.lastIndexOf({DiskWrite::Operation::Rename, base + ".edf.annotations"})
            < steps.lastIndexOf({DiskWrite::Operation::Sync, folder}),
        qPrintable(order));
    QCOMPARE(readStrict(base + QStringLiteral(".edf")).annotations, 3);
}

void TestRecordingRepair::markIsNeverMadeOverAnother_data()
{
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("reason");
    const QString unfinished = QStringLiteral("is unfinished");
    // No repair takes away what is no mark of ours: the refusal says what to do.
    const QString inTheWay = QStringLiteral(
        "taken.recording~ is in the way, which is not a recording's mark of this program");
    QTest::newRow("held by its recording") << "held" << unfinished;
    QTest::newRow("claimed by a repair") << "claimed" << unfinished;
    QTest::newRow("left by a kill") << "left" << unfinished;
    QTest::newRow("a link to another file") << "link" << inTheWay;
    QTest::newRow("a folder") << "folder" << inTheWay;
    QTest::newRow("a FIFO") << "fifo" << inTheWay;
    QTest::newRow("another program's file") << "file" << inTheWay;
    // A mark is made with one name: one with a second is someone else's.
    QTest::newRow("a mark with a second name") << "hardlink" << inTheWay;
}

// Making a mark opened its name with O_TRUNC before it took the lock, and removed the name when
// the lock failed: a recording's journal, held or waiting for the repair, was emptied and gone.
void TestRecordingRepair::markIsNeverMadeOverAnother()
{
    QFETCH(QString, there);
    QFETCH(QString, reason);
    const QString base = path(QStringLiteral("taken"));
    const QString markPath = RecordingMark::pathFor(base);
    const QString outside = path(QStringLiteral("outside.txt"));
    QVERIFY(put(outside, "someone else's\n"));
    RecordingMark holder;
    QString error;
    if (there == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, markPath));
    } else if (there == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(markPath));
    } else if (there == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(markPath).constData(), 0600), 0);
    } else if (there == QLatin1String("file")) {
        QVERIFY(put(markPath, "not a mark\n"));
    } else if (there == QLatin1String("hardlink")) {
        QVERIFY2(holder.create(base, &error, "journal line\n"), qPrintable(error));
        holder.release();
        QCOMPARE(::link(QFile::encodeName(markPath).constData(),
                     QFile::encodeName(path(QStringLiteral("second name"))).constData()),
            0);
    } else {
        QVERIFY2(holder.create(base, &error, "journal line\n"), qPrintable(error));
        if (there != QLatin1String("held"))
            holder.release();
        if (there == QLatin1String("claimed"))
            QVERIFY(holder.claim(markPath));
    }
    // A FIFO's bytes are not read: its open would wait for a writer.
    auto state = [&] {
        const QFileInfo info(markPath);
        return info.isSymLink() || info.isDir() || !info.isFile() ? QByteArray("not a file")
                                                                  : contents(markPath);
    };
    const QByteArray before = state();

    RecordingMark second;
    QVERIFY(!second.create(base, &error, "other\n"));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(RecordingMark::takenReason(base), error);
    QVERIFY(!second.isHeld());
    QCOMPARE(state(), before);
    QCOMPARE(contents(outside), QByteArray("someone else's\n"));
    QCOMPARE(QFileInfo(markPath).isSymLink(), there == QLatin1String("link"));
    QCOMPARE(QFileInfo(markPath).isDir(), there == QLatin1String("folder"));
    second.remove(); // holds nothing: changes nothing
    QCOMPARE(state(), before);
    if (there == QLatin1String("held")) {
        QVERIFY(holder.append("more\n"));
        QVERIFY(contents(markPath).endsWith("journal line\nmore\n"));
    }
    if (holder.isHeld()) {
        holder.remove();
        QVERIFY(!QFileInfo::exists(markPath));
    }
}

// The journal's room is taken on the disk when the mark is made and when it grows, so a disk
// that fills later cannot take it; the mark's size is still what it holds.
void TestRecordingRepair::markHoldsItsRoomOnTheDisk()
{
    const QString base = path(QStringLiteral("roomy"));
    RecordingMark mark;
    QString error;
    QVERIFY2(mark.create(base, &error, "head\n", 64 * 1024), qPrintable(error));
    const QString markPath = RecordingMark::pathFor(base);
    auto allocated = [&] {
        struct stat info = {};
        return ::stat(QFile::encodeName(markPath).constData(), &info) == 0
            ? qint64(info.st_blocks) * 512
            : -1;
    };
    QVERIFY(mark.bodyRoom() >= 64 * 1024);
    QVERIFY2(allocated() >= 64 * 1024, qPrintable(QString::number(allocated())));
    QVERIFY(mark.reserve(256 * 1024));
    QVERIFY2(allocated() >= 256 * 1024, qPrintable(QString::number(allocated())));
    QVERIFY(mark.append("line\n"));
    // The room reads as zeros past the last line.
    QVERIFY(linesOf(contents(markPath)).endsWith("head\nline\n"));

    // Past the disk's room: refused, and what the journal holds stays.
    DiskWrite::setRoom([&](const QString &p) { return p == markPath ? 300 * 1024 : -1; });
    const auto unset = qScopeGuard([] { DiskWrite::setRoom({}); });
    QVERIFY(!mark.reserve(512 * 1024));
    QCOMPARE(errno, ENOSPC);
    QVERIFY(mark.bodyRoom() < 512 * 1024);
    QVERIFY(mark.append("after\n"));
    QVERIFY(linesOf(contents(markPath)).endsWith("head\nline\nafter\n"));
    mark.remove();
}

void TestRecordingRepair::journalWithoutItsFileIsNotDroppedUnseen_data()
{
    QTest::addColumn<QString>("file"); // what the recording left at nodata.edf
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("stays"); // the file is left (the recording holds data)
    const QString doesNotExist = QStringLiteral(
        "its journal held 3 annotation(s), which no file of the recording can keep: nodata.edf "
        "does not exist");
    const QString cannotKeep
        = QStringLiteral("its journal held 3 annotation(s), which the file cannot keep");
    QTest::newRow("no EDF file") << "none" << doesNotExist << false;
    QTest::newRow("an empty EDF file") << "empty" << doesNotExist << false;
    // The room of its first record, written as zeros where the file system has no fallocate:
    // removed as the empty file it stands for.
    QTest::newRow("an EDF file of zeros") << "zeros" << doesNotExist << false;
    // A power cut inside the first record: no whole one.
    QTest::newRow("a first record broken off") << "broken" << cannotKeep << true;
    // Past what a first record with its header can be: not taken for one.
    QTest::newRow("zeros past 16 MiB") << "long zeros" << cannotKeep << true;
    // Something else at the file's name, neither followed nor opened (a FIFO's open would wait):
    // the journal was dropped without a word. It stays as it was, and so does what it leads to.
    auto notOwn = [](const char *kind) {
        return QStringLiteral("its journal held 3 annotation(s), which no file of the recording "
                              "can keep: nodata.edf is not the recording's own file (%1)")
            .arg(QLatin1String(kind));
    };
    QTest::newRow("a symbolic link to a recording elsewhere")
        << "link" << notOwn("a symbolic link") << true;
    QTest::newRow("a symbolic link to nothing")
        << "dangling link" << notOwn("a symbolic link") << true;
    QTest::newRow("a second name of a recording elsewhere")
        << "hard link" << notOwn("a file with a second name (a hard link)") << true;
    QTest::newRow("a FIFO") << "fifo" << notOwn("a FIFO") << true;
    QTest::newRow("a folder") << "folder" << notOwn("a folder") << true;
}

// A recording whose EDF file was never written (its first record did not fit, or a crash in its
// first second) kept annotations answered true only in its journal: the repair removed the mark
// and its journal, and nothing said what became of them.
void TestRecordingRepair::journalWithoutItsFileIsNotDroppedUnseen()
{
    QFETCH(QString, file);
    QFETCH(QString, said);
    QFETCH(bool, stays);
    const QString base = path(QStringLiteral("nodata"));
    const QString edf = base + QStringLiteral(".edf");
    const qint64 t = 1765000000000;
    QVERIFY(put(base + QStringLiteral(".log"), startLines(t)));
    // A recording elsewhere, which a repair that followed a link would put the journal into.
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.filePath(QStringLiteral("outside.edf"));
    writeRecording(outside, 2);
    const QByteArray outsideBytes = contents(outside);
    const QByteArray edfName = QFile::encodeName(edf);
    QByteArray bytes;
    if (file == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, edf));
    } else if (file == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(outsideDir.filePath(QStringLiteral("gone.edf")), edf));
    } else if (file == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(outside).constData(), edfName.constData()), 0);
    } else if (file == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(edfName.constData(), 0600), 0);
    } else if (file == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(edf));
    }
    const mode_t typeBefore = typeAt(edf);
    const bool someoneElses = typeBefore != 0;
    if (file == QLatin1String("zeros")) {
        bytes = QByteArray(4148, '\0');
    } else if (file == QLatin1String("long zeros")) {
        bytes = QByteArray(16 * 1024 * 1024 + 1024, '\0');
    } else if (file == QLatin1String("broken")) {
        writeRecording(edf, 2);
        bytes = contents(edf);
        const qint64 header = 256 * 4; // two signals and the annotation signal
        bytes.truncate(header + 300);
    }
    if (file != QLatin1String("none") && !someoneElses)
        QVERIFY(put(edf, bytes));
    {
        RecordingMark mark;
        QString error;
        QVERIFY2(mark.create(base, &error,
                     RecordingJournal::head() + RecordingJournal::line(100, 0, "first")
                         + RecordingJournal::line(200, 0, "second")
                         + RecordingJournal::line(300, 50, "third")),
            qPrintable(error));
    }

    const std::optional<QList<QString>> repaired = repairBesideFifo(m_dir->path(), edf);
    QVERIFY2(repaired, "the repair waited at the FIFO");
    const QList<QString> lines = *repaired;
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
    const QByteArray log = contents(base + QStringLiteral(".log"));
    QVERIFY2(log.contains(said.toUtf8()), log.constData());
    QVERIFY(!RecordingMark::existsFor(base));
    QCOMPARE(typeAt(edf) != 0, stays);
    if (someoneElses) {
        QCOMPARE(typeAt(edf), typeBefore);
        QCOMPARE(contents(outside), outsideBytes);
        return;
    }
    if (stays) {
        QCOMPARE(contents(edf), bytes);
        return;
    }
    QVERIFY2(lines.first().endsWith(QStringLiteral("the recording holds no data")),
        qPrintable(lines.first()));
    QVERIFY(log.contains("the recording holds no data"));
    if (file == QLatin1String("zeros")) {
        const QString removed
            = QStringLiteral("removed the file nodata.edf, which held only zeros (4148 bytes");
        QVERIFY2(lines.first().contains(removed), qPrintable(lines.first()));
        QVERIFY(log.contains(removed.toUtf8()));
    }
}

// A file at a mark's name that has a second name (a hard link) was taken for a mark: the repair
// claimed and removed it, with no line anywhere. A mark is made with one name.
void TestRecordingRepair::markWithASecondNameIsLeftAlone()
{
    const QString base = path(QStringLiteral("linked"));
    leaveKilledRecording(base, startLines(1765000000000));
    const QString markPath = RecordingMark::pathFor(base);
    const QString second = path(QStringLiteral("kept elsewhere"));
    QCOMPARE(
        ::link(QFile::encodeName(markPath).constData(), QFile::encodeName(second).constData()), 0);
    const QByteArray broken = contents(base + QStringLiteral(".edf"));
    const QByteArray mark = contents(markPath);

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(base
                 + QStringLiteral(": left alone: linked.recording~ has "
                                  "a second name")),
        qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(QStringLiteral("in the way")), qPrintable(lines.first()));
    QCOMPARE(contents(markPath), mark);
    QCOMPARE(contents(second), mark);
    QCOMPARE(contents(base + QStringLiteral(".edf")), broken);
    QVERIFY2(RecordingMark::takenReason(base).contains(QStringLiteral("is in the way")),
        qPrintable(RecordingMark::takenReason(base)));
}

void TestRecordingRepair::markOfANameNeverRecordedMakesNoLog_data()
{
    QTest::addColumn<QString>("mark"); // what the mark holds
    QTest::addColumn<QString>("said");
    QTest::newRow("an empty mark") << "empty"
                                   << "its mark ghost.recording~ held none of its bytes (empty: "
                                      "a power cut as it was made)";
    QTest::newRow("a mark of zeros") << "zeros"
                                     << "its mark ghost.recording~ held none of its bytes (4096 "
                                        "bytes, all zeros: a power cut as it was made)";
    QTest::newRow("a journal without a file")
        << "journal"
        << "its journal held 2 annotation(s), which no file of the recording can keep: ghost.edf "
           "does not exist";
}

// A mark planted (or left) under a name that never recorded, empty or of zeros: the repair
// claimed and removed it, and made a log of that name to say so, a file of a recording that
// never was.
void TestRecordingRepair::markOfANameNeverRecordedMakesNoLog()
{
    QFETCH(QString, mark);
    QFETCH(QString, said);
    const QString base = path(QStringLiteral("ghost"));
    if (mark == QLatin1String("journal")) {
        RecordingMark journal;
        QString error;
        QVERIFY2(journal.create(base, &error,
                     RecordingJournal::head() + RecordingJournal::line(100, 0, "first")
                         + RecordingJournal::line(200, 0, "second")),
            qPrintable(error));
    } else {
        QVERIFY(put(RecordingMark::pathFor(base),
            mark == QLatin1String("zeros") ? QByteArray(4096, '\0') : QByteArray()));
    }

    const QList<QString> lines = EDFRepair::repairFolder(m_dir->path(), quick());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().startsWith(base + QStringLiteral(": ") + said), qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(QStringLiteral("the recording holds no data")),
        qPrintable(lines.first()));
    // Nothing of the name is left: neither the mark nor a log made for it.
    const QStringList left
        = QDir(m_dir->path())
              .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left.join(QStringLiteral(", ")), QString());
}

void TestRecordingRepair::notesNeverGoThroughALinkAtTheLog_data()
{
    QTest::addColumn<QString>("log"); // what stands at the log's name
    QTest::addColumn<QString>("kind");
    QTest::newRow("a symbolic link to a file elsewhere") << "link"
                                                         << "a symbolic link";
    QTest::newRow("a FIFO") << "fifo"
                            << "a FIFO";
    QTest::newRow("a folder") << "folder"
                              << "a folder";
}

// Something else at a recording's log name: the repair wrote none of its notes there (nor
// through a link, nor into a FIFO, whose open would wait), but nothing said where they went.
void TestRecordingRepair::notesNeverGoThroughALinkAtTheLog()
{
    QFETCH(QString, log);
    QFETCH(QString, kind);
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.filePath(QStringLiteral("outside.log"));
    QVERIFY(put(outside, "1\tSomeone else's text\r\n"));
    const QString base = path(QStringLiteral("unlogged"));
    leaveKilledRecording(base, startLines(1765000000000));
    const QString logPath = base + QStringLiteral(".log");
    const QByteArray logName = QFile::encodeName(logPath);
    QVERIFY(QFile::remove(logPath));
    if (log == QLatin1String("link"))
        QVERIFY(QFile::link(outside, logPath));
    else if (log == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(logName.constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(logPath));
    const mode_t typeBefore = typeAt(logPath);

    const std::optional<QList<QString>> repaired = repairBesideFifo(m_dir->path(), logPath);
    QVERIFY2(repaired, "the repair waited at the FIFO");
    QCOMPARE(repaired->size(), 1);
    const QString line = repaired->first();
    QVERIFY2(line.contains(QStringLiteral("it now holds and counts 4")), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral("unlogged.log is not the recording's own file (%1): "
                                          "nothing of this is written into it")
                               .arg(kind)),
        qPrintable(line));
    QCOMPARE(readStrict(base + QStringLiteral(".edf")).records, 4);
    QVERIFY(!RecordingMark::existsFor(base));
    QCOMPARE(typeAt(logPath), typeBefore);
    QCOMPARE(contents(outside), QByteArray("1\tSomeone else's text\r\n"));
    if (log == QLatin1String("folder"))
        QCOMPARE(QDir(logPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestRecordingRepair::startCutOffByACrashGetsTheEarlierFilesBack_data()
{
    // What stands at again.edf.earlier~: every earlier file set aside ("files"), a symbolic
    // link, a folder or a FIFO; and what the start made under the names: its own files, nothing
    // yet, or its files with a folder at again.edf.
    QTest::addColumn<QString>("aside");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<bool>("markStays");
    const QString putBack = QStringLiteral(
        "%1: the earlier recording's file, set aside by a start that a crash cut off, is put back");
    QStringList everyFile;
    for (const char *name :
        {"again.edf", "again.raw.bdf", "again.tdf", "again.kvd", "again.spectrum"})
        everyFile << putBack.arg(QLatin1String(name));
    QTest::newRow("every file set aside, the new ones made") << "files"
                                                             << "files" << everyFile << false;
    QTest::newRow("every file set aside, none made yet") << "files"
                                                         << "nothing" << everyFile << false;
    QTest::newRow("a symbolic link set aside")
        << "link"
        << "files" << QStringList {putBack.arg(QStringLiteral("again.edf"))} << false;
    QTest::newRow("a folder at a name of one set aside")
        << "folder"
        << "files"
        << QStringList {QStringLiteral("again.edf.earlier~ is left alone: it is a folder, not a "
                                       "file a start set aside"),
               QStringLiteral("removed the empty file again.edf")}
        << false;
    QTest::newRow("a FIFO at a name of one set aside")
        << "fifo"
        << "files"
        << QStringList {QStringLiteral("again.edf.earlier~ is left alone: it is a FIFO, not a "
                                       "file a start set aside")}
        << false;
    // The file cannot go back: kept aside with the mark, for the next start.
    QTest::newRow("a folder where a file goes back")
        << "files"
        << "a folder"
        << QStringList {QStringLiteral("again.edf: the earlier recording's file, set aside by a "
                                       "start that a crash cut off, could not be put back (Is a "
                                       "directory); the next start tries again"),
               putBack.arg(QStringLiteral("again.raw.bdf"))}
        << true;
}

// A start of a name sets the earlier recording's files aside (B.edf.earlier~) while it makes
// its own, and removes them or renames them back at its end: a crash in between left the
// earlier recording under names nothing reads, and the new, empty files under its names.
void TestRecordingRepair::startCutOffByACrashGetsTheEarlierFilesBack()
{
    QFETCH(QString, aside);
    QFETCH(QString, made);
    QFETCH(QStringList, said);
    QFETCH(bool, markStays);
    const QString base = path(QStringLiteral("again"));
    const QList<QString> suffixes {QStringLiteral(".edf"), QStringLiteral(".raw.bdf"),
        QStringLiteral(".tdf"), QStringLiteral(".kvd"), QStringLiteral(".spectrum")};
    auto setAside
        = [&](const QString &suffix) { return base + suffix + RecordingMark::earlierSuffix; };
    // The earlier recording, closed whole, and the log the start added its first lines to.
    writeRecording(base + QStringLiteral(".edf"), 3);
    writeRecording(base + QStringLiteral(".raw.bdf"), 3);
    for (const QString &suffix :
        {QStringLiteral(".tdf"), QStringLiteral(".kvd"), QStringLiteral(".spectrum")})
        QVERIFY(put(base + suffix, "earlier " + suffix.toUtf8() + "\n"));
    QMap<QString, QByteArray> earlier;
    for (const QString &suffix : suffixes)
        earlier.insert(suffix, contents(base + suffix));
    const qint64 t = 1765000000000;
    QVERIFY(put(base + QStringLiteral(".log"),
        startLines(t) + logLine(t + 500, "Annotation", "first")
            + logLine(t + 700, "Annotation", "second") + logLine(t + 3000, "StopRecord", "")
            + startLines(t + 60000)));
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.filePath(QStringLiteral("outside.edf"));
    writeRecording(outside, 2);
    const QByteArray outsideBytes = contents(outside);
    const QString edfAside = setAside(QStringLiteral(".edf"));
    for (const QString &suffix : suffixes) {
        QVERIFY(aside == QLatin1String("files") ? QFile::rename(base + suffix, setAside(suffix))
                                                : QFile::remove(base + suffix));
    }
    if (aside == QLatin1String("link"))
        QVERIFY(QFile::link(outside, edfAside));
    else if (aside == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(edfAside));
    else if (aside == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(edfAside).constData(), 0600), 0);
    const mode_t asideType = typeAt(edfAside);
    {
        // The start's mark: its journal holds no annotation, none was answered true for it.
        RecordingMark mark;
        QString error;
        QVERIFY2(mark.create(base, &error, RecordingJournal::head()), qPrintable(error));
    }
    for (const QString &suffix : suffixes) {
        if (made == QLatin1String("nothing"))
            break;
        if (made == QLatin1String("a folder") && suffix == u".edf")
            QVERIFY(QDir().mkdir(base + suffix));
        else // the EDF files and the text data file empty before their first record
            QVERIFY(put(base + suffix,
                suffix == u".kvd" || suffix == u".spectrum" ? QByteArray("new\n") : QByteArray()));
    }

    const std::optional<QList<QString>> repaired = repairBesideFifo(m_dir->path(), edfAside);
    QVERIFY2(repaired, "the repair waited at the FIFO");
    QCOMPARE(repaired->size(), 1);
    const QString line = repaired->first();
    const QByteArray log = contents(base + QStringLiteral(".log"));
    for (const QString &what : std::as_const(said)) {
        QVERIFY2(line.contains(what), qPrintable(line));
        QVERIFY2(log.contains(what.toUtf8()), log.constData());
    }
    QCOMPARE(RecordingMark::existsFor(base), markStays);
    if (aside == QLatin1String("link")) {
        QCOMPARE(QFileInfo(base + QStringLiteral(".edf")).symLinkTarget(), outside);
        QCOMPARE(typeAt(edfAside), mode_t(0));
        QCOMPARE(contents(outside), outsideBytes);
    } else if (aside != QLatin1String("files")) {
        QCOMPARE(typeAt(edfAside), asideType);
        QCOMPARE(typeAt(base + QStringLiteral(".edf")), mode_t(0));
    }
    if (aside != QLatin1String("files"))
        return;
    // Byte for byte back, the start's files gone; one that cannot go back stays aside.
    for (const QString &suffix : suffixes) {
        if (made == QLatin1String("a folder") && suffix == u".edf") {
            QCOMPARE(contents(setAside(suffix)), earlier.value(suffix));
            QCOMPARE(typeAt(base + suffix), mode_t(S_IFDIR));
        } else {
            QVERIFY2(contents(base + suffix) == earlier.value(suffix), qPrintable(suffix));
            QCOMPARE(typeAt(setAside(suffix)), mode_t(0));
        }
    }
}

QTEST_GUILESS_MAIN(TestRecordingRepair)
#include "tst_recordingrepair.moc"
