/*
 * Builds a windowed-sinc FIR filter and runs samples through it. The constructor picks the
 * cut-offs for the filter type. calcCoefs fills m_taps with the ideal impulse response, and the
 * Blackman window scales those taps into m_weights. InternalProcess convolves each new sample with
 * m_weights over a delay line of the same length. A non-finite weight empties all three lists, and
 * an empty delay line makes the output 0.
 */
#include "signal/firfilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

FIRfilter::FIRfilter(FilterTypeEnum type, WindowTypeEnum window, int order, float samplingRate,
    float f1, float f2, QObject *parent)
    : AbstractFilter(FIR, QStringLiteral("FIRFilter"), parent)
{
    switch (type) {
    case LowPass:
        calcCoefs(type, order, f1, f1, samplingRate);
        break;
    case HighPass:
        // Both cut-offs get f2 because the odd-length high-pass reads nu1 for its centre tap and
        // omega2 for the others; one value keeps them consistent.
        calcCoefs(type, order, f2, f2, samplingRate);
        break;
    case BandPass:
    case BandStop:
        calcCoefs(type, order, f1, f2, samplingRate);
        break;
    }

    const qsizetype length = m_taps.size();
    // Weights start at zero, so a window other than Blackman leaves every weight 0 and the output
    // 0.
    m_weights.resize(length, 0.0f);
    if (window == Blackman) {
        for (qsizetype i = 0; i < length; ++i) {
            // One tap has no window to speak of: its weight is the tap itself (the Blackman
            // formula would divide 0 by 0 there).
            double w = 1.0;
            if (length > 1) {
                // Example with 5 taps: the end taps get 0.42 - 0.5 + 0.08 = 0, and the centre (i =
                // 2, phase pi) gets 0.42 + 0.5 + 0.08 = 1.
                const double phase = 2 * std::numbers::pi * double(i) / double(length - 1);
                w = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
            }
            m_weights[i] = float(w * double(m_taps.at(i)));
        }
    }
    const bool finite = std::all_of(
        m_weights.cbegin(), m_weights.cend(), [](float v) { return std::isfinite(v); });
    if (!finite) {
        m_taps.clear();
        m_weights.clear();
    }
    m_delayLine.resize(m_weights.size(), 0.0f);
}

FIRfilter::~FIRfilter() = default;

void FIRfilter::calcCoefs(FilterTypeEnum type, int order, float fa, float fb, float samplingRate)
{
    m_taps.clear();
    const int length = order + 1;
    // The negated comparison also rejects a NaN sampling rate; an order below 0 leaves no taps.
    if (length <= 0 || !(samplingRate > 0) || !std::isfinite(samplingRate))
        return;
    m_taps.resize(length, 0.0f);
    const float nu1 = fa / samplingRate;
    const float nu2 = fb / samplingRate;
    const float pi = std::numbers::pi_v<float>;
    const float omega1 = 2 * pi * nu1;
    const float omega2 = 2 * pi * nu2;

    if (length % 2 == 1) {
        const int m = length / 2;
        float centre = 0;
        switch (type) {
        case LowPass:
            // The limit of sin(i omega)/(i pi) at i = 0. Example: 250 Hz at a rate of 1000 Hz
            // gives nu1 0.25, a centre of 0.5, and neighbours of 1/pi, about 0.318.
            centre = 2 * nu1;
            break;
        case HighPass:
            // A high-pass is a unit impulse minus a low-pass, hence 1 minus the low-pass centre
            // and the negated sines below.
            centre = 1 - 2 * nu1;
            break;
        case BandPass:
            centre = 2 * (nu2 - nu1);
            break;
        case BandStop:
            centre = 1 - 2 * (nu2 - nu1);
            break;
        }
        m_taps[m] = centre;
        for (int i = 1; i <= m; ++i) {
            const float ipi = float(i) * pi;
            float value = 0;
            switch (type) {
            case LowPass:
                value = std::sin(float(i) * omega1) / ipi;
                break;
            case HighPass:
                value = -std::sin(float(i) * omega2) / ipi;
                break;
            case BandPass:
                value = (std::sin(float(i) * omega2) - std::sin(float(i) * omega1)) / ipi;
                break;
            case BandStop:
                value = (std::sin(float(i) * omega1) - std::sin(float(i) * omega2)) / ipi;
                break;
            }
            m_taps[m - i] = value;
            m_taps[m + i] = value;
        }
        return;
    }

    // Even length: the centre lies between two taps (t = i - 0.5). A band-stop cannot be made
    // this way; its taps stay zero.
    if (type == BandStop)
        return;
    // Example: order 5 gives 6 taps and half 3; t = 0.5, 1.5 and 2.5 fill the pairs 2 and 3, 1 and
    // 4, 0 and 5.
    const int half = length / 2;
    for (int i = 1; i <= half; ++i) {
        const double t = double(i) - 0.5;
        const double tpi = t * std::numbers::pi;
        double value = 0;
        switch (type) {
        case LowPass:
            value = std::sin(double(omega1) * t) / tpi;
            break;
        case HighPass:
            value = (std::sin(std::numbers::pi * t) - std::sin(double(omega2) * t)) / tpi;
            break;
        case BandPass:
            value = (std::sin(double(omega2) * t) - std::sin(double(omega1) * t)) / tpi;
            break;
        case BandStop:
            break;
        }
        m_taps[half - i] = float(value);
        m_taps[half - 1 + i] = float(value);
    }
}

void FIRfilter::Reset()
{
    m_delayLine.fill(0.0f);
}

float FIRfilter::InternalProcess(float x)
{
    const qsizetype length = m_delayLine.size();
    if (length == 0)
        return 0;
    float *line = m_delayLine.data();
    // Shifts every sample one place toward the front and drops the oldest. The taps and window are
    // symmetric, so pairing weight 0 with the oldest sample gives the usual convolution.
    std::move(line + 1, line + length, line);
    line[length - 1] = x;
    const float *weights = m_weights.constData();
    float y = 0;
    for (qsizetype i = 0; i < length; ++i)
        y += weights[i] * line[i];
    return y;
}
