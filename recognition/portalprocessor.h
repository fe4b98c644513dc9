#pragma once

#include "recognition/processor.h"

#include <QList>

#include <atomic>
#include <optional>

// The classifier of the mental-state recogniser. Training (runSlot, on the worker thread):
// standardise the feature vectors, reduce each feature group (one per channel with
// CanyonKnnIndepChan) by PCA, join the groups, reduce by FLD and keep the projected training
// samples; then check itself on its training samples, each classified by the others (leave one
// out), and accept only when every class reaches minRate. Recognition (process, on the
// driver's thread, the node thread while recognising) projects a vector the same way and lets
// its k nearest training samples vote.
//
// Failures: runSlot catches every exception of the numeric kernels and reports a failed
// training; process never throws: a vector it cannot classify (before a successful training,
// of another length than the training vectors, or without any usable neighbour) gives no
// result and no newResults.
class PortalProcessor : public Processor
{
    Q_OBJECT
public:
    // mode: a PortalPreprocessor::PortalMode; CanyonKnnIndepChan makes one group per channel.
    PortalProcessor(int pcaDimensions, float spreadFactor, int k, float minRate, int channels,
        int mode, QObject *parent = nullptr);

    bool validate() override;
    void process(const FloatMatrix &in, FloatMatrix &out) override;

    // The class of a vector already projected into FLD space; empty when no training row can
    // vote. skipRow leaves one training row out.
    std::optional<int> classify(const QList<float> &projected, qsizetype skipRow = -1) const;

    int groupCount() const { return m_groupCount; }
    float spreadFactor() const { return m_spreadFactor; }
    bool isRunning() const { return m_running; }
    // True once a training has run to its end (any thread). Reading it orders everything the
    // training wrote before whatever the caller does next, so a model trained on the worker
    // is read or freed by another thread only after it (in a way ThreadSanitizer sees too).
    bool trainingEnded() const { return m_trainingEnded.load(std::memory_order_acquire); }
    // Why the last training failed, for the user; empty while it runs and after a success.
    // Any thread, once trainingEnded() is true.
    QString failureReason() const;
    const QList<int> &classes() const { return m_classes; }
    const FloatMatrix &fldMatrix() const { return m_fldMatrix; }
    const FloatMatrix &trainProjected() const { return m_trainProjected; }

signals:
    void finishThread();
    void runningChanged(bool running);
    void getTrainProcessResult(bool result);

public slots:
    // The training; ends with exactly one getTrainProcessResult(outcome) and one finishThread.
    void runSlot();
    void runningThread(bool running);

private:
    bool trainModel();
    void checkSamples();
    // Standardised vector -> joined PCA projections of its groups (empty on a length mismatch).
    QList<float> projectGroups(const QList<float> &standardised) const;

    int m_pcaDimensions = 0;
    float m_spreadFactor = 0;
    int m_k = 0;
    float m_minRate = 0;
    int m_channels = 0;
    int m_groupCount = 1;
    bool m_running = false;
    QList<float> m_means;
    QList<float> m_stds;
    QList<FloatMatrix> m_pcaMatrices;
    FloatMatrix m_fldMatrix;
    QList<int> m_classes;
    FloatMatrix m_trainProjected;
    // Trained feature vector length; 0 until a training succeeded.
    qsizetype m_featureLength = 0;
    // What recognition reads: the trained length, published at the end of a training.
    std::atomic<qsizetype> m_publishedLength {0};
    std::atomic<bool> m_trainingEnded {false};
    // Written by the training before m_trainingEnded is set.
    QString m_failure;
};
