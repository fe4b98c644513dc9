#include "recognition/learningcsm.h"
#include "recognition/portal.h"

#include "foundation/diskwrite.h"
#include "nodefeed.h"
#include "statefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

struct FileSpec
{
    QString name;
    int channels = 4;
    int samplesPerRecord = 125;
    double recordSeconds = 1.0;
    int records = 10;
    double hz = 10;
};

} // namespace

Q_DECLARE_METATYPE(QList<FileSpec>)

class tst_Portal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scanChecksEveryStateFile_data();
    void scanChecksEveryStateFile();
    void beforeDeviceStartNothingCanTrain();
    void statesAreCheckedAgainstTheRunningChannels();
    void recordsAStateForTenSeconds();
    void stateRecordingRefusedWhileUserRecords();
    void outOfRangeStateIsNotRecorded();
    void deviceStopEndsAStateRecording();
    void eraseRemovesFileAndLog();
    void trainsAndFollowsTheLiveRhythm();
    void identicalStatesFailTraining();
    void interruptedRecordingKeepsTheEarlierFile_data();
    void interruptedRecordingKeepsTheEarlierFile();
    void recordingTheEngineRefusesSaysWhy();
    void fullDiskEndsTheStateRecording_data();
    void fullDiskEndsTheStateRecording();
    void finishedRecordingThatCannotBeSavedSaysWhy();
    void unreadableFileAtTrainingSaysWhich();
    void stateFileReplacedOnceTheDiskClosesIt();
    void secondStartDuringTrainingFeedsOnePipeline();
    void stopDuringTrainingKeepsRecognitionOff();
    void feedBlocksWithFewerChannelsAreSkipped();

private:
    // Node of 4 channels at rate (listed by the search with listedChannels when not 0); the
    // recogniser learns the device at its (emitted) start.
    void startNode(float rate = 125, int listedChannels = 0);
    void writeStates(const QList<FileSpec> &files);
    void recordState(int n, double hz);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NodeFeed> m_node;
    std::unique_ptr<Portal> m_portal;
    QString m_folder;
};

void tst_Portal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(QStringLiteral("MentalStates"));
}

void tst_Portal::cleanup()
{
    m_portal.reset();
    m_node.reset();
    m_dir.reset();
}

void tst_Portal::startNode(float rate, int listedChannels)
{
    m_node = std::make_unique<NodeFeed>(4, rate, m_dir->path(), listedChannels);
    QVERIFY(m_node->ready);
    m_portal = std::make_unique<Portal>(&m_node->core);
    m_portal->setFolder(m_folder);
    QSignalSpy scanned(m_portal.get(), &Portal::recordsChanged);
    emit m_node->core.deviceStarted();
    QTRY_VERIFY(!scanned.isEmpty());
}

void tst_Portal::writeStates(const QList<FileSpec> &files)
{
    QDir().mkpath(m_folder);
    quint32 seed = 1;
    for (const FileSpec &file : files) {
        const QString path = m_folder + QLatin1Char('/') + file.name;
        if (file.channels == 0) {
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("not EDF");
            continue;
        }
        StateFiles::Spec spec;
        spec.channels = file.channels;
        spec.samplesPerRecord = file.samplesPerRecord;
        spec.recordSeconds = file.recordSeconds;
        spec.records = file.records;
        spec.frequencyHz = file.hz;
        spec.seed = seed++;
        QVERIFY(StateFiles::write(path, spec));
    }
}

