/*
 * Base classifier behaviour: registers the result type so it can cross queued signals, starts
 * training by starting the worker thread, and stores training samples.
 */
#include "recognition/processor.h"

#include "recognition/recognitionlog.h"

#include <QMetaType>
#include <QThread>

Processor::Processor(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ProcessResult>("ProcessResult");
}

void Processor::train()
{
    if (!m_thread) {
        qCWarning(lcRecognition) << "Training asked for without a worker thread";
        return;
    }
    m_thread->start(QThread::InheritPriority);
}

bool Processor::validate()
{
    return true;
}

void Processor::addTrainingSample(const FloatMatrix &features, int label)
{
    // Label and sample are appended together, even for empty features, so both lists stay
    // index-aligned.
    m_labels.append(label);
    m_samples.append(features.isEmpty() ? QList<float>() : features.first());
}

void Processor::process(const FloatMatrix &, FloatMatrix &)
{ }
