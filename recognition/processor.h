#pragma once

#include "recognition/matrixoperations.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QThread;

// Named results of a classifier ("Class", "rate_0", ...); registered as "ProcessResult".
using ProcessResult = QMap<QString, float>;

// Base of the classifiers: collects labelled training samples, trains on a worker thread and
// publishes its results through newResults. Training samples are added and training started on
// the driver's thread before the worker runs; the trained state is written only by the worker
// and read only after it reported, so nothing is locked.
class Processor : public QObject
{
    Q_OBJECT
public:
    explicit Processor(QObject *parent = nullptr);

    // The worker thread (not owned); the driver moves this object to it and connects its
    // started() to the training slot.
    void setThread(QThread *thread) { m_thread = thread; }
    QThread *workerThread() const { return m_thread; }
    // Hz; kept for derived classes.
    void setSamplingRate(int rate) { m_samplingRate = rate; }
    int samplingRate() const { return m_samplingRate; }

    const QList<int> &trainingLabels() const { return m_labels; }
    const FloatMatrix &trainingSamples() const { return m_samples; }
    ProcessResult lastResult() const { return m_result; }

public slots:
    // Starts the worker thread with the caller's priority (nothing without a thread).
    virtual void train();
    // Whether every class is recognised well enough; base: true.
    virtual bool validate();
    // Appends the first row of features with its label.
    virtual void addTrainingSample(const FloatMatrix &features, int label);
    // in: first row the feature vector; out: emptied, then one row [class] on success.
    // Base: does nothing.
    virtual void process(const FloatMatrix &in, FloatMatrix &out);

signals:
    void newResults(ProcessResult result);

protected:
    ProcessResult m_result;
    int m_samplingRate = 0;
    QThread *m_thread = nullptr;
    QList<int> m_labels;
    FloatMatrix m_samples;
};
