#include "signal/generaldataprovider.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct SampleRange
{
    unsigned start;
    int end;
};

// fs * seconds as a sample number within [0, upper]; not-a-number counts as 0. The times come
// from callers such as API requests: out of range they are clamped, never converted overflowing.
double samplesAt(double fs, double seconds, double upper)
{
    const double samples = fs * seconds;
    return std::isnan(samples) ? 0.0 : std::clamp(samples, 0.0, upper);
}

SampleRange toSamples(float samplingRate, double from, double to)
{
    const unsigned start
        = unsigned(samplesAt(samplingRate, from, double(std::numeric_limits<unsigned>::max())));
    const int end
        = to > 0 ? int(samplesAt(samplingRate, to, double(std::numeric_limits<int>::max()))) : -1;
    return {start, end};
}

} // namespace

QList<float> GeneralDataProvider::getSingleChannelDataSeconds(
    unsigned channel, double from, double to)
{
    const SampleRange range = toSamples(getSamplingRate(), from, to);
    return getSingleChannelDataSamples(channel, range.start, range.end);
}

QList<QList<float>> GeneralDataProvider::getDataSeconds(double from, double to)
{
    const SampleRange range = toSamples(getSamplingRate(), from, to);
    return getDataSamples(range.start, range.end);
}

QList<QList<float>> GeneralDataProvider::getDataSamples(unsigned start, int end)
{
    QList<QList<float>> data;
    const int channels = getChannelCount();
    for (int channel = 0; channel < channels; ++channel)
        data.append(getSingleChannelDataSamples(unsigned(channel), start, end));
    return data;
}
