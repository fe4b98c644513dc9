// CortexCore's recording: file names, which files a recording writes, the log, pauses,
// annotations, added files, paths kept inside the data folder, the recording across a lost
// device, and calls from the GUI thread beside the block pipeline.

#include "cortexcorefixtures.h"
#include "fakedevicediscovery.h"

#include "engine/cortexcore.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/simulatedheadset.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "foundation/manualclock.h"
#include "signal/edfreader.h"
#include "signal/textdatafile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace cortexfixtures;

namespace {

qint64 localMs(int year, int month, int day, int h, int m, int s, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms)).toMSecsSinceEpoch();
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QMap<qint64, QString> annotationsOf(const QString &edfPath)
{
    EDFReader reader(edfPath);
    return reader.open() ? reader.getAnnotations() : QMap<qint64, QString>();
}

// An engine set up for channels channels at 250 Hz without filters, recording into a
// temporary data folder, on a manual clock (also the process clock of the EDF writers).
struct RecordRig
{
    explicit RecordRig(int channels = 2)
    {
        Clock::setCurrent(clock);
        core.setClock(clock);
        core.setDataFolder(dir.path() + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        setUp(core, channels, 250);
    }
    ~RecordRig() { Clock::setCurrent(nullptr); }

    // Blocks of 25 samples (0.1 s) each, the clock moving along.
    void feed(int blocks, int channels = 2)
    {
        for (int b = 0; b < blocks; ++b) {
            core.addDataChannelWise(ramp(channels, 25, fed));
            fed += 25;
            clock->advance(100);
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock
        = std::make_shared<ManualClock>(localMs(2026, 1, 2, 10, 11, 12, 345));
    CortexCore core;
    int fed = 0;
};

} // namespace

class TestCortexCoreRecord : public QObject
{
    Q_OBJECT

private slots:
    void fileNamesFromTheStartTime();
    void whichFilesARecordingWrites_data();
    void whichFilesARecordingWrites();
    void stopWithoutRecordingDoesNothing();
    void pauseIsLoggedAndAnnotated();
    void pausedBlocksReachNoFile();
    void itemsKeptBeforeTheStart();
    void filterAnnotation_data();
    void filterAnnotation();
    void pathsStayInsideTheDataFolder_data();
    void pathsStayInsideTheDataFolder();
    void linkOutOfTheDataFolderIsRefused();
    void addedFileSuffixes_data();
    void addedFileSuffixes();
    void noRateNoRecording();
    void recordingSurvivesALostDevice();
    void anotherDeviceEndsTheRecording_data();
    void anotherDeviceEndsTheRecording();
    void wrongDataRatePausesTheRecording();
    void lostPacketsAreMarked();
    void stopFromAnotherThreadWhileBlocksAreWritten();
    void spectrumFileGetsSpectraOfItsOwn();
};

void TestCortexCoreRecord::fileNamesFromTheStartTime()
{
    RecordRig rig;
    QSignalSpy started(&rig.core, &CortexCore::recordStarted);
    rig.core.startRecord(QString(), true);
    QVERIFY(rig.core.isRecording());
    const QString base = QDir(rig.dir.path()).filePath(QStringLiteral("2026.01.02-10.11.12.345"));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), base + ".edf");
    QCOMPARE(rig.core.lastRecordFileName(), base);
    // The files are written on the recording's own thread: complete once stopRecord returns.
    QTRY_VERIFY(QFileInfo::exists(base + ".edf"));
    const QList<QString> paths = rig.core.stopRecord();
    QCOMPARE(paths, QList<QString>({base + ".edf", base + ".log", base + ".kvd"}));
    QVERIFY(QFileInfo::exists(base + ".kvd"));

    const QString log = readText(base + ".log");
    const QString t = QString::number(rig.clock->epochMs());
    QVERIFY(log.contains(t + "\tTimestamp\t" + t + "\r\n"));
    QVERIFY(log.contains("\tFrequency\t250\r\n"));
    QVERIFY(log.contains("\tChannels\tC0,C1\r\n"));
    QVERIFY(log.contains("\tChannelCount\t2\r\n"));
    QVERIFY(log.indexOf("\tHPF\t") < log.indexOf("\tLPF\t"));
    QVERIFY(log.indexOf("\tBSF\t") < log.indexOf("\tBSF2\t"));
    QVERIFY(!log.contains("\tDevice\t")); // no device object is current
}

