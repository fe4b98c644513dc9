// A recording against a disk that hangs or stalls: nobody waits on the disk (not the pipeline,
// not a caller, not the engine lock), a start or stop the disk does not answer is answered all
// the same, and what was accepted reaches the files once the disk answers. Faults come through
// the recording's gate (a seam on its writer thread) or a FIFO, whose open blocks until a reader
// appears. A full disk and the recording's mark have tests of their own (tst_recordingfulldisk,
// tst_recordingmarks).

#include "recordingfaultfixtures.h"

#include "engine/recordingsession.h"
#include "signal/edfreader.h"
#include "signal/recordingmark.h"
#include "signal/textdatafile.h"
#include "tests/support/strictedf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cortexfixtures;
using namespace recordingfaults;

class TestRecordingFaults : public QObject
{
    Q_OBJECT

private slots:
    void stopAnswersWhileTheDiskHangs();
    void fullQueueStopsTheRecordingAndKeepsWhatItTook();
    void durationCountsWhatTheWriterTook();
    void startAnswersFalseWhenAFileCannotBeMade_data();
    void startAnswersFalseWhenAFileCannotBeMade();
    void hungOpenIsLeftBehind();
    void failedStartChangesNoFileOfItsName_data();
    void failedStartChangesNoFileOfItsName();
    void refusedPathLeavesTheRunningRecording();
    void samplePositionPastTwentyFourDays();
    void annotationFloodIsStoredWithoutRecordsOfItsOwn_data();
    void annotationFloodIsStoredWithoutRecordsOfItsOwn();
    void stalledDiskShowsAndRefusesAnnotations();
    void annotationsWhenTheDataFolderGoes();
};

void TestRecordingFaults::stopAnswersWhileTheDiskHangs()
{
    // The GUI thread used to wait in the writer's drain holding the engine lock: a hung disk
    // froze stoprecord, every getter and the pipeline.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("hang"), true));
    rig.disk.hold();
    rig.feed(40);
    rig.core.setRecordingWaitMs(ShortWaitMs);
    QVERIFY(rig.core.stopRecord().contains(rig.path("hang.edf")));
    // The pipeline and the getters go on while the writer hangs.
    rig.feed(10);
    QVERIFY(!rig.core.isRecording());
    QVERIFY(rig.core.recordFilesInProgress().contains(rig.path("hang.edf")));
    QVERIFY(rig.disk.hung());

    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QTRY_COMPARE(edfSamples(rig.path("hang.edf")), qint64(40 * 25));
}

void TestRecordingFaults::fullQueueStopsTheRecordingAndKeepsWhatItTook()
{
    // Past the queue's bound post() used to wait under the engine lock: the pipeline stalled
    // with the disk. Now the recording stops with the reason and acquisition goes on.
    FaultRig rig;
    QSignalSpy stopped(&rig.core, &CortexCore::recordStopped);
    QVERIFY(rig.core.startRecord(QStringLiteral("full"), true));
    rig.disk.hold();
    int blocks = 0;
    while (rig.core.isRecording() && blocks < 40 * RecordingWriter::maxPending) {
        rig.feed(1);
        ++blocks;
    }
    QVERIFY(!rig.core.isRecording());
    QVERIFY2(rig.core.lastRecordError().contains(QStringLiteral("cannot keep up")),
        qPrintable(rig.core.lastRecordError()));
    QTRY_COMPARE(stopped.size(), 1);
    rig.feed(5); // acquisition goes on

    // What the writer accepted before the bound reaches the file.
    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    const qint64 samples = edfSamples(rig.path("full.edf"));
    // At most the last batch of blocks (16) was refused; the file is padded to whole seconds.
    QVERIFY2(samples >= qint64(blocks - 16) * 25, qPrintable(QString::number(samples)));
    QVERIFY(samples <= qint64(blocks) * 25 + 250);
}

void TestRecordingFaults::durationCountsWhatTheWriterTook()
{
    // The duration used to count the samples handed to the writer: a stalled disk showed a
    // recording that grew.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("dur"), true));
    rig.disk.hold();
    rig.feed(30);
    QCOMPARE(rig.core.currentRecordDuration(), 0.0f);
    rig.disk.release();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            rig.feed(1);
            return rig.core.currentRecordDuration() >= 3.0f;
        }(),
        10000);
    rig.core.stopRecord();
}

