#include "recognition/portalpreprocessor.h"
#include "recognition/portalprocessor.h"
#include "recognitionfixtures.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <limits>
#include <numbers>

namespace {

struct Training
{
    int channels = 4;
    int bins = 30;
    QList<int> states {1, 2, 4};
    int windowsPerState = 15;
    double separation = 1.0;
    int k = 10;
    float minRate = 0.7f;
    int mode = PortalPreprocessor::CanyonKnnIndepChan;
};

// A classifier fed with generated windows, grouped by state as the training data arrive.
std::unique_ptr<PortalProcessor> trainedOn(const Training &t, quint32 seed = 1)
{
    auto processor = std::make_unique<PortalProcessor>(4, 3.0f, t.k, t.minRate, t.channels, t.mode);
    QRandomGenerator random(seed);
    for (int state : t.states) {
        for (int w = 0; w < t.windowsPerState; ++w)
            processor->addTrainingSample(
                {Fixtures::stateFeatures(random, state, t.channels, t.bins, t.separation)}, state);
    }
    return processor;
}

// Runs the training on the calling thread; the outcome, after checking that exactly one
// result and one finishThread were emitted.
bool runTraining(PortalProcessor &processor)
{
    QSignalSpy results(&processor, &PortalProcessor::getTrainProcessResult);
    QSignalSpy finished(&processor, &PortalProcessor::finishThread);
    processor.runSlot();
    if (results.size() != 1 || finished.size() != 1) {
        qWarning("%lld results, %lld finishThread", qlonglong(results.size()),
            qlonglong(finished.size()));
        return false;
    }
    return results.first().first().toBool();
}

} // namespace

class tst_PortalProcessor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void trainsAndRecognises();
    void trainingFailures_data();
    void trainingFailures();
    void eightChannelsTwoStatesTooFewWindows_data();
    void eightChannelsTwoStatesTooFewWindows();
    void selfCheckLeavesTheSampleOut();
    void recognitionRejectsUnusableVectors();
    void trainsOnItsWorkerThread();
    void recognisesStatesFromSpectra();
};

void tst_PortalProcessor::init()
{
    // The numeric kernels' progress lines would drown the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.recognition.debug=false"));
}

void tst_PortalProcessor::trainsAndRecognises()
{
    const Training t;
    auto processor = trainedOn(t);
    QVERIFY(runTraining(*processor));
    QCOMPARE(processor->groupCount(), 4);
    QCOMPARE(processor->classes(), (QList<int> {1, 2, 4}));
    QCOMPARE(processor->fldMatrix().size(), 2);
    // The rate keys count class positions, not labels.
    const ProcessResult rates = processor->lastResult();
    QCOMPARE(rates.keys(), (QStringList {"rate_0", "rate_1", "rate_2"}));
    for (float rate : rates)
        QVERIFY(rate >= 0.7f);

    QSignalSpy results(processor.get(), &Processor::newResults);
    QRandomGenerator random(99);
    for (int state : t.states) {
        FloatMatrix out {{123}};
        processor->process({Fixtures::stateFeatures(random, state, t.channels, t.bins)}, out);
        QCOMPARE(out, (FloatMatrix {{float(state)}}));
        const ProcessResult result = results.last().first().value<ProcessResult>();
        QCOMPARE(result.value("Class"), float(state));
        QVERIFY(result.contains("rate_2"));
    }
    QCOMPARE(results.size(), 3);
}

void tst_PortalProcessor::trainingFailures_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("no training samples") << "none";
    QTest::newRow("a channel block without a positive value") << "dead block";
    QTest::newRow("samples of different lengths") << "lengths";
    QTest::newRow("a class below the minimum rate") << "inseparable";
    // The rate test was written so that NaN compared false and passed; a NaN limit (or rate)
    // now fails the training instead of accepting any model.
    QTest::newRow("NaN minimum rate") << "nan rate";
}

void tst_PortalProcessor::trainingFailures()
{
    QFETCH(QString, change);
    Training t;
    if (change == "inseparable")
        t.separation = 0;
    if (change == "nan rate")
        t.minRate = std::numeric_limits<float>::quiet_NaN();
    auto processor = trainedOn(t);
    if (change == "none")
        processor = std::make_unique<PortalProcessor>(4, 3.0f, 10, 0.7f, 4, 1);
    if (change == "dead block") {
        QList<float> sample = processor->trainingSamples().last();
        std::fill(sample.begin() + t.bins, sample.begin() + 2 * t.bins, 0.0f);
        processor->addTrainingSample({sample}, 4);
    }
    if (change == "lengths")
        processor->addTrainingSample({QList<float>(t.channels * t.bins + 4, 1.0f)}, 4);
    QVERIFY(!runTraining(*processor));

    // A failed classifier recognises nothing.
    QSignalSpy results(processor.get(), &Processor::newResults);
    FloatMatrix out;
    processor->process({QList<float>(t.channels * t.bins, 1.0f)}, out);
    QVERIFY(out.isEmpty());
    QCOMPARE(results.size(), 0);
}

void tst_PortalProcessor::eightChannelsTwoStatesTooFewWindows_data()
{
    QTest::addColumn<int>("windows");
    QTest::addColumn<bool>("outcome");
    // 8 channels x 4 components = 32 joined features, but 2 x 14 windows give a within-class
    // scatter of rank 26: singular, yet its float pivots are not exactly 0, so the "inverse"
    // was noise. Refusing it refused every pair of 10 s states; it is now shrunk and trains.
    QTest::newRow("14 windows per state") << 14 << true;
    QTest::newRow("40 windows per state") << 40 << true;
}