void TestCortexCoreRecord::whichFilesARecordingWrites_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<QList<QString>>("written");
    QTest::addColumn<QList<QString>>("listed");

    QTest::newRow("short: EDF, text data, log")
        << false << QList<QString>({".edf", ".log", ".tdf"}) << QList<QString>({".edf", ".log"});
    QTest::newRow("full, every switch, two added files")
        << true
        << QList<QString>(
               {".edf", ".json", ".kvd", ".log", ".notes.txt", ".raw.bdf", ".spectrum", ".tdf"})
        << QList<QString>({".edf", ".raw.bdf", ".spectrum", ".log", ".kvd", ".json", ".notes.txt"});
}

void TestCortexCoreRecord::whichFilesARecordingWrites()
{
    QFETCH(bool, full);
    QFETCH(QList<QString>, written);
    QFETCH(QList<QString>, listed);

    RecordRig rig;
    rig.core.enableRecordRawEDF(true);
    rig.core.enableRecordTDF(true);
    rig.core.enableRecordKVD(true);
    rig.core.enableRecordSpectrum(true);
    rig.core.startSpectrumCalculation(1, 0.1f, 10);
    QSignalSpy stopped(&rig.core, &CortexCore::recordStopped);
    rig.core.startRecord(QStringLiteral("rec"), full);
    rig.feed(30);
    rig.core.addAnnotation(QStringLiteral("note"), -1, -1); // makes the log in any case
    if (full) {
        QVERIFY(rig.core.addFileToRecord(QStringLiteral("json"), "{}"));
        QVERIFY(rig.core.addFileToRecord(QStringLiteral("notes.txt"), "text"));
    }
    const QList<QString> paths = rig.core.stopRecord();

    const QString base = QDir(rig.dir.path()).filePath(QStringLiteral("rec"));
    QList<QString> endings;
    for (const QString &path : paths)
        endings.append(path.mid(base.size()));
    QCOMPARE(endings, listed);
    QList<QString> files;
    for (const QString &name : QDir(rig.dir.path()).entryList(QDir::Files, QDir::Name))
        files.append(name.mid(3));
    QCOMPARE(files, written);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).toStringList(), QStringList(paths));
    QCOMPARE(stopped.at(0).at(1).toFloat(), 3.0f);
    QVERIFY(!rig.core.isRecording());

    EDFReader reader(base + ".edf");
    QVERIFY(reader.open());
    QCOMPARE(reader.lengthSamples(), 750u);
    TextDataFile text(base + ".tdf");
    QVERIFY(text.openForRead());
    QCOMPARE(text.sampleCount(), 750);
}

void TestCortexCoreRecord::stopWithoutRecordingDoesNothing()
{
    RecordRig rig;
    QSignalSpy stopped(&rig.core, &CortexCore::recordStopped);
    QSignalSpy changed(&rig.core, &CortexCore::isRecordingChanged);
    QVERIFY(rig.core.stopRecord().isEmpty());
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!rig.core.addFileToRecord(QStringLiteral("json"), "{}")); // never recorded
    QVERIFY(!rig.core.pauseRecord());
    QVERIFY(!rig.core.continueRecord(QString()));
}

