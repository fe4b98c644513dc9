#include "signal/generaldataprovider.h"

namespace {

struct SampleRange
{
    unsigned start;
    int end;
};

SampleRange toSamples(float samplingRate, double from, double to)
{
    const double fs = samplingRate;
    const double start = std::max(0.0, fs * from);
    return {unsigned(start), to > 0 ? int(fs * to) : -1};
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
