/*
 * Builds a new filter chain on every call and runs a copy of the samples through each filter in
 * turn, so no filter state carries from one call to the next.
 */
#include "signal/datafiltertool.h"

#include "signal/butterworthfilter.h"
#include "signal/notchfilter.h"

#include <memory>
#include <vector>

QList<float> DataFilterTool::process(
    const QList<float> &data, double samplingRate, float lowPass, float highPass, float bandStop)
{
    const float fs = float(samplingRate);
    std::vector<std::unique_ptr<AbstractFilter>> chain;
    // The chain order is notch, then low-pass, then high-pass; each filter works on the previous
    // one's output.
    if (bandStop > 0)
        chain.push_back(std::make_unique<NotchFilter>(fs, bandStop, 1.0f));
    if (lowPass > 0)
        chain.push_back(
            std::make_unique<ButterworthFilter>(AbstractFilter::LowPass, 4, fs, lowPass, 0.0f));
    if (highPass > 0)
        chain.push_back(
            std::make_unique<ButterworthFilter>(AbstractFilter::HighPass, 4, fs, 0.0f, highPass));
    // The copy is filtered in place; with all three frequencies at 0 the chain is empty and the
    // copy returns unchanged.
    QList<float> result = data;
    for (const auto &filter : chain)
        filter->Process(result.data(), int(result.size()));
    return result;
}