void TestCortexCoreRecord::pauseIsLoggedAndAnnotated()
{
    RecordRig rig;
    QSignalSpy annotations(&rig.core, &CortexCore::newAnnotation);
    rig.core.startRecord(QStringLiteral("pause"), true);
    rig.feed(10);
    QVERIFY(rig.core.pauseRecord());
    QVERIFY(!rig.core.pauseRecord());
    QVERIFY(rig.core.isRecordPaused());
    rig.clock->advance(12340);
    QVERIFY(rig.core.continueRecord(QString()));
    QVERIFY(!rig.core.continueRecord(QString()));
    rig.feed(10);
    const QList<QString> paths = rig.core.stopRecord();

    const QString log = readText(rig.core.lastRecordFileName() + ".log");
    QVERIFY(log.contains("\tRECORD_PAUSE\t\r\n"));
    QVERIFY(log.contains("\tPAUSED\t12.3s\r\n"));
    QVERIFY(log.indexOf("\tPAUSED\t") < log.indexOf("\tRECORD_CONTINUE\t\r\n"));
    QVERIFY(log.contains("\tAnnotation\tPAUSED 12.3s\r\n"));
    QVERIFY(log.endsWith("\tStopRecord\t\r\n"));
    QCOMPARE(annotations.count(), 1);
    QCOMPARE(annotations.at(0).at(0).toString(), QStringLiteral("PAUSED 12.3s"));
    // The gap is marked where the samples resume: after one second of data.
    QCOMPARE(annotationsOf(paths.first()).value(1000), QStringLiteral("PAUSED 12.3s"));
}

void TestCortexCoreRecord::pausedBlocksReachNoFile()
{
    RecordRig rig;
    rig.core.enableRecordTDF(true);
    QSignalSpy duration(&rig.core, &CortexCore::recordDurationChanged);
    rig.core.startRecord(QStringLiteral("paused"), true);
    rig.feed(10);
    QVERIFY(rig.core.pauseRecord());
    const int before = int(duration.count());
    rig.feed(20); // still processed ...
    QCOMPARE(rig.core.getFilteredData().first().size(), 750);
    QCOMPARE(int(duration.count()), before); // ... but written nowhere
    // What the EDF writer took: at most the second before the pause.
    QVERIFY(rig.core.currentRecordDuration() <= 1.0f);
    const QList<QString> paths = rig.core.stopRecord();
    EDFReader reader(paths.first());
    QVERIFY(reader.open());
    QCOMPARE(reader.lengthSamples(), 250u);
    TextDataFile text(rig.core.lastRecordFileName() + ".tdf");
    QVERIFY(text.openForRead());
    QCOMPARE(text.sampleCount(), 250);
}

void TestCortexCoreRecord::itemsKeptBeforeTheStart()
{
    RecordRig rig;
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("too early"), -1, -1), -1);
    rig.clock->advance(3000);
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("eyes closed"), -1, -1), -1);
    QVERIFY(!rig.core.addLogItem(QStringLiteral("1.3.2"), QStringLiteral("Version"),
        QDateTime::fromMSecsSinceEpoch(rig.clock->epochMs())));
    rig.clock->advance(3000); // "too early" is now 6 s old, the others 3 s
    rig.core.startRecord(QStringLiteral("kept"), true);
    rig.feed(10);
    const QList<QString> paths = rig.core.stopRecord();

    const QString log = readText(rig.core.lastRecordFileName() + ".log");
    QVERIFY(log.contains("\tAnnotation\teyes closed\r\n"));
    QVERIFY(log.contains("\tVersion\t1.3.2\r\n"));
    QVERIFY(!log.contains("too early"));
    QVERIFY(log.indexOf("\tBSF2\t") < log.indexOf("eyes closed"));
    const QMap<qint64, QString> marks = annotationsOf(paths.first());
    QCOMPARE(marks.value(0), QStringLiteral("eyes closed"));
    QVERIFY(!marks.values().contains(QStringLiteral("too early")));
}

void TestCortexCoreRecord::filterAnnotation_data()
{
    QTest::addColumn<int>("lpfOrder");
    QTest::addColumn<int>("hpfOrder");
    QTest::addColumn<float>("bsf2");
    QTest::addColumn<QString>("text");
    QTest::newRow("defaults") << 4 << 4 << 0.0f << "LP:40.0;HP:2.0;BS:50.0;";
    QTest::newRow("high-pass order 2") << 4 << 2 << 0.0f << "LP:40.0;HP:2.0(2);BS:50.0;";
    QTest::newRow("low-pass order 2, second notch")
        << 2 << 4 << 60.0f << "LP:40.0(2);HP:2.0;BS:50.0;BS2:60.0;";
}

