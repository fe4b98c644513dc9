// What a crash, a full disk, a hung file or a second recording does to EDFWriter's files: the
// files left behind open in the EDF engine's strict reader (EDFlib), in the program's own reader
// (EDFReader) and in an independent one (MNE-Python, when installed), with every record and
// annotation written before the fault.

#include "foundation/manualclock.h"
#include "signal/edfreader.h"
#include "signal/edfrepair.h"
#include "signal/edfwriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <edflib.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Strict
{
    int result = -1; // 0 when the engine accepted the file
    qint64 records = 0;
    qint64 annotations = 0;
    qint64 subsecond = 0; // 100 ns units
    QDateTime start;
};

// The EDF engine's own reader, which checks the header against the file's size.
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
    out.subsecond = header->starttime_subsecond;
    out.start
        = QDateTime(QDate(header->startdate_year, header->startdate_month, header->startdate_day),
            QTime(header->starttime_hour, header->starttime_minute, header->starttime_second));
    edfclose_file(header->handle);
    return out;
}

QString python()
{
    return QStringLiteral("/usr/bin/python3");
}

bool haveMne()
{
    static const bool have = [] {
        if (!QFileInfo::exists(python()))
            return false;
        QProcess probe;
        probe.start(python(), {QStringLiteral("-c"), QStringLiteral("import mne")});
        return probe.waitForFinished(120000) && probe.exitCode() == 0;
    }();
    return have;
}

// Seconds, annotation count and start (to the second) as MNE-Python reads the file.
QJsonObject readMne(const QString &path)
{
    const QString script = QStringLiteral(R"(
import json, sys, mne
path = sys.argv[1]
read = mne.io.read_raw_bdf if path.endswith('.bdf') else mne.io.read_raw_edf
raw = read(path, preload=False, verbose='error')
print(json.dumps({'seconds': raw.n_times / raw.info['sfreq'],
                  'annotations': len(raw.annotations),
                  'start': raw.info['meas_date'].strftime('%Y-%m-%d %H:%M:%S')}))
)");
    QProcess process;
    process.start(python(), {QStringLiteral("-c"), script, path});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// A second of samples for a writer of the given channels.
void writeSeconds(EDFWriter &writer, int channels, int rate, int seconds)
{
    QList<float> values(qsizetype(channels) * rate);
    for (qsizetype i = 0; i < values.size(); ++i)
        values[i] = float(i % 100);
    for (int s = 0; s < seconds; ++s)
        writer.writeData(values);
}

} // namespace

class TestEDFCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void crashKeepsRecordsAndAnnotations_data();
    void crashKeepsRecordsAndAnnotations();
    void failedWriteLeavesReadableFile_data();
    void failedWriteLeavesReadableFile();
    void repairCutsBrokenRecord();
    void hungFileHoldsUpNoOtherWriter();
    void twoRecordingsAtOnce();
    void startTimeIsTheFirstSample();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestEDFCrashSafety::crashKeepsRecordsAndAnnotations_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("killed between writes") << QStringLiteral("idle");
    QTest::newRow("killed while writing") << QStringLiteral("run");
}

// The header's record count was written only at close and annotations were kept in memory
// until then: after kill -9 every reader refused the files and the annotations were gone.
void TestEDFCrashSafety::crashKeepsRecordsAndAnnotations()
{
    QFETCH(QString, mode);
    const QString base = path(QStringLiteral("crash-") + mode);
    QProcess helper;
    helper.start(QStringLiteral(EDF_RECORDING_HELPER), {base, QStringLiteral("20"), mode});
    QVERIFY(helper.waitForStarted());
    const QByteArray wanted = mode == u"idle" ? QByteArray("ready") : QByteArray("records 20");
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += helper.readAllStandardOutput()).contains(wanted), 60000);
    helper.kill(); // SIGKILL
    QVERIFY(helper.waitForFinished());

    const bool mne = haveMne();
    for (const QString &suffix : {QStringLiteral(".edf"), QStringLiteral(".raw.bdf")}) {
        const QString file = base + suffix;
        // Killed in the middle of a write, the last record may be broken off: the repair at
        // the next start cuts it. Killed between writes, there is nothing to mend.
        QString note;
        const EDFRepair::Outcome outcome = EDFRepair::repairFile(file, &note);
        if (mode == u"idle")
            QCOMPARE(outcome, EDFRepair::Outcome::Sound);
        else
            QVERIFY2(outcome != EDFRepair::Outcome::NotRepairable, qPrintable(note));

        const Strict strict = readStrict(file);
        QCOMPARE(strict.result, 0);
        QVERIFY(strict.records >= 20);
        if (mode == u"idle") {
            QCOMPARE(strict.records, 20);
            QCOMPARE(strict.annotations, 20);
        } else {
            // The annotation of the last second may not have reached the file.
            QVERIFY(strict.annotations >= strict.records - 1);
        }

        EDFReader reader(file);
        QVERIFY(reader.open());
        QCOMPARE(reader.getSeconds(), double(strict.records));
        QCOMPARE(reader.getAnnotations().size(), strict.annotations);
        QCOMPARE(reader.getAnnotations().value(0), QStringLiteral("mark 0"));
        reader.close();

        if (mne) {
            const QJsonObject other = readMne(file);
            QCOMPARE(other.value(QStringLiteral("seconds")).toDouble(), double(strict.records));
            QCOMPARE(other.value(QStringLiteral("annotations")).toInteger(), strict.annotations);
        }
    }
}