void tst_Portal::scanChecksEveryStateFile_data()
{
    QTest::addColumn<float>("rate");
    QTest::addColumn<QList<FileSpec>>("files");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QList<int>>("states");

    const QString least = QStringLiteral("At least 2 states are required for recognition");
    const QString press = QStringLiteral("Press on a state circle to start recording");
    const FileSpec one {"1.edf"};
    const FileSpec two {"2.edf", 4, 125, 1.0, 10, 20};
    QTest::newRow("10 s each") << 125.f << QList<FileSpec> {one, two} << QStringList()
                               << QList<int> {1, 2};
    QTest::newRow("9.9 s fails")
        << 250.f << QList<FileSpec> {{"1.edf", 4, 25, 0.1, 99}, {"2.edf", 4, 25, 0.1, 100, 20}}
        << QStringList {"Duration should be at least 10 seconds: '1.edf' -> 9s", least, press}
        << QList<int> {2};
    QTest::newRow("126 Hz on 125")
        << 125.f << QList<FileSpec> {{"1.edf", 4, 126}, {"2.edf", 4, 126}} << QStringList()
        << QList<int> {1, 2};
    QTest::newRow("126.5 Hz on 125")
        << 125.f << QList<FileSpec> {{"1.edf", 4, 253, 2.0, 5}, two}
        << QStringList {"Sampling rate should be the same as in current device: '1.edf' -> "
                        "126.5Hz",
               least, press}
        << QList<int> {2};
    QTest::newRow("channel count") << 125.f << QList<FileSpec> {{"1.edf", 3}, two}
                                   << QStringList {"Channel amount doesn't match other files: "
                                                   "'1.edf' -> 3ch",
                                          least, press}
                                   << QList<int> {2};
    QTest::newRow("one valid file")
        << 125.f << QList<FileSpec> {one}
        << QStringList {"At least 2 states are required for recognition",
               "Press on a state circle to start recording"}
        << QList<int> {1};
    QTest::newRow("other names ignored")
        << 125.f << QList<FileSpec> {one, two, {"7.edf", 3}, {"notes.edf", 3}, {"0.edf", 3}}
        << QStringList() << QList<int> {1, 2};
    QTest::newRow("one short of three")
        << 125.f << QList<FileSpec> {one, {"2.edf", 4, 125, 1.0, 9}, {"3.edf", 4, 125, 1.0, 10}}
        << QStringList {"Duration should be at least 10 seconds: '2.edf' -> 9s"}
        << QList<int> {1, 3};
    QTest::newRow("01.edf is state 1")
        << 125.f << QList<FileSpec> {{"01.edf"}, two} << QStringList() << QList<int> {1, 2};
    // Both files were taken as state 1 and the training failed without a word.
    QTest::newRow("1.edf and 01.edf")
        << 125.f << QList<FileSpec> {{"01.edf"}, one, two}
        << QStringList {"More than one file for state 1: '01.edf', '1.edf'"} << QList<int> {1, 2};
    QTest::newRow("unreadable") << 125.f << QList<FileSpec> {one, two, {"3.edf", 0}}
                                << QStringList {"Cannot open file for reading: '3.edf'"}
                                << QList<int> {1, 2};
}

void tst_Portal::scanChecksEveryStateFile()
{
    QFETCH(float, rate);
    QFETCH(QList<FileSpec>, files);
    QFETCH(QStringList, errors);
    QFETCH(QList<int>, states);
    writeStates(files);
    startNode(rate);
    QCOMPARE(m_portal->pretrainingErrors(), errors);
    QCOMPARE(m_portal->recordedStates(), states);
    QCOMPARE(m_portal->canTrain(), errors.isEmpty());
    QCOMPARE(m_portal->trainingFiles().size(), errors.isEmpty() ? states.size() : 0);
}

void tst_Portal::beforeDeviceStartNothingCanTrain()
{
    writeStates({{"1.edf"}, {"2.edf"}});
    m_node = std::make_unique<NodeFeed>(4, 125, m_dir->path());
    m_portal = std::make_unique<Portal>(&m_node->core);
    m_portal->setFolder(m_folder);
    QVERIFY(!m_portal->canTrain());
    QVERIFY(m_portal->pretrainingErrors().first().startsWith("Channel amount"));
    QVERIFY(m_portal->recordedStates().isEmpty());
}

void tst_Portal::statesAreCheckedAgainstTheRunningChannels()
{
    // The device was listed with 6 channels and runs 4: the recogniser took the listed count and
    // refused every state file the running device recorded.
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode(125, 6);
    QCOMPARE(m_portal->pretrainingErrors(), QStringList());
    QCOMPARE(m_portal->recordedStates(), QList<int>({1, 2}));
    QVERIFY(m_portal->canTrain());
}

