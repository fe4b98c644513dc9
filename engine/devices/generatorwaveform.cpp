#include "engine/devices/generatorwaveform.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// sin(2π f n / rate) with the whole cycles removed before the multiplication by 2π: the argument
// stays in [0, 2π) and keeps full precision at any sample index.
double sineAt(double frequency, qint64 index, double rate)
{
    double cycles = frequency * double(index) / rate;
    cycles -= std::floor(cycles);
    return std::sin(twoPi * cycles);
}

// A float ratio cut to an int without undefined behaviour for huge, infinite or NaN values.
int truncatedOr(double value, int fallback)
{
    if (!std::isfinite(value) || value >= double(std::numeric_limits<int>::max())
        || value <= double(std::numeric_limits<int>::min()))
        return fallback;
    return int(value);
}

QList<QList<float>> emptyChannels(int channelCount, int samples)
{
    QList<QList<float>> block(channelCount);
    for (QList<float> &channel : block)
        channel.reserve(samples);
    return block;
}

struct EcgSegment
{
    double c0, c1, c2, c3, c4, c5;
    double startPercent, endPercent;
};

// P wave, QRS complex, T wave and baseline of one beat, each v(x) = c0 x² + c1 x + c2
// + c3 (1 + sin(c4 x + c5)) over x in [0, 1) across its share of the beat.
constexpr double pi = std::numbers::pi;
constexpr EcgSegment ecgSegments[] = {
    {0, 0, 0, 0.05, 2 * pi, -pi / 2, 0, 15}, // P wave
    {0, -0.1, 0, 0, 0, 0, 20, 25}, // Q
    {0, 1.1, -0.1, 0, 0, 0, 25, 29}, // R rise
    {0, -1.4, 1.0, 0, 0, 0, 29, 33}, // R fall
    {0, 0.4, -0.4, 0, 0, 0, 33, 36}, // S
    {0, 0, 0, 0.1, pi, -pi / 2, 45, 60}, // T rise
    {0, 0, 0, 0.1, pi, pi / 2, 60, 70}, // T fall
    {0, 0, 0, 0, 0, 0, 70, 100}, // baseline
};

} // namespace

QList<QList<float>> GeneratorWaveform::make(
    int type, const Parameters &parameters, int channelCount, int samples)
{
    if (channelCount <= 0 || samples <= 0 || !(parameters.samplingRate > 0)
        || !std::isfinite(parameters.samplingRate))
        return {};
    switch (type) {
    case Sine:
    case DoubleSine:
    case ModulatedSine:
        return makeSine(parameters, channelCount, samples);
    case Saw:
        return makeSaw(parameters, channelCount, samples);
    case Random:
        return makeRandom(parameters, channelCount, samples);
    case Meander:
        return makeMeander(parameters, channelCount, samples);
    case ECG:
        return makeEcg(parameters, channelCount, samples);
    default:
        return {};
    }
}

int GeneratorWaveform::periodSamples(float samplingRate, float frequency)
{
    return qMax(2, truncatedOr(samplingRate / frequency, 2));
}

QList<QList<float>> GeneratorWaveform::makeSine(const Parameters &p, int channelCount, int samples)
{
    QList<QList<float>> block = emptyChannels(channelCount, samples);
    const double rate = p.samplingRate;
    for (int i = 0; i < channelCount; ++i) {
        const float offset = float(i) * p.frequencyIncrement;
        const double frequency = double(offset + p.baseFrequency);
        const double second = double(p.secondFrequency + offset);
        QList<float> &channel = block[i];
        for (int j = 0; j < samples; ++j) {
            const qint64 n = m_sampleIndex + j;
            double s = sineAt(frequency, n, rate);
            if (p.secondFrequency > 0)
                s += sineAt(second, n, rate);
            else if (p.modulationFrequency > 0)
                s *= std::abs(sineAt(p.modulationFrequency, n, rate));
            channel.append(float(s * p.amplitude));
        }
    }
    m_sampleIndex += samples;
    return block;
}

QList<QList<float>> GeneratorWaveform::makeSaw(const Parameters &p, int channelCount, int samples)
{
    if (m_sawPositions.size() != channelCount)
        m_sawPositions = QList<int>(channelCount, 0);
    QList<QList<float>> block = emptyChannels(channelCount, samples);
    for (int i = 0; i < channelCount; ++i) {
        const int period
            = periodSamples(p.samplingRate, float(i) * p.frequencyIncrement + p.baseFrequency);
        // A shorter period after a change of settings would leave the position past its end.
        int position = m_sawPositions.at(i) % period;
        QList<float> &channel = block[i];
        for (int j = 0; j < samples; ++j) {
            channel.append(float(position) * p.amplitude / float(period));
            position = position + 1 < period ? position + 1 : 0;
        }
        m_sawPositions[i] = position;
    }
    return block;
}

