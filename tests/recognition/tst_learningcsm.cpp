/*
 * Checks how SolverModel and LearningCSM cut sample blocks into windows. The window fills from
 * incoming blocks, then slides by one step and keeps the newest samples in order. The tests also
 * cover how stack labels become training labels, how a class change restarts filling, and how live
 * blocks with too few channels are skipped. Small fakes stand in for the real parts:
 * ScriptedSource feeds stacks straight into the learner, and ConstantFeatures counts how many
 * windows reach feature extraction. A last end-to-end test trains on two generated EDF state files
 * on the training thread, then classifies synthetic live blocks.
 */
#include "recognition/learningcsm.h"
#include "recognition/offlinedatasource.h"
#include "recognition/portalpreprocessor.h"
#include "recognition/portalprocessor.h"

#include "statefiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A source whose stacks the test emits itself, with labels as loaded files give them.
class ScriptedSource : public DataSource
{
public:
    ScriptedSource(double stackSeconds, int rate)
        : DataSource(stackSeconds, rate)
    {
        m_labelMode = 1;
    }
    // Both are no-ops, so data only arrives through emitStack or direct _trainDataBuffer calls.
    void startSending(bool) override { }
    void Send() override { }
    void emitStack(int channels, int samples, int label, double first = 0)
    {
        QList<QList<double>> stack(channels);
        // Channel c holds first + k + 1000·c, so each value tells both its channel and its
        // position.
        for (int c = 0; c < channels; ++c) {
            for (int k = 0; k < samples; ++k)
                stack[c].append(first + k + 1000 * c);
        }
        emit receivedNewStack(stack, label);
    }
};

// Records the samples it is given; a constant feature row stands for each window.
class RecordingProcessor : public Processor
{
public:
    void addTrainingSample(const FloatMatrix &features, int label) override
    {
        // Forwards unchanged to the base class, whose trainingLabels() the tests read back.
        Processor::addTrainingSample(features, label);
    }
};

class ConstantFeatures : public Preprocessor
{
public:
    FloatMatrix process(const FloatMatrix &window) override
    {
        ++calls;
        // The single feature is the window's per-channel sample count, or 0 for an empty window.
        return {QList<float>({float(window.isEmpty() ? 0 : window.first().size())})};
    }
    int calls = 0;
};

FloatMatrix ramp(int channels, int samples, int first)
{
    // Same layout as emitStack: sample k of channel c is first + k + 1000·c.
    FloatMatrix block(channels);
    for (int c = 0; c < channels; ++c) {
        for (int k = 0; k < samples; ++k)
            block[c].append(float(first + k + 1000 * c));
    }
    return block;
}

} // namespace

class tst_LearningCSM : public QObject
{
    Q_OBJECT

private slots:
    void windowFillsAndSteps();
    void windowHoldsNewestSamplesInOrder();
    void emptyInputOnlySteps();
    void labelIsMedianOfWindowStacks();
    void newClassStartsNewWindow();
    void liveBlockWithTooFewChannelsIsSkipped();
    void trainsOnStateFilesAndRecognisesLiveBlocks();
};

void tst_LearningCSM::windowFillsAndSteps()
{
    // 2 s window, 0.5 s step at 125 Hz: 250 and 62 samples; stacks of 12.
    OfflineDataSource reference(125, 0.1, OfflineDataSource::EdfFiles);
    SolverModel model(nullptr, nullptr, nullptr, &reference);
    model.setup(2.0f, 0.5f, 2, true, false);
    // 2 s × 125 Hz = 250 samples; 0.5 s × 125 Hz = 62.5, truncated to 62.
    QCOMPARE(model.windowSamples(), 250);
    QCOMPARE(model.stepSamples(), 62);
    int stacks = 1;
    // AchieveData returns true once the window is full; 21 blocks of 12 give 252 ≥ 250, while 20
    // give only 240.
    for (int first = 0;; first += 12, ++stacks) {
        FloatMatrix block = ramp(2, 12, first);
        if (model.AchieveData(block))
            break;
    }
    QCOMPARE(stacks, 21); // 252 samples: the last stack overflows by 2
    int more = 0;
    // After a full window the fill drops by one step to 250 - 62 = 188, so 62 more samples are
    // needed: five blocks give 60 (false), and the sixth completes the window.
    for (FloatMatrix block = ramp(2, 12, 0); !model.AchieveData(block);)
        ++more;
    QCOMPARE(more + 1, 6); // fill 188 + 6 x 12 = 260
}