void tst_Portal::recordState(int n, double hz)
{
    QSignalSpy ended(m_portal.get(), &Portal::stateRecordingEnded);
    QVERIFY(m_portal->recordState(n));
    QCOMPARE(m_portal->recognitionState(), Portal::Recording);
    // The duration counts what the recording thread has written, which trails the blocks
    // handed over: feed until the state ends (bounded), letting that thread catch up.
    for (int i = 0; i < 200 && ended.isEmpty(); ++i) {
        m_node->feed(0.5, hz);
        QTest::qWait(1);
    }
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toInt(), n);
}

void tst_Portal::recordsAStateForTenSeconds()
{
    startNode();
    QSignalSpy progress(m_portal.get(), &Portal::recordProgress);
    QSignalSpy started(m_portal.get(), &Portal::stateRecordingStarted);
    recordState(2, 10);
    QCOMPARE(started.size(), 1);
    QVERIFY(!progress.isEmpty());
    // Progress in whole seconds of what was written, as percent of the ten seconds; how far
    // the recording thread got at each block depends on that thread, the steps do not.
    int previous = 0;
    for (const QList<QVariant> &report : std::as_const(progress)) {
        const int percent = report.first().toInt();
        QVERIFY2(percent >= previous && percent <= 90 && percent % 10 == 0,
            qPrintable(QString::number(percent)));
        previous = percent;
    }
    QVERIFY(!m_node->core.isRecording());
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QVERIFY(QFile::exists(m_folder + "/2.edf"));
    QCOMPARE(m_portal->recordedStates(), QList<int>({2}));
    QVERIFY(m_portal->pretrainingErrors().first().startsWith("At least 2 states"));
}

void tst_Portal::stateRecordingRefusedWhileUserRecords()
{
    // The user's own recording runs: starting a state would stop it and cut it short.
    startNode();
    m_node->core.startRecord(QStringLiteral("mine"), true);
    QVERIFY(m_node->core.isRecording());
    QSignalSpy started(m_portal.get(), &Portal::stateRecordingStarted);
    QVERIFY(!m_portal->recordState(1));
    QVERIFY(m_node->core.isRecording());
    QVERIFY(m_node->core.lastRecordFileName().endsWith("/mine"));
    QCOMPARE(started.size(), 0);
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
}

void tst_Portal::outOfRangeStateIsNotRecorded()
{
    startNode();
    QVERIFY(!m_portal->recordState(5));
    QVERIFY(!m_portal->recordState(0));
    QVERIFY(!m_node->core.isRecording());
}

void tst_Portal::deviceStopEndsAStateRecording()
{
    // A device restart or stop during a state recording used to drop only the progress watch:
    // the engine went on recording the state file for ever.
    startNode();
    QVERIFY(m_portal->recordState(1));
    m_node->feed(2, 10);
    QVERIFY(m_node->core.isRecording());
    emit m_node->core.deviceStopped();
    QTRY_VERIFY(!m_node->core.isRecording());
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);

    QVERIFY(m_portal->recordState(1));
    m_node->feed(2, 10);
    emit m_node->core.deviceStarted();
    QTRY_VERIFY(!m_node->core.isRecording());
    QCOMPARE(m_portal->recordingStateNumber(), 0);
}

void tst_Portal::eraseRemovesFileAndLog()
{
    writeStates({{"1.edf"}, {"2.edf"}, {"3.edf"}});
    QFile log(m_folder + "/3.log");
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    startNode();
    QCOMPARE(m_portal->recordedStates(), QList<int>({1, 2, 3}));
    QVERIFY(m_portal->eraseState(3));
    QVERIFY(!QFile::exists(m_folder + "/3.edf"));
    QVERIFY(!QFile::exists(m_folder + "/3.log"));
    QCOMPARE(m_portal->recordedStates(), QList<int>({1, 2}));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    QVERIFY(!m_portal->eraseState(3));
    QVERIFY(QFile::exists(m_folder + "/3.log"));
}

