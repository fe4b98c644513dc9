#pragma once

#include "signal/abstractfilter.h"

// Windowed-sinc finite-impulse-response filter (order + 1 taps, Blackman window). Offered to
// callers; the system itself does not construct one. Without taps (an unsupported type or
// window, a band-stop of odd order, a negative order or an unusable sampling rate) the output is
// always 0.
class FIRfilter : public AbstractFilter
{
    Q_OBJECT
public:
    enum WindowTypeEnum { Blackman = 0 };
    Q_ENUM(WindowTypeEnum)

    // LowPass uses f1, HighPass f2, BandPass and BandStop f1 to f2; all in Hz.
    FIRfilter(FilterTypeEnum type, WindowTypeEnum window, int order, float samplingRate, float f1,
        float f2, QObject *parent = nullptr);
    ~FIRfilter() override;

    void Reset() override;
    float InternalProcess(float x) override;

    QList<float> weights() const { return m_weights; }
    QList<float> taps() const { return m_taps; }

protected:
    // Computes the unwindowed taps for cut-offs fa, fb (Hz).
    void calcCoefs(FilterTypeEnum type, int order, float fa, float fb, float samplingRate);

private:
    QList<float> m_weights; // windowed taps used for filtering
    QList<float> m_taps; // ideal impulse response
    QList<float> m_delayLine; // oldest first
};
