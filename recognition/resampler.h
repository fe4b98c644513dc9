#pragma once

#include "recognition/matrixoperations.h"

// Windowed-sinc resampling of multichannel windows to targetRate (Hz). The kernel keeps the
// input's cut-off: there is no extra low-pass when the rate goes down. Any thread.
class Resampler
{
public:
    explicit Resampler(int targetRate = 0)
        : targetRate(targetRate)
    { }

    // Each channel of Nin samples becomes Nin * targetRate / sourceRate samples (truncated),
    // each a Hann-windowed sinc sum over 2 * halfWidth input samples. Without a usable rate
    // (sourceRate 0 or targetRate below 1) the channels come back unchanged.
    FloatMatrix resample(const FloatMatrix &channels, unsigned sourceRate, int halfWidth) const;

    int targetRate = 0;
};