void tst_Portal::trainsAndFollowsTheLiveRhythm()
{
    startNode();
    recordState(1, 10);
    recordState(2, 20);
    QVERIFY(m_portal->canTrain());
    QSignalSpy finished(m_portal.get(), &Portal::trainingFinished);
    m_portal->startRecognition();
    QCOMPARE(m_portal->recognitionState(), Portal::Training);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(m_portal->recognitionState(), Portal::Recognizing);
    QVERIFY(m_portal->isRecognizing());

    for (int round = 0; round < 2; ++round) {
        for (const auto &[hz, state] : {std::pair {20.0, 2}, std::pair {10.0, 1}}) {
            m_node->feed(3, hz);
            QTRY_COMPARE(m_portal->lastState(), state);
        }
    }
    m_portal->stopRecognition();
    QCOMPARE(m_portal->lastState(), -1);
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
}

void tst_Portal::identicalStatesFailTraining()
{
    writeStates({{"1.edf"}, {"2.edf"}});
    // The same recording under both numbers.
    QVERIFY(QFile::remove(m_folder + "/2.edf"));
    QVERIFY(QFile::copy(m_folder + "/1.edf", m_folder + "/2.edf"));
    startNode();
    QVERIFY(m_portal->canTrain());
    QSignalSpy failed(m_portal.get(), &Portal::trainingFailed);
    QSignalSpy stopped(m_portal.get(), &Portal::recognitionStopped);
    m_portal->startRecognition();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QVERIFY(!m_portal->isRecognizing());
    // The failure used to leave no trace: the user saw training turn into nothing.
    QVERIFY2(m_portal->trainingErrors().size() == 1
            && m_portal->trainingErrors().first().startsWith(
                "The recorded states cannot be told apart (70% needed): state 1 recognised in "),
        qPrintable(m_portal->trainingErrors().join(" | ")));
}

void tst_Portal::interruptedRecordingKeepsTheEarlierFile_data()
{
    QTest::addColumn<bool>("deviceStops");
    QTest::newRow("recognition stopped") << false;
    QTest::newRow("device stopped") << true;
}

void tst_Portal::interruptedRecordingKeepsTheEarlierFile()
{
    // A new recording of state 2 went straight into 2.edf: stopped after 3 s, it left a 3 s
    // file in place of the good one, and the state list still showed state 2 as trainable.
    QFETCH(bool, deviceStops);
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    QFile good(m_folder + "/2.edf");
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray before = good.readAll();
    good.close();
    startNode();
    QVERIFY(m_portal->canTrain());

    QVERIFY(m_portal->recordState(2));
    m_node->feed(3, 30);
    QVERIFY(m_node->core.isRecording());
    QSignalSpy rescanned(m_portal.get(), &Portal::recordsChanged);
    if (deviceStops)
        emit m_node->core.deviceStopped();
    else
        m_portal->stopRecognition();
    QTRY_VERIFY(!m_node->core.isRecording());
    QTRY_VERIFY(!rescanned.isEmpty());

    QVERIFY(good.open(QIODevice::ReadOnly));
    QCOMPARE(good.readAll(), before);
    QCOMPARE(QDir(m_folder).entryList({"recording-*"}, QDir::AllEntries), QStringList());
    QCOMPARE(m_portal->recordedStates(), QList<int>({1, 2}));
    QVERIFY(m_portal->canTrain());
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
}

void tst_Portal::recordingTheEngineRefusesSaysWhy()
{
    // The engine could not create the state's file: the recogniser said Recording for ever
    // while nothing was recorded, and gave no reason.
    startNode();
    QVERIFY(QDir().mkpath(m_portal->temporaryBase(1) + ".edf"));
    QSignalSpy stopped(m_portal.get(), &Portal::recognitionStopped);
    QVERIFY(!m_portal->recordState(1));
    QVERIFY(!m_node->core.isRecording());
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(m_portal->trainingErrors().size(), 1);
    QVERIFY2(m_portal->trainingErrors().first().startsWith("State 1 was not recorded: "),
        qPrintable(m_portal->trainingErrors().first()));
    QCOMPARE(m_portal->recordingStateNumber(), 0);
}

