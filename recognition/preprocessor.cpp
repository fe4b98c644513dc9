/*
 * Collects a data source's stacks into a per-channel float buffer and, when the source ends,
 * computes the ICA separating matrix from that buffer. startICACollection wires both steps through
 * queued connections. CollectICABuffer and CalcICA therefore run on this object's thread in
 * arrival order, so endOfData is handled after the stacks queued before it.
 */
#include "recognition/preprocessor.h"

#include "recognition/datasource.h"
#include "recognition/dimreduction.h"

Preprocessor::Preprocessor(QObject *parent)
    : QObject(parent)
{ }

void Preprocessor::startICACollection(DataSource *source)
{
    m_icaBuffer.clear();
    if (!source)
        return;
    connect(
        source, &DataSource::receivedNewStack, this,
        [this](const QList<QList<double>> &stack, int) { CollectICABuffer(stack); },
        Qt::QueuedConnection);
    connect(source, &DataSource::endOfData, this, &Preprocessor::CalcICA, Qt::QueuedConnection);
    source->startSending(false);
}

void Preprocessor::CollectICABuffer(const QList<QList<double>> &stack)
{
    // Rows only grow: a stack with fewer channels leaves the extra rows untouched.
    if (m_icaBuffer.size() < stack.size())
        m_icaBuffer.resize(stack.size());
    for (qsizetype c = 0; c < stack.size(); ++c) {
        QList<float> &row = m_icaBuffer[c];
        row.reserve(row.size() + stack.at(c).size());
        for (double value : stack.at(c))
            row.append(float(value));
    }
}

void Preprocessor::CalcICA()
{
    m_icaMatrix = DimReduction::ComputeICA(m_icaBuffer, -1);
    if (!m_icaMatrix.isEmpty() && m_icaMatrix.size() == m_icaBuffer.size())
        m_icaReady = true;
    m_icaBuffer.clear();
    emit ICACalculated();
}
