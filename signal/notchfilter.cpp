/*
 * Designs a two-pole notch, or its band-pass complement, in double precision and runs it through
 * an owned IIRFilter. The constructor asks bandStopCoefficients for the design. Only when every
 * check passes is the IIRFilter built and m_ready set. Reset and the processing calls forward to
 * it only then; otherwise samples pass unchanged.
 */
#include "signal/notchfilter.h"

#include "signal/signallog.h"

#include <cmath>
#include <numbers>

NotchFilter::NotchFilter(float samplingRate, float centre, float bandwidth, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("NotchFilter"), parent)
{
    QList<double> b {0, 0, 0};
    QList<double> a {0, 0, 0};
    if (!bandStopCoefficients(samplingRate, centre, bandwidth, b.data(), a.data()))
        return;
    // IIRFilter takes over the contents of b and a.
    m_filter = std::make_unique<IIRFilter>(&b, &a);
    m_ready = true;
}

bool NotchFilter::bandStopCoefficients(
    float samplingRate, float centre, float bandwidth, double *b, double *a)
{
    // The design is computed before the checks, so b and a are always written, and the checks
    // below also cover what it produced.
    coefficients(b, a, BandStop, samplingRate, centre, bandwidth);

    bool usable = std::isfinite(samplingRate) && samplingRate > 0 && std::isfinite(centre)
        && std::isfinite(bandwidth);
    if (usable) {
        // A centre of 0 Hz, or 250 Hz at 250 Hz sampling, gives cos(w) = 1 and therefore 0 in the
        // test below.
        const double omega = 2 * std::numbers::pi * double(centre) / double(samplingRate);
        // At a multiple of the sampling rate the gain factor is 0/0.
        usable = 2 - 2 * std::cos(omega) > 1e-12;
    }
    // Any NaN or infinity in the six coefficients refuses the design.
    for (int i = 0; i < 3 && usable; ++i)
        usable = std::isfinite(b[i]) && std::isfinite(a[i]);
    // a = (1, -2R cos w, R^2): the poles lie inside the unit circle only while R^2 < 1.
    usable = usable && std::fabs(a[2]) < 1.0;

    if (!usable) {
        qCWarning(lcSignal).nospace()
            << "Notch filter at " << centre << " Hz (bandwidth " << bandwidth << " Hz) for "
            << samplingRate << " Hz sampling left out: the design is singular";
    }
    return usable;
}

NotchFilter::~NotchFilter() = default;

void NotchFilter::Calculate(QList<float> *b, QList<float> *a, FilterTypeEnum type,
    float samplingRate, float centre, float bandwidth)
{
    if (!b || !a || (type != BandPass && type != BandStop))
        return;
    double bd[3], ad[3];
    coefficients(bd, ad, type, samplingRate, centre, bandwidth);
    b->resize(3);
    a->resize(3);
    for (int i = 0; i < 3; ++i) {
        (*b)[i] = float(bd[i]);
        (*a)[i] = float(ad[i]);
    }
}

void NotchFilter::coefficients(
    double *b, double *a, FilterTypeEnum type, double samplingRate, double centre, double bandwidth)
{
    const double fs = samplingRate;
    // Pole radius: 250 Hz sampling and a 1 Hz bandwidth give r = 1 - 3/250 = 0.988. A bandwidth of
    // 0 gives r = 1, which bandStopCoefficients refuses. The sign of the bandwidth does not
    // matter.
    const double r = 1 - 3 * std::fabs(bandwidth) / fs;
    const double omega = 2 * std::numbers::pi * centre / fs;
    const double cosOmega = std::cos(omega);
    // Scales the zeros so that the gain far from the centre (at 0 Hz) is 1.
    const double k = (1 - 2 * r * cosOmega + r * r) / (2 - 2 * cosOmega);
    a[0] = 1;
    a[1] = -2 * r * cosOmega;
    a[2] = r * r;
    if (type == BandStop) {
        b[0] = k;
        b[1] = -2 * k * cosOmega;
        b[2] = k;
    } else {
        // The band-pass numerator is a minus the band-stop numerator, so the two responses add up
        // to 1 at every frequency.
        b[0] = 1 - k;
        b[1] = 2 * (k - r) * cosOmega;
        b[2] = r * r - k;
    }
}

void NotchFilter::Reset()
{
    if (m_ready)
        m_filter->Reset();
}

float NotchFilter::InternalProcess(float x)
{
    // Without a usable design the sample is returned as it came.
    return m_ready ? m_filter->InternalProcess(x) : x;
}

void NotchFilter::processBlock(float *data, int count)
{
    if (m_ready)
        m_filter->Process(data, count);
}
