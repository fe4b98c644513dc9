#pragma once

#include "recognition/matrixoperations.h"

#include <QList>
#include <QObject>

class DataSource;

// Base of the feature extractors: turns a window of multichannel samples into one row of
// features, and keeps an optional ICA stage (a buffer of collected signals and the separating
// matrix FastICA computes from it). process runs on the thread of the solver model that calls
// it (the node thread while recognising); the ICA slots run on this object's thread. No locks.
class Preprocessor : public QObject
{
    Q_OBJECT
public:
    explicit Preprocessor(QObject *parent = nullptr);

    // Hz; 0 until set.
    void setSamplingRate(int rate) { m_samplingRate = rate; }
    int samplingRate() const { return m_samplingRate; }

    // window: one list per channel, all of equal length. Returns one row of features (an empty
    // row for an empty window). Never throws.
    virtual FloatMatrix process(const FloatMatrix &window) = 0;

    // Empties the ICA buffer, collects the source's stacks into it (queued) and computes the
    // separating matrix when the source ends; starts the source as fast as it can send. The
    // source is not owned.
    void startICACollection(DataSource *source);

    bool icaReady() const { return m_icaReady; }
    FloatMatrix icaMatrix() const { return m_icaMatrix; }
    FloatMatrix icaBuffer() const { return m_icaBuffer; }

signals:
    void ICACalculated();

public slots:
    // Appends every channel of the stack (double precision, stored as float) to the matching
    // buffer row, adding rows as needed.
    void CollectICABuffer(const QList<QList<double>> &stack);
    // icaMatrix = FastICA separating matrix of the buffer (empty when it fails); icaReady is
    // set when it has one row per buffered channel; the buffer is emptied; ICACalculated.
    void CalcICA();

protected:
    int m_samplingRate = 0;
    bool m_icaReady = false;
    FloatMatrix m_icaMatrix;
    FloatMatrix m_icaBuffer;
};
