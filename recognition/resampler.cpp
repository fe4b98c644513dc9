/*
 * Resamples each channel on its own with a Hann-windowed sinc kernel. The kernel is centred on a
 * fractional input position t that advances by in / out per output sample.
 */
#include "recognition/resampler.h"

#include <cmath>
#include <numbers>

FloatMatrix Resampler::resample(
    const FloatMatrix &channels, unsigned sourceRate, int halfWidth) const
{
    if (sourceRate == 0 || targetRate < 1)
        return channels;
    FloatMatrix result;
    result.reserve(channels.size());
    for (const QList<float> &x : channels) {
        const qint64 in = x.size();
        // Example: 500 samples taken from 250 Hz to 128 Hz give 500 * 128 / 250 = 256 outputs and
        // a step of 1.953125 input samples.
        const qint64 out = in * targetRate / qint64(sourceRate);
        const double step = out > 0 ? double(in) / double(out) : 0;
        QList<float> y(out);
        double t = 0;
        for (qint64 j = 0; j < out; ++j) {
            double sum = 0;
            for (int k = -halfWidth; k < halfWidth; ++k) {
                const qint64 f = qint64(std::round(k + t));
                // Taps outside the channel are skipped, so outputs near either end sum fewer than
                // 2 * halfWidth samples.
                if (f < 0 || f >= in)
                    continue;
                const double offset = double(f) - t;
                const double window
                    = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (offset / (2 * halfWidth) + 0.5));
                const double u = std::numbers::pi * offset;
                const double sinc = std::abs(u) < 1e-14 ? 1.0 : std::sin(u) / u;
                sum += window * sinc * double(x.at(f));
            }
            y[j] = float(sum);
            t += step;
        }
        result.append(y);
    }
    return result;
}