void TestCortexCoreRecord::filterAnnotation()
{
    QFETCH(int, lpfOrder);
    QFETCH(int, hpfOrder);
    QFETCH(float, bsf2);
    QFETCH(QString, text);

    RecordRig rig;
    rig.core.enableRecordRawEDF(true);
    rig.core.startRecord(QStringLiteral("filters"), true);
    rig.feed(10);
    rig.core.setLPFOrder(lpfOrder, false);
    rig.core.setHPFOrder(hpfOrder, false);
    rig.core.setFilters(40, 2, 50, bsf2);
    rig.core.recreateDataAndFilters(true);
    rig.feed(10);
    const QList<QString> paths = rig.core.stopRecord();
    QVERIFY(annotationsOf(paths.at(0)).values().contains(text));
    QVERIFY(annotationsOf(paths.at(1)).values().contains(text));
}

void TestCortexCoreRecord::pathsStayInsideTheDataFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("name") << "rec" << true;
    QTest::newRow("sub folder, made") << "sub/deeper/rec" << true;
    QTest::newRow("path with .. that stays") << "sub/../rec" << true;
    QTest::newRow("path with .. that leaves") << "sub/../../rec" << false;
    QTest::newRow("parent") << "../rec" << false;
    QTest::newRow("absolute elsewhere") << "/tmp/orvex-elsewhere/rec" << false;
    QTest::newRow("the folder itself") << "." << false;
}

void TestCortexCoreRecord::pathsStayInsideTheDataFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    RecordRig rig;
    QSignalSpy started(&rig.core, &CortexCore::recordStarted);
    rig.core.startRecord(path, true);
    QCOMPARE(rig.core.isRecording(), accepted);
    QCOMPARE(started.count(), accepted ? 1 : 0);
    if (accepted) {
        const QString edf = started.at(0).at(0).toString();
        QVERIFY(edf.startsWith(QDir(rig.dir.path()).absolutePath() + "/"));
        QCOMPARE(rig.core.stopRecord().value(0), edf);
        QVERIFY(QFileInfo::exists(edf));
    }
    rig.core.stopRecord();
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/orvex-elsewhere/rec.edf")));

    // An absolute path inside the data folder is fine.
    rig.core.startRecord(rig.dir.filePath(QStringLiteral("abs")), true);
    QVERIFY(rig.core.isRecording());
}

void TestCortexCoreRecord::linkOutOfTheDataFolderIsRefused()
{
    // The path was checked as text only, so a link inside the data folder that points
    // elsewhere let a client's recording (and its folders) land outside the folder.
    QTemporaryDir outside;
    RecordRig rig;
    QVERIFY(QFile::link(outside.path(), rig.dir.filePath(QStringLiteral("link"))));
    rig.core.startRecord(QStringLiteral("link/rec"), true);
    QVERIFY(!rig.core.isRecording());
    rig.core.startRecord(QStringLiteral("link/sub/rec"), true);
    QVERIFY(!rig.core.isRecording());
    QVERIFY(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void TestCortexCoreRecord::addedFileSuffixes_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "json" << true;
    QTest::newRow("inner dot") << "meta.json" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("parent") << "../../escape" << false;
    QTest::newRow("dots only") << ".." << false;
    QTest::newRow("folder") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("too long") << QString(40, QLatin1Char('x')) << false;
}

void TestCortexCoreRecord::addedFileSuffixes()
{
    QFETCH(QString, suffix);
    QFETCH(bool, accepted);
    RecordRig rig;
    rig.core.startRecord(QStringLiteral("sub/rec"), true);
    QCOMPARE(rig.core.addFileToRecord(suffix, "data"), accepted);
    const QList<QString> paths = rig.core.stopRecord();
    QCOMPARE(paths.last().endsWith("." + suffix), accepted);
    // Nothing was written outside the recording's folder.
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files).size(), 0);
}

