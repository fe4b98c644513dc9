/*
 * Runs the sliding window: setup turns seconds into sample counts at the reference source's rate,
 * and AchieveData slides and fills the window in place. ProcessDataBuffer decides whether the
 * window goes on to feature extraction and classification. Features are taken from the window
 * itself or from a resampled copy. ICA training is delegated to the feature extractor, and its
 * completion is passed on as ICATrainComplete.
 */
#include "recognition/solvermodel.h"

#include "recognition/datasource.h"
#include "recognition/preprocessor.h"
#include "recognition/processor.h"
#include "recognition/resampler.h"

#include <algorithm>
#include <cmath>

SolverModel::SolverModel(QObject *parent)
    : QObject(parent)
{ }

SolverModel::SolverModel(Resampler *resampler, Preprocessor *featureExtractor,
    Processor *classifier, DataSource *referenceSource, QObject *parent)
    : QObject(parent)
    , m_resampler(resampler)
    , m_featureExtractor(featureExtractor)
    , m_classifier(classifier)
    , m_referenceSource(referenceSource)
{ }

void SolverModel::setup(float windowSeconds, float stepSeconds, int channelCount,
    bool waitForFullWindow, bool resetAfterProcessing)
{
    m_windowSeconds = windowSeconds;
    if (m_referenceSource && m_referenceSource->stackSeconds() > m_windowSeconds)
        m_windowSeconds = float(m_referenceSource->stackSeconds());
    m_waitForFullWindow = waitForFullWindow;
    m_resetAfterProcessing = resetAfterProcessing;
    m_rate = m_referenceSource ? m_referenceSource->rate() : 0;
    m_fill = 0;
    m_channelCount = std::max(0, channelCount);
    // Example: 250 Hz with a 2 s window and a 0.5 s step gives 500 and 125 samples; a 4 s
    // reference stack would raise the window to 1000.
    m_windowSamples = int(std::trunc(float(m_rate) * m_windowSeconds));
    m_stepSamples = int(std::trunc(float(m_rate) * stepSeconds));
    m_window = FloatMatrix(m_channelCount, QList<float>(m_windowSamples, 0.0f));
    if (m_featureExtractor)
        m_featureExtractor->setSamplingRate(m_rate);
    if (m_classifier)
        m_classifier->setSamplingRate(m_rate);
}

bool SolverModel::AchieveData(FloatMatrix &input)
{
    const qsizetype channels = std::min(input.size(), m_window.size());
    // A window left full by the previous call first slides by one step: the oldest step samples
    // rotate to the end and are overwritten as new input arrives.
    if (m_windowSamples > 0 && m_fill >= m_windowSamples) {
        m_fill -= m_stepSamples;
        for (qsizetype c = 0; c < channels; ++c) {
            QList<float> &w = m_window[c];
            std::rotate(
                w.begin(), w.begin() + std::min<qsizetype>(m_stepSamples, w.size()), w.end());
        }
    }
    const qsizetype n = input.isEmpty() ? 0 : input.first().size();
    if (n == 0 || m_windowSamples <= 0)
        return false;
    const qsizetype total = m_fill + n;
    bool full = false;
    qsizetype overflow = 0;
    if (total >= m_windowSamples) {
        overflow = total - m_windowSamples;
        full = true;
    }
    // Input longer than the window contributes only its first windowSamples values.
    const qsizetype m = std::min<qsizetype>(n, m_windowSamples);
    for (qsizetype c = 0; c < channels; ++c) {
        QList<float> &w = m_window[c];
        const QList<float> &in = input.at(c);
        // A channel shorter than the first gives what it has; the rest keeps its old values.
        const qsizetype count = std::min(m, in.size());
        if (!full) {
            std::copy_n(in.cbegin(), count, w.begin() + m_fill);
        } else {
            // When full, the window rotates left by the overflow and the input lands in its last m
            // places; e.g. fill 375 plus 250 new samples in a 500-sample window rotates by 125.
            if (n <= m_windowSamples)
                std::rotate(w.begin(), w.begin() + overflow, w.end());
            std::copy_n(in.cbegin(), count, w.end() - m);
        }
    }
    if (full)
        m_fill = m_windowSamples;
    else
        m_fill += int(m);
    return full;
}

const FloatMatrix &SolverModel::windowForFeatures()
{
    if (m_resampler && m_resampler->targetRate != m_rate) {
        // Ten gives a 20-tap kernel; the copy is kept in a member so the returned reference stays
        // valid.
        m_resampledWindow = m_resampler->resample(m_window, unsigned(m_rate), 10);
        return m_resampledWindow;
    }
    return m_window;
}

void SolverModel::PreprocessDataBuffer()
{
    if (m_featureExtractor)
        m_features = m_featureExtractor->process(windowForFeatures());
}

void SolverModel::ProcessDataBuffer(FloatMatrix &input)
{
    const bool full = AchieveData(input);
    if (!full && m_waitForFullWindow)
        return;
    PreprocessDataBuffer();
    if (m_classifier)
        m_classifier->process(m_features, m_results);
    emit PassedThrough();
    // Zeroing after classification makes the next call start filling from position 0.
    if (m_resetAfterProcessing)
        ResetDataBuffer();
}

void SolverModel::ResetDataBuffer()
{
    m_fill = 0;
    for (QList<float> &channel : m_window)
        std::fill(channel.begin(), channel.end(), 0.0f);
}

void SolverModel::TrainICA(DataSource *icaSource)
{
    if (!m_featureExtractor)
        return;
    m_featureExtractor->startICACollection(icaSource);
    connect(m_featureExtractor, &Preprocessor::ICACalculated, this, &SolverModel::ICATrained,
        Qt::QueuedConnection);
}

void SolverModel::ICATrained()
{
    emit ICATrainComplete();
}
