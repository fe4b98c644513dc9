#pragma once

#include "signal/signaltypes.h"

#include <QList>

// Turns a stream of raw index values (one per processed block) into a score from 0 to 100 that
// adapts to the person: a low threshold follows the mean of the lower half of a long window of
// recent inputs, a top threshold the mean of the upper half of a short one, and every new value
// is placed between them and averaged over the last few results.
// Plain value class without locks: one thread at a time (the engine's node thread).
class RhythmNormalizer
{
public:
    // The histories of thresholds and results keep at most this many latest entries, so that a
    // normaliser running for days does not grow without bound.
    static constexpr int MaxKeptHistory = 100000;

    RhythmNormalizer(float initialLow = 0, float initialTop = 100, float lowMin = 0,
        float lowMax = 100, int historySizeLow = 1000, float topMin = 0, float topMax = 100,
        int historySizeTop = 10, int historySize = 1000, int resultSmoothing = 16,
        bool limitTo100 = true);

    // Restarts with new parameters (stored as given): the input window is refilled with the two
    // initial thresholds, alternately, and every history is emptied.
    void init(float initialLow = 0, float initialTop = 100, float lowMin = 0, float lowMax = 100,
        int historySizeLow = 1000, float topMin = 0, float topMax = 100, int historySizeTop = 10,
        int historySize = 1000, int resultSmoothing = 16, bool limitTo100 = true);

    // Adds one input value (time in ms since the epoch); returns the smoothed result 0..100
    // (above 100 possible without the limit), also kept as the current sample. Negative inputs
    // count as 0. With a history size of 0 it returns 0 and changes nothing.
    float addValue(float value, qint64 time);

    // Partial values of one block (one per contributing channel); their mean becomes the
    // block's input value.
    void addPartialValue(float value);
    // False when no partial value is collected; otherwise adds their mean, empties them, true.
    bool addValueFromPartial(qint64 time);
    void clearPartialValues();
    int partialValuesCount() const;

    RhythmNormSample currentSample() const { return m_sample; }
    // Mutable access for the engine, which stamps the time and zeroes the result while no
    // channel contributes.
    RhythmNormSample &currentSampleRef() { return m_sample; }

    float getLow() const { return m_low; }
    float getTop() const { return m_top; }
    float getLastValue() const { return m_lastValue; } // latest unsmoothed result
    int getHistorySize() const { return m_historySize; }
    int getHistorySizeLow() const { return m_historySizeLow; }
    int getHistorySizeTop() const { return m_historySizeTop; }
    bool isLimitedTo100() const { return m_limitTo100; }
    QList<float> getHistoryOfLow() const { return m_lowHistory; }
    QList<float> getHistoryOfTop() const { return m_topHistory; }
    QList<float> getHistoryOfValues() const { return m_resultHistory; }

    // Clamped to [1, 100000]; the collected values are left as they are.
    void setHistorySize(int size);
    void setHistorySizeLow(int size);
    void setHistorySizeTop(int size);
    void setLimitTo100(bool limit);

private:
    static void appendCapped(QList<float> &list, float value);

    RhythmNormSample m_sample;
    QList<float> m_values; // latest inputs, oldest first
    QList<float> m_lowHistory;
    QList<float> m_topHistory;
    QList<float> m_resultHistory;
    int m_historySize = 1000;
    int m_historySizeLow = 1000;
    int m_historySizeTop = 10;
    bool m_limitTo100 = true;
    float m_lastValue = 0;
    quint8 m_resultSmoothing = 16; // the low 8 bits of the argument
    QList<int> m_lastResults;
    float m_low = 0;
    float m_top = 100;
    float m_lowMin = 0;
    float m_lowMax = 100;
    float m_topMin = 0;
    float m_topMax = 100;
    QList<float> m_partialValues;
};