void TestCortexCoreRecord::noRateNoRecording()
{
    QTemporaryDir dir;
    CortexCore core;
    core.setDataFolder(dir.path() + "/");
    QSignalSpy started(&core, &CortexCore::recordStarted);
    core.startRecord(QString(), true);
    QVERIFY(!core.isRecording());
    QCOMPARE(started.count(), 0);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestCortexCoreRecord::recordingSurvivesALostDevice()
{
    // End to end: a fake headset streams into a recording, is lost, the search repeats until it
    // is seen again, it restarts with the montage it was lost with and the recording resumes.
    // Every sample delivered before the loss and after the restart is in the EDF file, and the
    // gap is annotated where the samples resume.
    RecordRig rig(8);
    FakeDeviceDiscovery discovery;
    QList<QPointer<FakeDevice>> made;
    rig.core.setDiscoveryAgent(&discovery);
    rig.core.setDeviceFactory([&](const QBluetoothDeviceInfo &info, QObject *parent) {
        auto *device = new FakeDevice(info.name(), 8, parent);
        made.append(device);
        return device;
    });
    rig.core.startDeviceSearch();
    discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QVERIFY(rig.core.startDevice(rig.core.getFoundDevices().first(), plainMontage(8), -1));
    QSignalSpy paused(&rig.core, &CortexCore::recordPaused);
    QSignalSpy continued(&rig.core, &CortexCore::recordContinued);
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);

    FakeDevice *first = made.first();
    first->push(ramp(8, 25, 0));
    QTRY_COMPARE(results.count(), 1);
    rig.core.startRecord(QStringLiteral("lost"), true);
    // 4 s (125 Hz) before the loss; the last blocks are still queued when the link drops.
    for (int b = 0; b < 20; ++b)
        first->push(ramp(8, 25, 25 * b));
    first->drop();
    QTRY_COMPARE(paused.count(), 1);
    QCOMPARE(results.count(), 21);
    QTRY_COMPARE(discovery.starts, 2);

    rig.clock->advance(4000);
    emit discovery.finished(); // not seen: searched again
    QTRY_COMPARE(discovery.starts, 3);
    rig.clock->advance(1500);
    discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(made.size(), 2);
    FakeDevice *again = made.last();
    QTRY_COMPARE(again->startedRate, 125);
    for (int b = 0; b < 10; ++b)
        again->push(ramp(8, 25, 10000 + 25 * b));
    QTRY_COMPARE(results.count(), 31);
    QCOMPARE(continued.count(), 1);
    QVERIFY(rig.core.isRecording());
    QVERIFY(!rig.core.isRecordPaused());
    const QList<QString> paths = rig.core.stopRecord();

    const QString log = readText(rig.core.lastRecordFileName() + ".log");
    QVERIFY(log.contains("\tDevice reconnect\t5.5s\r\n"));
    QVERIFY(log.contains("\tRECORD_CONTINUE\t\r\n"));

    EDFReader reader(paths.first());
    QVERIFY(reader.open());
    QCOMPARE(reader.lengthSamples(), 750u);
    QCOMPARE(
        reader.getChannelNames(), QList<QString>({"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7"}));
    // Samples come back to within one digital step (about 1 uV).
    const QList<float> c2 = reader.getChannelDataFloat(2, 0, 750);
    const auto near = [](float value, float expected) { return std::abs(value - expected) < 1; };
    QVERIFY(near(c2.at(0), 2000));
    QVERIFY(near(c2.at(499), 2499)); // the last sample before the loss
    QVERIFY(near(c2.at(500), 12000)); // the first after the restart
    QVERIFY(near(c2.at(749), 12249));
    // 500 samples at the headset's 125 Hz: the gap lies at 4 s in the file.
    QCOMPARE(reader.getAnnotations().value(4000), QStringLiteral("Device reconnect 5.5s"));
}

void TestCortexCoreRecord::anotherDeviceEndsTheRecording_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("channels");
    QTest::addColumn<float>("rate");
    QTest::addColumn<QString>("reason"); // empty: the recording goes on
    QTest::newRow("the same device again") << "Amp" << 2 << 250.0f << QString();
    QTest::newRow("another device")
        << "Player" << 2 << 250.0f
        << "Recording ended: the device changed from Amp (C0,C1 at 250 Hz) to Player (C0,C1 at "
           "250 Hz)";
    QTest::newRow("other channels") << "Amp" << 3 << 250.0f << "to Amp (C0,C1,C2 at 250 Hz)";
    QTest::newRow("another rate") << "Amp" << 2 << 128.0f << "to Amp (C0,C1 at 128 Hz)";
}

