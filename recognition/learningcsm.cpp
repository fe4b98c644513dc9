/*
 * Links a labelled training source and a live feed to one classifier through the inherited sliding
 * window. Each training stack is converted to floats and its label joins a window of recent
 * labels. Every window that AchieveData reports ready is preprocessed and passed to the classifier
 * with one label. The source's end triggers train, and the classifier's result is relayed as
 * onTrainComplete. Live blocks are split per channel and go through ProcessDataBuffer.
 */
#include "recognition/learningcsm.h"

#include "recognition/datasource.h"
#include "recognition/processor.h"
#include "recognition/recognitionlog.h"
#include "recognition/utilities.h"

#include <QThread>

#include <cmath>

LearningCSM::LearningCSM(QObject *parent)
    : ClassificationSM(parent)
{ }

LearningCSM::LearningCSM(Preprocessor *featureExtractor, Processor *classifier,
    DataSource *trainingSource, DataSource *referenceSource, QObject *parent)
    : ClassificationSM(nullptr, featureExtractor, classifier, referenceSource, parent)
    , m_trainingSource(trainingSource)
{
    m_labels.reserve(16384);
    m_trainingStack.reserve(32);
    m_trainingThread = new QThread(this);
    m_trainingThread->setObjectName(QStringLiteral("Training"));
    // A classifier without the training slot (a plain Processor) only collects samples.
    if (m_classifier && m_classifier->metaObject()->indexOfSlot("runSlot()") >= 0) {
        // From here runSlot and training run on the training thread, not on this object's thread.
        m_classifier->moveToThread(m_trainingThread);
        m_classifier->setThread(m_trainingThread);
        // By signature text: the training slot and the two signals belong to the concrete
        // classifier, not to Processor.
        connect(m_trainingThread, SIGNAL(started()), m_classifier, SLOT(runSlot()),
            Qt::QueuedConnection);
        // Queued connections deliver each signal through the receiver's event loop, so the result
        // reaches _takeTrainResult on this object's thread.
        connect(m_classifier, SIGNAL(finishThread()), m_trainingThread, SLOT(quit()),
            Qt::QueuedConnection);
        connect(m_classifier, SIGNAL(getTrainProcessResult(bool)), this,
            SLOT(_takeTrainResult(bool)), Qt::QueuedConnection);
    }
    if (m_trainingSource) {
        connect(m_trainingSource, &DataSource::receivedNewStack, this,
            &LearningCSM::_trainDataBuffer, Qt::QueuedConnection);
        connect(m_trainingSource, &DataSource::endOfData, this, &LearningCSM::_validate,
            Qt::QueuedConnection);
    }
}

LearningCSM::~LearningCSM()
{
    if (m_trainingThread && m_trainingThread->isRunning()) {
        m_trainingThread->quit();
        m_trainingThread->wait();
    }
}

void LearningCSM::setup(float windowSeconds, float stepSeconds, int channelCount,
    bool waitForFullWindow, bool resetAfterProcessing)
{
    SolverModel::setup(
        windowSeconds, stepSeconds, channelCount, waitForFullWindow, resetAfterProcessing);
    // The label window is rebuilt at the right length by the next training stack.
    m_labels.clear();
}

void LearningCSM::startTraining()
{
    if (m_trainingSource)
        m_trainingSource->startSending(false);
}

void LearningCSM::_trainDataBuffer(QList<QList<double>> input, int labelInput)
{
    const qsizetype n = input.isEmpty() ? 0 : input.first().size();
    if (n == 0 || m_rate <= 0)
        return;
    // Number of stacks per window: rate 250 Hz and 25 samples per stack give 0.1 s per stack, so a
    // 2 s window holds 20 labels.
    const int perWindow
        = std::max(1, int(std::trunc(m_windowSeconds / (float(n) / float(m_rate)))));
    // A shorter window is refilled with zeros; a longer one is kept as it is.
    if (m_labels.size() < perWindow)
        m_labels = QList<float>(perWindow, 0.0f);
    // A new class starts a new window: no training window mixes two states.
    if (m_labels.last() != float(labelInput) && m_trainingSource
        && m_trainingSource->labelMode() == 1)
        ResetDataBuffer();
    // Oldest label out, newest in, so the list keeps exactly perWindow labels in time order.
    m_labels.removeFirst();
    m_labels.append(float(labelInput));
    // The median of a copy: the window of labels keeps its time order.
    QList<float> sorted = m_labels;
    const int label = int(utilities::median(sorted));

    m_trainingStack.resize(input.size());
    for (qsizetype c = 0; c < input.size(); ++c) {
        QList<float> &channel = m_trainingStack[c];
        channel.resize(input.at(c).size());
        for (qsizetype i = 0; i < channel.size(); ++i)
            channel[i] = float(input.at(c).at(i));
    }
    // Only with m_waitForFullWindow does a window that is not yet full produce no sample;
    // otherwise every stack yields one.
    const bool full = AchieveData(m_trainingStack);
    if (full || !m_waitForFullWindow) {
        PreprocessDataBuffer();
        // The window's features are stored under the median label of the stacks it spans.
        if (m_classifier)
            m_classifier->addTrainingSample(m_features, label);
        if (m_resetAfterProcessing)
            ResetDataBuffer();
    }
}

void LearningCSM::_validate()
{
    if (m_classifier)
        m_classifier->train();
}

void LearningCSM::_takeTrainResult(bool result)
{
    emit onTrainComplete(result);
}

void LearningCSM::feedLiveData(const QList<float> &flat, int samplesPerChannel)
{
    if (m_liveChannelCount <= 0 || samplesPerChannel <= 0)
        return;
    // Only the first short block is logged; later ones are only counted. Values beyond channel
    // count x samplesPerChannel are ignored.
    if (flat.size() < qsizetype(m_liveChannelCount) * samplesPerChannel) {
        if (m_skippedLiveBlocks++ == 0) {
            qCWarning(lcRecognition)
                << "Live block of" << flat.size() / samplesPerChannel
                << "channels for a model trained on" << m_liveChannelCount << "- not recognised";
        }
        return;
    }
    m_liveWindowInput.resize(m_liveChannelCount);
    for (int c = 0; c < m_liveChannelCount; ++c) {
        QList<float> &channel = m_liveWindowInput[c];
        channel.resize(samplesPerChannel);
        // Channel c occupies values [c * samplesPerChannel, (c + 1) * samplesPerChannel); with 256
        // samples, channel 2 starts at 512.
        std::copy_n(
            flat.cbegin() + qsizetype(c) * samplesPerChannel, samplesPerChannel, channel.begin());
    }
    ProcessDataBuffer(m_liveWindowInput);
}