void TestRecordingFaults::startAnswersFalseWhenAFileCannotBeMade_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("folder in the way") << "folder";
    QTest::newRow("disk full") << "full";
}

void TestRecordingFaults::startAnswersFalseWhenAFileCannotBeMade()
{
    // startrecord used to answer true and show a growing recording whose EDF file did not
    // exist; on a full disk it made empty files and said nothing.
    QFETCH(QString, fault);
    FaultRig rig(QStringLiteral(".log"));
    QSignalSpy started(&rig.core, &CortexCore::recordStarted);
    QString expected;
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(rig.dir.path()).mkpath(QStringLiteral("bad.edf")));
        expected = QStringLiteral("bad.edf");
    } else {
        rig.disk.fail(QStringLiteral("No space left on device"));
        expected = QStringLiteral("No space left on device");
    }
    QVERIFY(!rig.core.startRecord(QStringLiteral("bad"), true));
    QVERIFY(!rig.core.isRecording());
    QVERIFY2(rig.core.lastRecordError().contains(expected), qPrintable(rig.core.lastRecordError()));
    QCOMPARE(started.size(), 0);
    rig.feed(20);
    QCOMPARE(rig.core.currentRecordDuration(), 0.0f);
    if (fault == QLatin1String("full")) // the files it made are gone again
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), QStringList());
}

void TestRecordingFaults::hungOpenIsLeftBehind()
{
    // A file whose open never returns (the disk held at the EDF file stands in for a hung mount;
    // a FIFO at its name, which stood in before, is now refused before anything is opened):
    // startRecord answers false within its bound and leaves the open to the background.
    FaultRig rig;
    rig.core.setRecordingWaitMs(ShortWaitMs);
    rig.disk.hold();
    QVERIFY(!rig.core.startRecord(QStringLiteral("hung"), true));
    QVERIFY2(rig.core.lastRecordError().contains(QStringLiteral("did not answer")),
        qPrintable(rig.core.lastRecordError()));
    QVERIFY(!rig.core.isRecording());
    QTRY_VERIFY(rig.disk.hung());
    // The disk answers again: the late open makes nothing, and its mark goes.
    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The next recording on a good path runs.
    rig.core.setRecordingWaitMs(AmpleWaitMs);
    QVERIFY(rig.core.startRecord(QStringLiteral("good"), true));
    rig.feed(20);
    QVERIFY(rig.core.stopRecord().contains(rig.path("good.edf")));
}

void TestRecordingFaults::failedStartChangesNoFileOfItsName_data()
{
    QTest::addColumn<bool>("closeHangs");
    QTest::newRow("earlier recording complete") << false;
    QTest::newRow("earlier recording still being completed") << true;
}