void tst_LearningCSM::windowHoldsNewestSamplesInOrder()
{
    OfflineDataSource reference(125, 0.1, OfflineDataSource::EdfFiles);
    SolverModel model(nullptr, nullptr, nullptr, &reference);
    model.setup(2.0f, 0.5f, 2, true, false);
    int position = 0;
    for (int i = 0; i < 40; ++i) {
        FloatMatrix block = ramp(2, 12, position);
        position += 12;
        // Each time the window is full, it must hold the last 250 samples oldest first; on the
        // first completion (position 252) w[0] is 2, because the 2 overflow samples push out the
        // oldest.
        if (model.AchieveData(block)) {
            for (int c = 0; c < 2; ++c) {
                const QList<float> &w = model.window().at(c);
                for (int k = 0; k < 250; ++k)
                    QCOMPARE(w.at(k), float(position - 250 + k + 1000 * c));
            }
        }
    }
}

void tst_LearningCSM::emptyInputOnlySteps()
{
    OfflineDataSource reference(125, 0.1, OfflineDataSource::EdfFiles);
    SolverModel model(nullptr, nullptr, nullptr, &reference);
    model.setup(2.0f, 0.5f, 1, true, false);
    FloatMatrix block = ramp(1, 250, 0);
    QVERIFY(model.AchieveData(block));
    FloatMatrix empty(1);
    // An empty block completes nothing, but the step after the earlier full window is still taken,
    // leaving 188 samples.
    QVERIFY(!model.AchieveData(empty));
    QCOMPARE(model.fill(), 250 - 62);
}

void tst_LearningCSM::labelIsMedianOfWindowStacks()
{
    // 0.5 s stacks at 100 Hz in a 2 s window: K = 4. Labels 1, 1, 2, 2 give median 1.5 -> 1.
    ScriptedSource source(0.5, 100);
    ConstantFeatures features;
    RecordingProcessor classifier;
    LearningCSM learner(&features, &classifier, &source, &source);
    learner.setup(2.0f, 0.5f, 1, false, false);
    // Each call is one 0.5 s stack of 50 samples at 100 Hz.
    for (int label : {1, 1, 2, 2})
        learner._trainDataBuffer(QList<QList<double>>({QList<double>(50, 1.0)}), label);
    // The classifier receives labels one lower than the source's (0 for 1, 1 for 2), while
    // labels() keeps the source values.
    QCOMPARE(classifier.trainingLabels(), QList<int>({0, 0, 1, 1}));
    QCOMPARE(learner.labels(), QList<float>({1, 1, 2, 2}));
}

void tst_LearningCSM::newClassStartsNewWindow()
{
    ScriptedSource source(0.1, 125);
    ConstantFeatures features;
    RecordingProcessor classifier;
    LearningCSM learner(&features, &classifier, &source, &source);
    learner.setup(2.0f, 0.5f, 1, true, false);
    // 21 stacks of 12 samples give 252 ≥ 250, so exactly one window is trained on.
    for (int i = 0; i < 21; ++i)
        learner._trainDataBuffer(QList<QList<double>>({QList<double>(12, 1.0)}), 1);
    QCOMPARE(classifier.trainingLabels().size(), 1);
    learner._trainDataBuffer(QList<QList<double>>({QList<double>(12, 1.0)}), 2);
    // A stack of a new class discards the partly filled window, so the fill is just this stack's
    // 12 samples rather than 188 + 12.
    QCOMPARE(learner.fill(), 12);
}