void tst_Portal::fullDiskEndsTheStateRecording_data()
{
    QTest::addColumn<bool>("roomForTheFirstRecord");
    QTest::newRow("filled after the first data record") << true;
    QTest::newRow("no room for the first data record") << false;
}

void tst_Portal::fullDiskEndsTheStateRecording()
{
    // The disk filled before the first data record: the engine stopped the recording with the
    // reason, while the recogniser said Recording for ever, gave no reason and left the
    // temporary files. A disk without room for the first record now refuses the start.
    QFETCH(bool, roomForTheFirstRecord);
    writeStates({{"1.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    const QString edf = m_folder + QStringLiteral("/recording-1.edf");
    std::atomic<qint64> room {roomForTheFirstRecord ? -1 : 100};
    DiskWrite::setRoom([&room](const QString &path) -> qint64 {
        return path.endsWith(QLatin1String("/recording-1.edf")) ? room.load() : -1;
    });
    auto unset = qScopeGuard([] { DiskWrite::setRoom({}); });
    QSignalSpy stopped(m_portal.get(), &Portal::recognitionStopped);
    QCOMPARE(m_portal->recordState(1), roomForTheFirstRecord);
    if (roomForTheFirstRecord) {
        QCOMPARE(m_portal->recognitionState(), Portal::Recording);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                m_node->feed(0.2, 10);
                return QFileInfo(edf).size() > 0;
            }(),
            20000);
        room = QFileInfo(edf).size() + 100;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                m_node->feed(0.2, 10);
                return !m_node->core.isRecording();
            }(),
            20000);
        QTRY_COMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
        QCOMPARE(stopped.size(), 1);
    }
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QCOMPARE(m_portal->recordingStateNumber(), 0);
    QCOMPARE(m_portal->trainingErrors().size(), 1);
    const QString error = m_portal->trainingErrors().first();
    QVERIFY2(
        error.startsWith("State 1 was not recorded: the disk of the recording's folder is full "
                         "(recording-1.edf: ")
            && error.endsWith("No space left on device)"),
        qPrintable(error));
    QTRY_COMPARE(QDir(m_folder).entryList({"recording-*"}, QDir::AllEntries), QStringList());
    // The state keeps the file it had.
    QCOMPARE(m_portal->recordedStates(), QList<int>({1}));
}

void tst_Portal::finishedRecordingThatCannotBeSavedSaysWhy()
{
    // The state's own file cannot be replaced (a folder of that name): the finished recording
    // is dropped and the reason shown, never reported as a recorded state.
    startNode();
    QVERIFY(QDir().mkpath(m_folder + "/1.edf"));
    recordState(1, 10);
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QVERIFY(QFileInfo(m_folder + "/1.edf").isDir());
    QCOMPARE(QDir(m_folder).entryList({"recording-*"}, QDir::AllEntries), QStringList());
    QVERIFY(m_portal->recordedStates().isEmpty());
    QCOMPARE(m_portal->trainingErrors().size(), 1);
    QVERIFY2(m_portal->trainingErrors().first().startsWith("State 1 was not saved: "),
        qPrintable(m_portal->trainingErrors().first()));
}

void tst_Portal::unreadableFileAtTrainingSaysWhich()
{
    // A state file spoiled after the scan: the training said only that it could not build
    // its file sequence.
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    QVERIFY(m_portal->canTrain());
    QFile spoiled(m_folder + "/2.edf");
    QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
    spoiled.write("not EDF");
    spoiled.close();
    QVERIFY(!m_portal->train());
    QCOMPARE(m_portal->trainingErrors(),
        QStringList(
            {"Cannot create training file sequence", "Cannot open file for reading: '2.edf'"}));
}

