#pragma once

#include "recognition/matrixoperations.h"

#include <QObject>

class DataSource;
class Preprocessor;
class Processor;
class Resampler;

// A sliding window in front of a feature extractor and a classifier: collects multichannel
// samples until a window of fixed length is full, turns it into features, hands them to the
// classifier, and moves the window on by a fixed step (in place, by rotation). The resampler,
// the feature extractor, the classifier and the reference source are not owned; the reference
// source gives the rate and the shortest window (one stack) at setup.
//
// Not locked: the window belongs to the thread that feeds it (the GUI thread while training,
// the node thread while recognising; never both at once).
class SolverModel : public QObject
{
    Q_OBJECT
public:
    explicit SolverModel(QObject *parent = nullptr);
    SolverModel(Resampler *resampler, Preprocessor *featureExtractor, Processor *classifier,
        DataSource *referenceSource, QObject *parent = nullptr);

    // Window and step in seconds (the window at least one stack of the reference source),
    // channels of the window; waitForFullWindow processes only when the window has just become
    // full, resetAfterProcessing empties it after each processing.
    virtual void setup(float windowSeconds, float stepSeconds, int channelCount,
        bool waitForFullWindow, bool resetAfterProcessing);

    float windowSeconds() const { return m_windowSeconds; }
    int windowSamples() const { return m_windowSamples; }
    int stepSamples() const { return m_stepSamples; }
    int fill() const { return m_fill; }
    int channelCount() const { return m_channelCount; }
    int rate() const { return m_rate; }
    const FloatMatrix &window() const { return m_window; }
    const FloatMatrix &features() const { return m_features; }

signals:
    void ICATrainComplete();
    void PassedThrough();

public slots:
    void PreprocessDataBuffer();
    // Slides the window by the input and, when due, classifies it (PassedThrough after).
    void ProcessDataBuffer(FloatMatrix &input);
    // One step of the window (input: one list per channel); true when the window is full.
    bool AchieveData(FloatMatrix &input);
    void ResetDataBuffer();
    void TrainICA(DataSource *icaSource);
    void ICATrained();

protected:
    const FloatMatrix &windowForFeatures();

    Resampler *m_resampler = nullptr;
    Preprocessor *m_featureExtractor = nullptr;
    Processor *m_classifier = nullptr;
    DataSource *m_referenceSource = nullptr;
    float m_windowSeconds = 0;
    int m_windowSamples = 0;
    int m_stepSamples = 0;
    int m_fill = 0;
    int m_channelCount = 0;
    int m_rate = 0;
    bool m_waitForFullWindow = false;
    bool m_resetAfterProcessing = false;
    FloatMatrix m_window;
    FloatMatrix m_resampledWindow;
    FloatMatrix m_features;
    FloatMatrix m_results;
};

// A solver model that classifies; adds nothing.
class ClassificationSM : public SolverModel
{
    Q_OBJECT
public:
    using SolverModel::SolverModel;
};