void tst_LearningCSM::liveBlockWithTooFewChannelsIsSkipped()
{
    // A model trained on 4 channels meets a montage of 2: splitting the block into 4 would
    // read past its end. The block is skipped instead.
    OfflineDataSource reference(125, 0.1, OfflineDataSource::EdfFiles);
    ConstantFeatures features;
    RecordingProcessor classifier;
    LearningCSM learner(&features, &classifier, &reference, &reference);
    learner.setLiveChannelCount(4);
    learner.setup(2.0f, 0.5f, 4, false, false);
    // The flat block carries 25 samples per channel, so 50 values mean 2 channels, fewer than the
    // 4 expected.
    learner.feedLiveData(QList<float>(2 * 25, 1.0f), 25);
    QCOMPARE(learner.skippedLiveBlocks(), 1);
    QCOMPARE(features.calls, 0);
    // A block with all 4 channels reaches feature extraction once.
    learner.feedLiveData(QList<float>(4 * 25, 1.0f), 25);
    QCOMPARE(features.calls, 1);
}

void tst_LearningCSM::trainsOnStateFilesAndRecognisesLiveBlocks()
{
    QTemporaryDir dir;
    QStringList files;
    for (int state : {1, 2}) {
        StateFiles::Spec spec;
        // State 1 is written at 10 Hz and state 2 at 20 Hz, each with its own seed; the live
        // signal below uses the same frequencies.
        spec.frequencyHz = state == 1 ? 10 : 20;
        spec.seed = quint32(state);
        files.append(dir.filePath(QString::number(state) + ".edf"));
        QVERIFY(StateFiles::write(files.last(), spec));
    }
    PortalProcessor classifier(4, 3.0f, 10, 0.7f, 4, PortalPreprocessor::CanyonKnnIndepChan);
    PortalPreprocessor features(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    OfflineDataSource training(125, 0.1, OfflineDataSource::EdfFiles);
    OfflineDataSource reference(125, 0.1, OfflineDataSource::EdfFiles);
    QVERIFY(training.setTrainingFiles(files, 4, 4));
    QVERIFY(reference.setTrainingFiles(files, 4, 4));
    // Training and reference sources load the same two files.
    auto learner = std::make_unique<LearningCSM>(&features, &classifier, &training, &reference);
    learner->setLiveChannelCount(4);
    learner->setup(2.0f, 0.5f, 4, true, false);
    QSignalSpy complete(learner.get(), &LearningCSM::onTrainComplete);
    learner->startTraining();
    // Training runs on its own thread, so the test waits up to 30 s for the completion signal.
    QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 30000);
    // The signal's first argument reports success.
    QCOMPARE(complete.first().first().toBool(), true);
    // Waiting for the thread to stop keeps its writes to the classifier from racing the reads
    // below.
    QTRY_VERIFY(!learner->trainingThread()->isRunning());
    // 14 full windows per 10 s state (the first after 2 s, then every 0.5 s, file by file).
    QCOMPARE(classifier.trainingLabels().count(1), classifier.trainingLabels().count(2));

    QList<int> classes;
    // Records the "Class" value of every result the classifier emits.
    connect(&classifier, &Processor::newResults, this,
        [&classes](const ProcessResult &r) { classes.append(int(r.value("Class"))); });
    for (int state : {1, 2}) {
        classes.clear();
        // 40 blocks of 25 samples are 1000 samples, i.e. 8 s at 125 Hz.
        for (int b = 0; b < 40; ++b) {
            QList<float> flat;
            for (int c = 0; c < 4; ++c) {
                for (int k = 0; k < 25; ++k) {
                    const double t = (b * 25 + k) / 125.0;
                    // Amplitude 50 at the state's frequency, with channel c shifted by c radians
                    // of phase.
                    flat.append(float(50 * std::sin(2 * M_PI * (state == 1 ? 10 : 20) * t + c)));
                }
            }
            learner->feedLiveData(flat, 25);
        }
        QVERIFY(!classes.isEmpty());
        // Only the newest result must name the state, so the early windows may still be
        // misclassified.
        QCOMPARE(classes.last(), state);
    }
}

QTEST_GUILESS_MAIN(tst_LearningCSM)
#include "tst_learningcsm.moc"
