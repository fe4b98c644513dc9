#pragma once

#include "signal/abstractfilter.h"
#include "signal/iirfilter.h"

#include <cmath>
#include <memory>

// Two-pole band-reject (notch) filter on an IIRFilter: unit gain far from the centre, zero gain
// at the centre. A centre at a multiple of the sampling rate (0 Hz included), a bandwidth that
// puts the poles on or outside the unit circle, or any non-finite coefficient leaves the filter
// out: it then passes samples unchanged (isReady() is false).
class NotchFilter : public AbstractFilter
{
    Q_OBJECT
public:
    // All in Hz. The engine and the offline tools pass a bandwidth of 1 Hz.
    NotchFilter(float samplingRate, float centre, float bandwidth, QObject *parent = nullptr);
    ~NotchFilter() override;

    void Reset() override;
    float InternalProcess(float x) override;

    bool isReady() const { return m_ready; }

    // The lowest centre (Hz) at which the notch of the engine's 1 Hz bandwidth is a notch. Its
    // zeros are scaled for unit gain at 0 Hz; with the centre close to 0 Hz against the width,
    // the gain above the centre rises over 1, highest at half the sampling rate: x1.06
    // (0.5 dB) at 2 Hz for every rate from 100 Hz up, x1.23 at 1 Hz, about 1 + 0.23 / centre^2
    // below (x2.3e7 at 0.0001 Hz). 2 Hz is the lowest tenth of a Hz whose gain stays within
    // 0.5 dB of 1 over the whole band.
    static constexpr float LowestCentreHz = 2.0f;
    // True for 0 (no notch) and for a finite centre of at least LowestCentreHz; the engine, its
    // commands and its settings refuse the others.
    static bool isAcceptedCentre(float centre)
    {
        return centre == 0.0f || (std::isfinite(centre) && centre >= LowestCentreHz);
    }

    // The band-reject coefficients (three each, a[0] = 1, double precision) this filter runs;
    // false when the design is left out (said once on the debug output). Multi-channel filter
    // banks run exactly these.
    static bool bandStopCoefficients(
        float samplingRate, float centre, float bandwidth, double *b, double *a);

protected:
    // Writes three coefficients into b and a (each resized to three values) for BandPass and
    // BandStop; other types leave the lists unchanged. Computed in double precision.
    static void Calculate(QList<float> *b, QList<float> *a, FilterTypeEnum type, float samplingRate,
        float centre, float bandwidth);

    void processBlock(float *data, int count) override;

private:
    // The coefficients of Calculate in double precision, three each; the filter runs on these.
    static void coefficients(double *b, double *a, FilterTypeEnum type, double samplingRate,
        double centre, double bandwidth);

    std::unique_ptr<IIRFilter> m_filter;
    FilterTypeEnum m_type = BandStop;
    bool m_ready = false;
};