void TestCortexCoreRecord::anotherDeviceEndsTheRecording()
{
    // Another device started during a recording wrote its blocks into it: records under the
    // first device's labels and rate held the other's signal, and nothing said so.
    QFETCH(QString, device);
    QFETCH(int, channels);
    QFETCH(float, rate);
    QFETCH(QString, reason);
    RecordRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("sw"), true));
    rig.feed(10);
    QSignalSpy stopped(&rig.core, &CortexCore::recordStopped);
    QVERIFY(setUp(rig.core, channels, rate, {}, device));
    rig.feed(10, channels);
    QCOMPARE(rig.core.isRecording(), reason.isEmpty());
    QCOMPARE(stopped.size(), reason.isEmpty() ? 0 : 1);
    QVERIFY2(rig.core.lastRecordError().contains(reason), qPrintable(rig.core.lastRecordError()));
    if (reason.isEmpty()) {
        QCOMPARE(rig.core.lastRecordError(), QString());
        rig.core.stopRecord();
    }
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    EDFReader reader(rig.dir.filePath("sw.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(), QList<QString>({"C0", "C1"}));
    QCOMPARE(reader.lengthSamples(), reason.isEmpty() ? 500u : 250u);
    QVERIFY(std::abs(reader.getChannelDataFloat(1, 249, 1).value(0) - 1249.0f)
        < 1); // the first device's
    const QString log = readText(rig.dir.filePath("sw.log"));
    QCOMPARE(log.contains("\tRECORD_STOP_REASON\t" + rig.core.lastRecordError() + "\r\n"),
        !reason.isEmpty());
}

void TestCortexCoreRecord::wrongDataRatePausesTheRecording()
{
    // A wrong data rate restarts the device like a loss, but the recording went on, so the
    // restart closed the gap in the files silently.
    RecordRig rig(8);
    FakeDeviceDiscovery discovery;
    QList<QPointer<FakeDevice>> made;
    rig.core.setDiscoveryAgent(&discovery);
    rig.core.setDeviceFactory([&](const QBluetoothDeviceInfo &info, QObject *parent) {
        auto *device = new FakeDevice(info.name(), 8, parent);
        made.append(device);
        return device;
    });
    rig.core.startDeviceSearch();
    discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QVERIFY(rig.core.startDevice(rig.core.getFoundDevices().first(), {}, -1));
    made.first()->push(ramp(8, 25, 0));
    rig.core.startRecord(QStringLiteral("rate"), true);
    QSignalSpy paused(&rig.core, &CortexCore::recordPaused);
    made.first()->reportWrongRate();
    QTRY_COMPARE(paused.count(), 1);
    QTRY_COMPARE(discovery.starts, 2);
    discovery.see(QStringLiteral("Orvex-8 (X)"));
    QTRY_COMPARE(made.size(), 2);
    QTRY_COMPARE(made.last()->startedRate, 125);
    made.last()->push(ramp(8, 25, 0));
    QTRY_VERIFY(!rig.core.isRecordPaused());
}

void TestCortexCoreRecord::lostPacketsAreMarked()
{
    // A simulated headset found by the search, started by the engine: packets that never arrive
    // are counted by the device and marked in the console, the log and the EDF file.
    RecordRig rig(8);
    FakeDeviceDiscovery discovery;
    QPointer<SimulatedHeadset> headset;
    rig.core.setDiscoveryAgent(&discovery);
    rig.core.setDeviceFactory([&](const QBluetoothDeviceInfo &info, QObject *parent) {
        auto link = std::make_unique<SimulatedHeadset>(info.name());
        headset = link.get();
        return new OrvexDevice(std::move(link), parent);
    });
    rig.core.startDeviceSearch();
    discovery.see(QStringLiteral("Orvex-8"));
    QTRY_COMPARE(rig.core.getDeviceCount(), 1);
    QVERIFY(rig.core.startDevice(rig.core.getFoundDevices().first(), plainMontage(8), -1));
    QTRY_VERIFY(headset && headset->isStreaming());
    rig.core.startRecord(QStringLiteral("packets"), true);
    QSignalSpy results(&rig.core, &CortexCore::newCortexDataResult);

    headset->sendSamples(zeros(8, 12)); // packets 0-3
    headset->dropNextNotifications(2); // 4 and 5 vanish
    headset->sendSamples(zeros(8, 24)); // 4-7 and 8-11
    QTRY_VERIFY(GlobalConsole::currentText().contains(QStringLiteral("C1 PACKETS LOST: ")));
    QVERIFY(results.count() > 0);
    const QList<QString> paths = rig.core.stopRecord();
    QVERIFY(readText(rig.core.lastRecordFileName() + ".log")
                .contains(QStringLiteral("\tAnnotation\tPackets lost: ")));
    const QList<QString> marks = annotationsOf(paths.first()).values();
    QVERIFY(std::any_of(marks.cbegin(), marks.cend(),
        [](const QString &mark) { return mark.startsWith(QStringLiteral("Packets lost: ")); }));
}

void TestCortexCoreRecord::stopFromAnotherThreadWhileBlocksAreWritten()
{
    // stopRecord, addLogItem, addAnnotation and addFileToRecord come from the GUI thread while
    // the node thread writes blocks: a writer must never be closed under a block being written.
    QTemporaryDir dir;
    CortexCore core;
    core.setDataFolder(dir.path() + "/");
    core.enableRecordTDF(true);
    core.enableRecordRawEDF(true);
    QVERIFY(setUp(core, 4, 250));
    std::atomic<bool> running {true};
    // A standard thread: its join is visible to ThreadSanitizer (QThread::wait is not), and
    // the engine is destroyed here after the node thread used it. Blocks come at 40 times their
    // real rate, not as fast as the thread can make them: unpaced, a loaded machine's disk fell
    // behind, the recording refused to start ("the disk cannot keep up") and the test failed.
    std::thread node([&] {
        int first = 0;
        while (running.load()) {
            core.addDataChannelWise(ramp(4, 10, first));
            first += 10;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Joined however the test ends: a thread left joinable aborts the whole test program.
    const auto stopNode = qScopeGuard([&] {
        running = false;
        node.join();
    });
    for (int i = 0; i < 20; ++i) {
        core.startRecord(QStringLiteral("r%1").arg(i), true);
        core.addLogItem(i, QStringLiteral("Step"), QDateTime::currentDateTime());
        core.addAnnotation(QStringLiteral("mark"), -1, -1);
        core.addFileToRecord(QStringLiteral("json"), "{}");
        QCOMPARE(core.stopRecord().size(), 5);
    }
}

// The spectrum file is written on the recording's writer thread. When it was handed the
// analysers' own last spectra, an analyser rewrote that storage in place once the writer had let
// go of it, and the analyser's check (a relaxed load of the reference count) does not order its
// writes after the writer's reads: ThreadSanitizer reports the race. Run under it, each write of
// the spectrum file here is let go of before the analysers' next spectrum.
void TestCortexCoreRecord::spectrumFileGetsSpectraOfItsOwn()
{
    RecordRig rig;
    rig.core.enableDataGrabMode(false);
    rig.core.enableRecordSpectrum(true);
    rig.core.startSpectrumCalculation(1, 0.1f, 10);
    std::atomic<int> spectrumWrites {0};
    rig.core.setRecordingGate([&spectrumWrites](const QString &path) {
        if (path.endsWith(QLatin1String(".spectrum")))
            ++spectrumWrites;
        return QString();
    });
    QVERIFY(rig.core.startRecord(QStringLiteral("rec"), true));
    rig.feed(10); // the analysers' first window
    for (int second = 0; second < 6; ++second) {
        const int before = spectrumWrites.load();
        rig.feed(10); // a spectrum every block, one of them written
        QTRY_VERIFY_WITH_TIMEOUT(spectrumWrites.load() > before, 30'000);
        QTest::qWait(120); // the writer thread lets go of its task
    }
    const QList<QString> paths = rig.core.stopRecord();
    QVERIFY(paths.contains(QDir(rig.dir.path()).filePath(QStringLiteral("rec.spectrum"))));
}

QTEST_MAIN(TestCortexCoreRecord)
#include "tst_cortexcorerecord.moc"