void tst_PortalProcessor::eightChannelsTwoStatesTooFewWindows()
{
    QFETCH(int, windows);
    QFETCH(bool, outcome);
    Training t;
    t.channels = 8;
    t.bins = 90;
    t.states = {1, 2};
    t.windowsPerState = windows;
    auto processor = trainedOn(t);
    QCOMPARE(runTraining(*processor), outcome);
}

void tst_PortalProcessor::selfCheckLeavesTheSampleOut()
{
    // Pure noise with k = 1: a sample that votes for itself is always "recognised", so the
    // self-check passed any model. Judged by the others, noise fails.
    Training t;
    t.separation = 0;
    t.k = 1;
    t.states = {1, 2};
    t.windowsPerState = 30;
    t.mode = PortalPreprocessor::CanyonKnn;
    auto processor = trainedOn(t, 5);
    QVERIFY(!runTraining(*processor));
    const ProcessResult rates = processor->lastResult();
    QVERIFY(rates.value("rate_0") < 0.7f || rates.value("rate_1") < 0.7f);
}

void tst_PortalProcessor::recognitionRejectsUnusableVectors()
{
    const Training t;
    PortalProcessor untrained(4, 3.0f, 10, 0.7f, t.channels, t.mode);
    FloatMatrix out;
    // Before training, recognition used to throw onto the caller's (node) thread.
    untrained.process({QList<float>(t.channels * t.bins, 1.0f)}, out);
    QVERIFY(out.isEmpty());

    auto processor = trainedOn(t);
    QVERIFY(runTraining(*processor));
    QSignalSpy results(processor.get(), &Processor::newResults);
    // A vector of another length was read past the end of the training statistics.
    for (int length : {0, t.channels * t.bins - 1, t.channels * t.bins + 1}) {
        processor->process({QList<float>(length, 1.0f)}, out);
        QVERIFY(out.isEmpty());
    }
    processor->process({}, out);
    QVERIFY(out.isEmpty());
    // A NaN makes every distance NaN: no neighbour, no class.
    QList<float> nan(t.channels * t.bins, 1.0f);
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    processor->process({nan}, out);
    QVERIFY(out.isEmpty());
    QCOMPARE(results.size(), 0);
}

void tst_PortalProcessor::trainsOnItsWorkerThread()
{
    // The report is emitted on the worker thread. A QSignalSpy appends there while this thread
    // reads it, a data race that failed the ThreadSanitizer run at random. The worker now sets
    // atomics this thread owns, after its last write to the classifier; this thread waits for
    // them, so everything the training wrote is visible when it is read here.
    std::atomic<int> reports {0};
    std::atomic<bool> outcome {false};
    const Training t;
    std::unique_ptr<PortalProcessor> processor = trainedOn(t);
    QThread worker;
    processor->setThread(&worker);
    processor->moveToThread(&worker);
    connect(&worker, &QThread::started, processor.get(), &PortalProcessor::runSlot,
        Qt::QueuedConnection);
    connect(processor.get(), &PortalProcessor::finishThread, &worker, &QThread::quit,
        Qt::QueuedConnection);
    connect(
        processor.get(), &PortalProcessor::getTrainProcessResult, processor.get(),
        [&](bool result) {
            outcome.store(result, std::memory_order_relaxed);
            reports.fetch_add(1, std::memory_order_release);
        },
        Qt::DirectConnection);
    processor->train();
    QTRY_VERIFY_WITH_TIMEOUT(reports.load(std::memory_order_acquire) > 0, 30000);
    // quit() is queued to this thread, which must keep running its events until then.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 30000);
    QVERIFY(worker.wait());
    QCOMPARE(reports.load(std::memory_order_acquire), 1);
    QVERIFY(outcome.load(std::memory_order_relaxed));
    QCOMPARE(processor->fldMatrix().size(), 2);
}

void tst_PortalProcessor::recognisesStatesFromSpectra()
{
    // The recogniser's chain on 2 s windows at 125 Hz of 4 channels: state 1 carries a 10 Hz
    // rhythm, state 2 a 20 Hz one, both in noise; features are the 1-45 Hz band spectra.
    constexpr int Rate = 125;
    constexpr int Channels = 4;
    QRandomGenerator random(17);
    auto window = [&](int state) {
        FloatMatrix channels;
        const double hz = state == 1 ? 10 : 20;
        for (int c = 0; c < Channels; ++c) {
            QList<float> x(2 * Rate);
            const double phase = random.generateDouble() * 2 * std::numbers::pi;
            for (int i = 0; i < x.size(); ++i) {
                x[i] = float(20 * std::sin(2 * std::numbers::pi * hz * i / Rate + phase)
                    + 15 * (random.generateDouble() - 0.5));
            }
            channels.append(x);
        }
        return channels;
    };
    PortalPreprocessor features(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    features.setSamplingRate(Rate);
    PortalProcessor processor(4, 3.0f, 10, 0.7f, Channels, PortalPreprocessor::CanyonKnnIndepChan);
    for (int state : {1, 2}) {
        for (int w = 0; w < 30; ++w)
            processor.addTrainingSample(features.process(window(state)), state);
    }
    QCOMPARE(processor.trainingSamples().first().size(), Channels * 90);
    QVERIFY(runTraining(processor));
    for (int state : {2, 1, 1, 2}) {
        FloatMatrix out;
        processor.process(features.process(window(state)), out);
        QCOMPARE(out, (FloatMatrix {{float(state)}}));
    }
}

QTEST_GUILESS_MAIN(tst_PortalProcessor)
#include "tst_portalprocessor.moc"
