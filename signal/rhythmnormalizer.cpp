#include "signal/rhythmnormalizer.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The mean of the count values from window on that lie below their mean (upperHalf: at or above
// it), or nothing when none does. Their mean is the single-precision sum of value / count, taken
// in order.
std::optional<float> halfMean(const float *window, int count, bool upperHalf)
{
    float mean = 0;
    for (int i = 0; i < count; ++i)
        mean += window[i] / float(count);
    float sum = 0;
    int taken = 0;
    for (int i = 0; i < count; ++i) {
        if (upperHalf ? window[i] >= mean : window[i] < mean) {
            sum += window[i];
            ++taken;
        }
    }
    if (taken == 0)
        return std::nullopt;
    return sum / float(taken);
}

} // namespace

RhythmNormalizer::RhythmNormalizer(float initialLow, float initialTop, float lowMin, float lowMax,
    int historySizeLow, float topMin, float topMax, int historySizeTop, int historySize,
    int resultSmoothing, bool limitTo100)
{
    init(initialLow, initialTop, lowMin, lowMax, historySizeLow, topMin, topMax, historySizeTop,
        historySize, resultSmoothing, limitTo100);
}

void RhythmNormalizer::init(float initialLow, float initialTop, float lowMin, float lowMax,
    int historySizeLow, float topMin, float topMax, int historySizeTop, int historySize,
    int resultSmoothing, bool limitTo100)
{
    m_lowMin = lowMin;
    m_lowMax = lowMax;
    m_historySizeLow = historySizeLow;
    m_topMin = topMin;
    m_topMax = topMax;
    m_historySizeTop = historySizeTop;
    m_historySize = historySize;
    m_resultSmoothing = quint8(resultSmoothing & 0xFF);
    m_limitTo100 = limitTo100;
    m_low = std::max(initialLow, lowMin);
    m_top = std::max(initialTop, topMin);

    m_values.clear();
    m_lowHistory.clear();
    m_topHistory.clear();
    m_resultHistory.clear();
    m_lastResults.clear();
    m_partialValues.clear();

    // The window starts full of the two initial thresholds, so the first thresholds derived
    // from it lie close to them.
    if (m_historySize > 0) {
        const int pairs = (m_historySize + 1) / 2;
        m_values.reserve(2 * pairs);
        for (int i = 0; i < pairs; ++i) {
            m_values.append(initialLow);
            m_values.append(initialTop);
        }
    }
}

float RhythmNormalizer::addValue(float value, qint64 time)
{
    float x = value;
    // A NaN input would poison the thresholds for the whole window; it counts like any other
    // unusable (negative) input.
    if (!(x >= 0))
        x = 0;
    if (m_limitTo100 && x > 100)
        x = 100;

    m_values.append(x);
    const qsizetype keep = std::max(m_historySize, 0);
    if (m_values.size() > keep)
        m_values.remove(0, m_values.size() - keep);
    const qsizetype n = m_values.size();
    if (n == 0)
        return 0;

    if (m_historySizeLow > 0 && n >= m_historySizeLow) {
        const float *latest = m_values.constData() + (n - m_historySizeLow);
        if (const std::optional<float> lowerHalf = halfMean(latest, m_historySizeLow, false))
            m_low = std::min(m_lowMax, std::max(m_lowMin, *lowerHalf));
    }
    if (m_historySizeTop > 0 && n >= m_historySizeTop) {
        const float *latest = m_values.constData() + (n - m_historySizeTop);
        if (const std::optional<float> upperHalf = halfMean(latest, m_historySizeTop, true))
            m_top = std::min(m_topMax, std::max(m_topMin, *upperHalf));
    }

    // Thresholds that would cross are held apart so the scaling never divides by zero or by a
    // negative width.
    if (m_top <= m_low)
        m_top = m_low + 0.01f;

    float r = (x - m_low) * 100 / (m_top - m_low);
    if (m_limitTo100 && r > 100)
        r = 100;
    if (r < 0)
        r = 0;

    appendCapped(m_lowHistory, m_low);
    appendCapped(m_topHistory, m_top);
    appendCapped(m_resultHistory, r);
    m_lastValue = r;

    if (m_resultSmoothing == 0)
        m_resultSmoothing = 1;
    // Without the limit r may be huge; saturate instead of overflowing the int conversion.
    const int whole
        = r < float(std::numeric_limits<int>::max()) ? int(r) : std::numeric_limits<int>::max();
    m_lastResults.append(whole);
    if (m_lastResults.size() > m_resultSmoothing)
        m_lastResults.remove(0, m_lastResults.size() - m_resultSmoothing);

    qint64 sum = 0;
    for (int v : std::as_const(m_lastResults))
        sum += v;
    m_sample.value = x;
    m_sample.time = time;
    m_sample.low = m_low;
    m_sample.top = m_top;
    m_sample.result = float(sum / m_lastResults.size());
    return m_sample.result;
}

void RhythmNormalizer::addPartialValue(float value)
{
    m_partialValues.append(value);
}

bool RhythmNormalizer::addValueFromPartial(qint64 time)
{
    if (m_partialValues.isEmpty())
        return false;
    float sum = 0;
    for (float v : std::as_const(m_partialValues))
        sum += v;
    const float mean = sum / float(m_partialValues.size());
    m_partialValues.clear();
    addValue(mean, time);
    return true;
}

void RhythmNormalizer::clearPartialValues()
{
    m_partialValues.clear();
}

int RhythmNormalizer::partialValuesCount() const
{
    return int(m_partialValues.size());
}

void RhythmNormalizer::setHistorySize(int size)
{
    m_historySize = std::clamp(size, 1, 100000);
}

void RhythmNormalizer::setHistorySizeLow(int size)
{
    m_historySizeLow = std::clamp(size, 1, 100000);
}

void RhythmNormalizer::setHistorySizeTop(int size)
{
    m_historySizeTop = std::clamp(size, 1, 100000);
}

void RhythmNormalizer::setLimitTo100(bool limit)
{
    m_limitTo100 = limit;
}

void RhythmNormalizer::appendCapped(QList<float> &list, float value)
{
    list.append(value);
    if (list.size() > MaxKeptHistory)
        list.removeFirst();
}