void TestRecordingFaults::failedStartChangesNoFileOfItsName()
{
    // A start answered as failed on a hung disk used to open its files all the same once the
    // disk answered again: the finished recording of that name became one record of zeros with
    // empty text files. A failed start now changes nothing, and a name whose earlier files the
    // disk is still completing is refused at once.
    QFETCH(bool, closeHangs);
    FaultRig rig;
    rig.core.enableRecordTDF(true);
    QVERIFY(rig.core.startRecord(QStringLiteral("fz1"), true));
    rig.feed(40);
    QMap<QString, QByteArray> before;
    if (closeHangs) {
        rig.disk.hold();
        rig.feed(10); // blocks the writer holds in the gate, before the close
        rig.core.setRecordingWaitMs(ShortWaitMs);
        rig.core.stopRecord();
        QTRY_VERIFY(rig.disk.hung());
        QVERIFY(!rig.core.recordFilesInProgress().isEmpty());
    } else {
        rig.core.stopRecord();
        QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
        before = folderBytes(rig.dir.path());
        rig.disk.hold();
        rig.core.setRecordingWaitMs(ShortWaitMs);
    }

    QVERIFY(!rig.core.startRecord(QStringLiteral("fz1"), true));
    QVERIFY(!rig.core.isRecording());
    const QString reason = rig.core.lastRecordError();
    QVERIFY2(reason.contains(closeHangs ? QStringLiteral("not yet completed the files")
                                        : QStringLiteral("did not answer")),
        qPrintable(reason));
    rig.feed(10);
    rig.disk.release();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    // The first recording, whole: its samples, one start in its log, no mark left.
    QCOMPARE(edfSamples(rig.path("fz1.edf")), qint64(closeHangs ? 50 * 25 : 40 * 25));
    TextDataFile text(rig.path("fz1.tdf"));
    QVERIFY(text.openForRead());
    QCOMPARE(text.sampleCount(), closeHangs ? 50 * 25 : 40 * 25);
    QFile log(rig.path("fz1.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("\tFrequency\t"), 1);
    QVERIFY(!QFileInfo::exists(RecordingMark::pathFor(rig.path("fz1"))));
    if (!closeHangs)
        QCOMPARE(folderBytes(rig.dir.path()), before);

    // The name is free again once the disk has answered: a start that succeeds replaces it.
    rig.core.setRecordingWaitMs(AmpleWaitMs);
    QVERIFY(rig.core.startRecord(QStringLiteral("fz1"), true));
    rig.feed(10);
    rig.core.stopRecord();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    QCOMPARE(edfSamples(rig.path("fz1.edf")), qint64(250));
}

void TestRecordingFaults::refusedPathLeavesTheRunningRecording()
{
    // startRecord used to stop the running recording before it looked at the path.
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("keep"), true));
    rig.feed(10);
    QVERIFY(!rig.core.startRecord(QStringLiteral("../outside"), true));
    QVERIFY(rig.core.isRecording());
    rig.feed(10);
    QVERIFY(rig.core.stopRecord().contains(rig.path("keep.edf")));
    QCOMPARE(edfSamples(rig.path("keep.edf")), qint64(500));
}

void TestRecordingFaults::samplePositionPastTwentyFourDays()
{
    // The position was an int of ms: past 2^31 ms (24.8 days) annotations went negative.
    RecordingSession session;
    RecordingSession::Setup setup;
    setup.basePath = QStringLiteral("/nonexistent/never-opened");
    setup.names = {QStringLiteral("C0")};
    setup.rate = 1;
    session.begin(session.prepare(setup, 1000, nullptr), setup, 1000);
    const qint64 seconds = 2'200'000; // 25.5 days at 1 Hz
    QList<float> samples(seconds, 0.0f);
    QVERIFY(session.writeBlock({samples}, {}));
    QCOMPARE(session.samplePositionMs(), seconds * 1000);
    QCOMPARE(session.annotate(QStringLiteral("late"), -1, -1, false), seconds * 1000);
    QList<QString> added;
    QVERIFY(session.end(&added)->waitClosed(std::chrono::milliseconds(60000)));
}

void TestRecordingFaults::annotationFloodIsStoredWithoutRecordsOfItsOwn_data()
{
    QTest::addColumn<int>("perSecond");
    QTest::addColumn<int>("seconds");
    QTest::newRow("100 a second") << 100 << 20;
    QTest::newRow("1,000 a second") << 1000 << 10;
    QTest::newRow("4,000 a second") << 4000 << 5;
}