void TestEDFCrashSafety::failedWriteLeavesReadableFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("sampleBytes");
    QTest::newRow("EDF+") << QStringLiteral("full.edf") << 2;
    QTest::newRow("BDF+") << QStringLiteral("full.raw.bdf") << 3;
}

// A full disk: writes failed part-way and the closed header still claimed every record handed
// over, so the file held fewer records than counted and a fragment, and no reader took it.
void TestEDFCrashSafety::failedWriteLeavesReadableFile()
{
    QFETCH(QString, name);
    QFETCH(int, sampleBytes);
    const int channels = 4;
    const int rate = 250;
    const qint64 headerBytes = 256 * (channels + 2);
    const qint64 recordBytes = qint64(channels) * rate * sampleBytes + 192;
    const QString file = path(name);

    // The file-size limit makes the system fail a write part-way, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved = {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    struct rlimit limit = saved;
    limit.rlim_cur = rlim_t(headerBytes + 6 * recordBytes + recordBytes / 2);
    EDFWriter writer(file, channels, rate);
    QVERIFY(writer.isFileOpen());
    writer.addAnnotation(QStringLiteral("before"), 500, 0);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    writeSeconds(writer, channels, rate, 10);
    const bool closed = writer.close();
    QVERIFY(setrlimit(RLIMIT_FSIZE, &saved) == 0);

    QVERIFY(!closed);
    // The system's own reason.
    QVERIFY2(writer.errorString().contains(QStringLiteral("File too large")),
        qPrintable(writer.errorString()));
    QCOMPARE(QFileInfo(file).size(), headerBytes + 6 * recordBytes);
    const Strict strict = readStrict(file);
    QCOMPARE(strict.result, 0);
    QCOMPARE(strict.records, 6);
    QCOMPARE(strict.annotations, 1);
    EDFReader reader(file);
    QVERIFY(reader.open());
    QCOMPARE(reader.getSeconds(), 6.0);
    QCOMPARE(EDFRepair::repairFile(file), EDFRepair::Outcome::Sound);
}