QList<QList<float>> GeneratorWaveform::makeRandom(
    const Parameters &p, int channelCount, int samples)
{
    QList<QList<float>> block = emptyChannels(channelCount, samples);
    for (QList<float> &channel : block) {
        for (int j = 0; j < samples; ++j)
            channel.append(randomFloat(-p.amplitude, p.amplitude));
    }
    return block;
}

QList<QList<float>> GeneratorWaveform::makeMeander(
    const Parameters &p, int channelCount, int samples)
{
    if (m_meanderCounters.size() != channelCount) {
        m_meanderCounters = QList<int>(channelCount, 0);
        m_meanderLevels = QList<bool>(channelCount, false);
    }
    QList<QList<float>> block = emptyChannels(channelCount, samples);
    for (int i = 0; i < channelCount; ++i) {
        const int period
            = periodSamples(p.samplingRate, float(i) * p.frequencyIncrement + p.baseFrequency);
        int counter = m_meanderCounters.at(i);
        bool level = m_meanderLevels.at(i);
        QList<float> &channel = block[i];
        for (int j = 0; j < samples; ++j) {
            channel.append(level ? p.amplitude : 0.0f);
            // ">=" rather than "==": after a change to a shorter period the counter may already
            // be past it, and would otherwise never flip the level again.
            if (++counter >= period) {
                counter = 0;
                level = !level;
            }
        }
        m_meanderCounters[i] = counter;
        m_meanderLevels[i] = level;
    }
    return block;
}

QList<float> GeneratorWaveform::ecgTemplate(int length)
{
    QList<float> beat(qMax(0, length), 0.0f);
    for (const EcgSegment &segment : ecgSegments) {
        const int a = int(double(length) * segment.startPercent / 100.0);
        const int b = int(double(length) * segment.endPercent / 100.0);
        if (a == b)
            continue;
        for (int m = 0; m < b - a; ++m) {
            const double x = double(m) / double(b - a);
            const double v = segment.c0 * x * x + segment.c1 * x + segment.c2
                + segment.c3 * (1.0 + std::sin(segment.c4 * x + segment.c5));
            beat[a + m] = float(v);
        }
    }
    return beat;
}

QList<QList<float>> GeneratorWaveform::makeEcg(const Parameters &p, int channelCount, int samples)
{
    const int maxOffset = truncatedOr(p.samplingRate / 10.0f, 0);
    const int step = truncatedOr(float(maxOffset) * p.ecgHrv / 5.0f, 0);
    if (m_ecgPositions.size() != channelCount) {
        m_ecgPositions = QList<int>(channelCount, 0);
        m_ecgShortenings = QList<int>(channelCount, 0);
        m_ecgDirections = QList<bool>(channelCount, true);
        m_ecgTemplates = QList<QList<float>>(channelCount);
    }
    QList<QList<float>> block = emptyChannels(channelCount, samples);
    for (int i = 0; i < channelCount; ++i) {
        const int beatLength = qMax(2,
            truncatedOr(p.samplingRate / (float(i) * p.frequencyIncrement + p.ecgBpm / 60.0f), 2));
        QList<float> &beat = m_ecgTemplates[i];
        if (beat.size() != beatLength)
            beat = ecgTemplate(beatLength);
        int position = m_ecgPositions.at(i);
        int shortening = m_ecgShortenings.at(i);
        bool lengthening = m_ecgDirections.at(i);
        QList<float> &channel = block[i];
        for (int j = 0; j < samples; ++j) {
            // A template rebuilt shorter (new rate or heart rate) can leave the position past its
            // end: start a new beat instead of leaving the sample out, so every channel of the
            // block keeps the same length.
            if (position >= beat.size())
                position = 0;
            channel.append(-p.amplitude * beat.at(position));
            ++position;
            if (position >= beatLength - shortening) {
                position = 0;
                shortening += lengthening ? step : -step;
                if (shortening > maxOffset) {
                    shortening = maxOffset - step;
                    lengthening = !lengthening;
                } else if (shortening < 0) {
                    shortening = step;
                    lengthening = !lengthening;
                }
            }
        }
        m_ecgPositions[i] = position;
        m_ecgShortenings[i] = shortening;
        m_ecgDirections[i] = lengthening;
    }
    return block;
}

float GeneratorWaveform::randomFloat(float low, float high)
{
    // generateDouble: the top 53 bits of a 64-bit draw times 2^-53, in [0, 1).
    const double u = m_random.generateDouble();
    const float value = float(double(low) + (double(high) - double(low)) * u);
    // Rounding to float can reach high for u just below 1; keep the range half-open.
    return value < high ? value : std::nextafter(high, low);
}