void TestRecordingFaults::annotationFloodIsStoredWithoutRecordsOfItsOwn()
{
    // Annotations beyond the room of the records added records of zeros (1,000 a second: 313
    // records for 20 s of data), and each took two places in the disk's queue: a flood stopped
    // a recording whose disk kept up, with the annotations accepted so far lost. The disk is held
    // through the whole flood, so nothing depends on how fast the writer thread runs.
    QFETCH(int, perSecond);
    QFETCH(int, seconds);
    // Every annotation is a console line: not tens of thousands of them in the test's output.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false"));
    auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    ClockScope time;
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("flood"), true));
    rig.disk.hold();
    int sent = 0;
    for (int block = 0; block < seconds * 10; ++block) {
        rig.feed(1);
        for (int k = 0; k < perSecond / 10; ++k, ++sent) {
            if (rig.core.addAnnotation(QStringLiteral("mark %1").arg(sent), -1, -1) < 0)
                QFAIL(qPrintable(QStringLiteral("annotation %1 refused: %2")
                                     .arg(sent)
                                     .arg(rig.core.lastRecordError())));
        }
    }
    QVERIFY2(rig.core.isRecording(), qPrintable(rig.core.lastRecordError()));
    rig.disk.release();
    rig.core.stopRecord();
    QTRY_VERIFY_WITH_TIMEOUT(rig.core.recordFilesInProgress().isEmpty(), 120000);

    const auto [records, stored] = strictRecordsAndAnnotations(rig.path("flood.edf"));
    QFile log(rig.path("flood.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const qint64 logged = log.readAll().count("\tAnnotation\t");
    qInfo("%d annotations a second for %d s: %lld records, %lld of %d annotations stored, %lld "
          "logged",
        perSecond, seconds, records, stored, sent, logged);
    QCOMPARE(records, qint64(seconds));
    QCOMPARE(stored, qint64(sent));
    QCOMPARE(logged, qint64(sent));
    EDFReader reader(rig.path("flood.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.getSeconds(), double(seconds));
}

void TestRecordingFaults::stalledDiskShowsAndRefusesAnnotations()
{
    // While the file system was frozen the recording looked well for 30 s and more: no error,
    // and an annotation was accepted with its position and then lost. The writer's wait is
    // measured on the test's clock.
    ClockScope time;
    FaultRig rig;
    QVERIFY(rig.core.startRecord(QStringLiteral("stall"), true));
    rig.feed(5);
    rig.disk.hold();
    rig.feed(20);
    rig.core.addLogItem(1, QStringLiteral("Step")); // hands the last blocks over
    QTRY_VERIFY(rig.disk.hung());
    time.clock->advance(1000);
    QCOMPARE(rig.core.recordingStall(), QString());
    const int early = rig.core.addAnnotation(QStringLiteral("early"), -1, -1);
    QCOMPARE(early, 2500);

    time.clock->advance(RecordingSession::stallMs);
    const QString stall = rig.core.recordingStall();
    QVERIFY2(
        stall.contains(QStringLiteral("has not completed a write for 4 s")), qPrintable(stall));
    QVERIFY(rig.core.isRecording());
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("refused"), -1, -1), -1);

    rig.disk.release();
    QTRY_COMPARE(rig.core.recordingStall(), QString());
    rig.feed(5);
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after"), -1, -1), 3000);
    rig.core.stopRecord();
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());
    EDFReader reader(rig.path("stall.edf"));
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.value(2500), QStringLiteral("early"));
    QCOMPARE(marks.value(3000), QStringLiteral("after"));
    QVERIFY(!marks.values().contains(QStringLiteral("refused")));
}

void TestRecordingFaults::annotationsWhenTheDataFolderGoes()
{
    // The data folder renamed during a recording: the log could not take the next annotation's
    // line, which ended the recording, and that annotation, accepted, was in neither file. The
    // EDF file, open all along, now keeps it; once the recording has ended annotations are
    // refused.
    FaultRig rig(QStringLiteral(".none"));
    QVERIFY(QDir(rig.dir.path()).mkdir(QStringLiteral("data")));
    rig.core.setDataFolder(rig.path("data") + QLatin1Char('/'));
    QVERIFY(rig.core.startRecord(QStringLiteral("ren"), true));
    rig.feed(20);
    QVERIFY(QDir(rig.dir.path()).rename(QStringLiteral("data"), QStringLiteral("moved")));
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after the rename"), -1, -1), 2000);
    QTRY_VERIFY(!rig.core.isRecording());
    QCOMPARE(rig.core.lastRecordError(), QStringLiteral("ren.log: No such file or directory"));
    QCOMPARE(rig.core.addAnnotation(QStringLiteral("after the end"), -1, -1), -1);
    QTRY_VERIFY(rig.core.recordFilesInProgress().isEmpty());

    EDFReader reader(rig.path("moved/ren.edf"));
    QVERIFY(reader.open());
    QCOMPARE(reader.lengthSamples(), 500u);
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.value(2000), QStringLiteral("after the rename"));
    QVERIFY(!marks.values().contains(QStringLiteral("after the end")));
}

QTEST_MAIN(TestRecordingFaults)
#include "tst_recordingfaults.moc"