void TestEDFCrashSafety::repairCutsBrokenRecord()
{
    const QString file = path(QStringLiteral("broken.edf"));
    {
        EDFWriter writer(file, 2, 100);
        writer.addAnnotation(QStringLiteral("kept"), 1000, 0);
        writeSeconds(writer, 2, 100, 5);
        QVERIFY(writer.close());
    }
    // What a crash in the middle of a write leaves: a count of -1 and part of a record.
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(236));
        f.write("-1      ");
        QVERIFY(f.seek(f.size()));
        f.write(QByteArray(123, 'x'));
    }
    QVERIFY(readStrict(file).result != 0);
    QString note;
    QCOMPARE(EDFRepair::repairFile(file, &note), EDFRepair::Outcome::Repaired);
    QVERIFY2(note.contains(QStringLiteral("counted -1 data records, the file holds 5")),
        qPrintable(note));
    const Strict strict = readStrict(file);
    QCOMPARE(strict.result, 0);
    QCOMPARE(strict.records, 5);
    QCOMPARE(strict.annotations, 1);
    QFile log(path(QStringLiteral("broken.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("\tRepaired\tbroken.edf: "));
    QCOMPARE(EDFRepair::repairFile(file), EDFRepair::Outcome::Sound);

    // A file with no whole record is reported, not touched.
    const QString stub = path(QStringLiteral("stub.edf"));
    QFile s(stub);
    QVERIFY(s.open(QIODevice::WriteOnly));
    s.write(QByteArray(100, ' '));
    s.close();
    QCOMPARE(EDFRepair::repairFile(stub), EDFRepair::Outcome::NotRepairable);
    QCOMPARE(QFileInfo(stub).size(), 100);
}

// Opening a file happened under the lock of every EDF file of the process: one file whose
// opening hung (a FIFO stands in for a hung disk) held up every other recording.
void TestEDFCrashSafety::hungFileHoldsUpNoOtherWriter()
{
    const QString fifo = path(QStringLiteral("hung.edf"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    std::atomic<long> hungThread {0};
    QString hungError;
    bool hungOpen = true;
    std::unique_ptr<QThread> hung(QThread::create([&] {
        hungThread = long(::syscall(SYS_gettid));
        EDFWriter writer(fifo, 2, 100);
        hungOpen = writer.isFileOpen();
        hungError = writer.errorString();
    }));
    hung->start();
    // Wait until the thread is inside the system call that opens the file.
    const QString syscallFile = QStringLiteral("/proc/self/task/%1/syscall");
    QTRY_VERIFY_WITH_TIMEOUT(hungThread != 0, 10000);
    auto inOpen = [&] {
        QFile f(syscallFile.arg(hungThread.load()));
        return f.open(QIODevice::ReadOnly)
            && f.readAll().startsWith(QByteArray::number(SYS_openat) + ' ');
    };
    QTRY_VERIFY_WITH_TIMEOUT(inOpen(), 10000);

    std::atomic<bool> otherDone {false};
    bool otherClosed = false;
    std::unique_ptr<QThread> other(QThread::create([&] {
        EDFWriter writer(path(QStringLiteral("other.edf")), 2, 100);
        writeSeconds(writer, 2, 100, 3);
        otherClosed = writer.close();
        otherDone = true;
    }));
    other->start();
    const bool finished = QTest::qWaitFor([&] { return otherDone.load(); }, 10000);

    // A reader on the FIFO lets the hung opening return.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QVERIFY(hung->wait(10000));
    QVERIFY(other->wait(10000));
    ::close(reader);

    QVERIFY2(finished, "a writer waited for another writer's hung file");
    QVERIFY(otherClosed);
    QCOMPARE(readStrict(path(QStringLiteral("other.edf"))).records, 3);
    QVERIFY(!hungOpen);
    QVERIFY2(hungError.contains(QStringLiteral("not a regular file")), qPrintable(hungError));
}

// Two recordings started together: the engine wrote each file's header (stamped through the
// non-reentrant localtime) with its first record outside any lock. Run under ThreadSanitizer.
void TestEDFCrashSafety::twoRecordingsAtOnce()
{
    std::atomic<int> ready {0};
    std::array<std::atomic<bool>, 4> closed {};
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&, t] {
            ++ready;
            while (ready.load() < 4) { }
            EDFWriter writer(
                path(QStringLiteral("node%1%2").arg(t).arg(t % 2 ? ".edf" : ".bdf")), 3, 50);
            writer.addAnnotation(QStringLiteral("start"), 0, 0);
            writeSeconds(writer, 3, 50, 4);
            closed[t] = writer.close();
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    for (int t = 0; t < 4; ++t) {
        QVERIFY(closed.at(t).load());
        const Strict strict
            = readStrict(path(QStringLiteral("node%1%2").arg(t).arg(t % 2 ? ".edf" : ".bdf")));
        QCOMPARE(strict.result, 0);
        QCOMPARE(strict.records, 4);
        QCOMPARE(strict.annotations, 1);
    }
}

// The start time was the time of the first record's write, cut to the second: 1 s and more
// after the first sample.
void TestEDFCrashSafety::startTimeIsTheFirstSample()
{
    const qint64 firstSample = 1709622489123; // ms since the epoch
    auto clock = std::make_shared<ManualClock>(firstSample + 700, 5000);
    Clock::setCurrent(clock);
    const QString given = path(QStringLiteral("given.edf"));
    const QString opened = path(QStringLiteral("opened.edf"));
    {
        EDFWriter writer(given, 2, 100);
        QVERIFY(writer.setStartDateTime(QDateTime::fromMSecsSinceEpoch(firstSample)));
        EDFWriter atOpen(opened, 2, 100);
        clock->advance(1500);
        writeSeconds(writer, 2, 100, 2);
        writeSeconds(atOpen, 2, 100, 2);
        // Too late once the header is written.
        QVERIFY(!writer.setStartDateTime(QDateTime::fromMSecsSinceEpoch(firstSample)));
        writer.addAnnotation(QStringLiteral("at 1.5 s"), 1500, 0);
        QVERIFY(writer.close());
        QVERIFY(atOpen.close());
    }
    Clock::setCurrent(nullptr);

    const QDateTime start = QDateTime::fromMSecsSinceEpoch(firstSample);
    const QDateTime openTime = QDateTime::fromMSecsSinceEpoch(firstSample + 700);
    for (const auto &[file, expected] : {std::pair {given, start}, std::pair {opened, openTime}}) {
        const Strict strict = readStrict(file);
        QCOMPARE(strict.result, 0);
        QCOMPARE(strict.start, expected.addMSecs(-expected.time().msec()));
        QCOMPARE(strict.subsecond, qint64(expected.time().msec()) * 10000);
        EDFReader reader(file);
        QVERIFY(reader.open());
        QCOMPARE(reader.startDate(), expected);
    }
    // Onsets stay relative to the first sample.
    EDFReader reader(given);
    QVERIFY(reader.open());
    QCOMPARE(reader.getAnnotations().firstKey(), 1500);

    if (!haveMne())
        QSKIP("python3-mne is not installed");
    // MNE keeps whole seconds of the start only.
    QCOMPARE(readMne(given).value(QStringLiteral("start")).toString(),
        start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QTEST_GUILESS_MAIN(TestEDFCrashSafety)
#include "tst_edfcrashsafety.moc"