void tst_Portal::secondStartDuringTrainingFeedsOnePipeline()
{
    // Two starts before the first training ended used to connect the live feed twice: every
    // block went into both pipelines and the first one's results mixed with the second's.
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    QSignalSpy finished(m_portal.get(), &Portal::trainingFinished);
    m_portal->startRecognition();
    const QPointer<LearningCSM> first = m_portal->learner();
    m_portal->startRecognition();
    // The first learner may already be freed (its training ended) and its address reused.
    QVERIFY(first.isNull() || m_portal->learner() != first.data());
    QVERIFY(m_portal->learner());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QTRY_COMPARE(m_portal->pipelineCount(), 1);
    QCOMPARE(m_portal->recognitionState(), Portal::Recognizing);
    QSignalSpy recognised(m_portal.get(), &Portal::stateRecognized);
    m_node->feed(3, 20);
    QTRY_VERIFY(!recognised.isEmpty());
    QTRY_COMPARE(m_portal->lastState(), 2);
    // 15 blocks of 25 samples: the 2 s window (250) is full after 10 blocks and again after
    // 62 more samples (block 13): one result each. Fed twice, every block would count double.
    QCOMPARE(recognised.size(), 2);
}

void tst_Portal::stopDuringTrainingKeepsRecognitionOff()
{
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    m_portal->startRecognition();
    m_portal->stopRecognition();
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QTRY_COMPARE_WITH_TIMEOUT(m_portal->pipelineCount(), 0, 60000);
    QCOMPARE(m_portal->recognitionState(), Portal::NotRecognizing);
    QSignalSpy recognised(m_portal.get(), &Portal::stateRecognized);
    m_node->feed(3, 20);
    QCoreApplication::processEvents();
    QCOMPARE(recognised.size(), 0);
}

void tst_Portal::feedBlocksWithFewerChannelsAreSkipped()
{
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    QSignalSpy finished(m_portal.get(), &Portal::trainingFinished);
    m_portal->startRecognition();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(finished.first().first().toBool());
    // The montage shrinks after training: two channels reach a model of four.
    const QList<QList<float>> block(2, QList<float>(25, 1.0f));
    for (int i = 0; i < 20; ++i)
        emit m_node->core.newDataByChannel(block);
    QCOMPARE(m_portal->learner()->skippedLiveBlocks(), 20);
    QCOMPARE(m_portal->lastState(), -1);
}

void tst_Portal::stateFileReplacedOnceTheDiskClosesIt()
{
    // The engine gives a slow disk a bounded wait when a recording stops and completes the
    // files behind it: the state file must replace the earlier one only once it is complete.
    writeStates({{"1.edf"}, {"2.edf", 4, 125, 1.0, 10, 20}});
    startNode();
    struct Disk
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
    };
    auto disk = std::make_shared<Disk>();
    m_node->core.setRecordingGate([disk](const QString &) -> QString {
        std::unique_lock<std::mutex> lock(disk->mutex);
        disk->changed.wait(lock, [&] { return !disk->held; });
        return {};
    });
    // Held once the ten seconds are written, before the recogniser hears of it; the stop then
    // does not wait for the disk at all.
    CortexCore *core = &m_node->core;
    connect(
        core, &CortexCore::recordDurationChanged, this,
        [disk, core](float seconds) {
            if (seconds >= Portal::RecordSeconds) {
                core->setRecordingWaitMs(0);
                std::lock_guard<std::mutex> lock(disk->mutex);
                disk->held = true;
            }
        },
        Qt::DirectConnection);
    const auto release = [disk] {
        {
            std::lock_guard<std::mutex> lock(disk->mutex);
            disk->held = false;
        }
        disk->changed.notify_all();
    };
    QFile earlier(m_folder + "/2.edf");
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray before = earlier.readAll();
    earlier.close();

    recordState(2, 30);
    QVERIFY(!m_node->core.recordFilesInProgress().isEmpty());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), before); // not yet: the new file is still being closed
    earlier.close();
    release();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_portal->temporaryBase(2) + ".edf"), 30000);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QVERIFY(earlier.readAll() != before);
    QCOMPARE(m_portal->recordedStates(), QList<int>({1, 2}));
    QVERIFY(m_portal->trainingErrors().isEmpty());
    QVERIFY(m_portal->canTrain());
}

QTEST_GUILESS_MAIN(tst_Portal)
#include "tst_portal.moc"
