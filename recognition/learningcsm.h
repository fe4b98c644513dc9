#pragma once

#include "recognition/solvermodel.h"

#include <QList>

class QThread;

// Training and live recognition of one classifier. Training (GUI thread): the training source's
// labelled stacks slide the window; every full window becomes one labelled training sample of
// the classifier; when the source ends, the classifier trains on the training thread (a child
// of this object, started by Processor::train) and the outcome comes back as onTrainComplete.
// Recognition (node thread): feedLiveData splits a flat block into the live channels and slides
// the same window; each full window is classified and the classifier emits newResults.
//
// The feature extractor, the classifier and both sources are not owned. The classifier is
// moved to the training thread. Destruction waits for a running training thread; the
// recogniser keeps such an object alive until its training has reported, so that wait is short.
class LearningCSM : public ClassificationSM
{
    Q_OBJECT
public:
    explicit LearningCSM(QObject *parent = nullptr);
    LearningCSM(Preprocessor *featureExtractor, Processor *classifier, DataSource *trainingSource,
        DataSource *referenceSource, QObject *parent = nullptr);
    ~LearningCSM() override;

    void setup(float windowSeconds, float stepSeconds, int channelCount, bool waitForFullWindow,
        bool resetAfterProcessing) override;

    void setLiveChannelCount(int count) { m_liveChannelCount = count; }
    int liveChannelCount() const { return m_liveChannelCount; }
    // The training source sends its stacks as fast as it can.
    void startTraining();
    // Node thread: flat holds live channel count x samplesPerChannel values, channel after
    // channel. A block with fewer values (a montage with fewer channels than the training
    // files) is skipped and counted: its channels cannot be matched with the trained ones.
    void feedLiveData(const QList<float> &flat, int samplesPerChannel);
    int skippedLiveBlocks() const { return m_skippedLiveBlocks; }

    QThread *trainingThread() const { return m_trainingThread; }
    const QList<float> &labels() const { return m_labels; }

signals:
    void onTrainComplete(bool trained);

public slots:
    void _validate();
    void _takeTrainResult(bool result);
    void _trainDataBuffer(QList<QList<double>> input, int labelInput);

private:
    int m_liveChannelCount = 0;
    QList<float> m_labels;
    FloatMatrix m_trainingStack;
    FloatMatrix m_liveWindowInput;
    QThread *m_trainingThread = nullptr;
    DataSource *m_trainingSource = nullptr;
    int m_skippedLiveBlocks = 0;
};
