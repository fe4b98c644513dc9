#include "signal/butterworthfilter.h"

#include "foundation/numerichelpers.h"
#include "signal/signallog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// A second-order section with a0 = 1 is stable when its poles lie strictly inside the unit
// circle (the stability triangle).
bool stableSection(double a1, double a2)
{
    return std::fabs(a2) < 1.0 && 1.0 + a1 + a2 > 0.0 && 1.0 - a1 + a2 > 0.0;
}

} // namespace

ButterworthFilter::ButterworthFilter(
    FilterTypeEnum type, int order, float samplingRate, float f1, float f2, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("ButterworthFilter"), parent)
{
    // Cut-offs are clamped to [0, fs/2]; NaN stays NaN and is rejected by the design.
    const float nyquist = samplingRate / 2 > 0 ? samplingRate / 2 : 0.0f;
    auto clampCutoff = [nyquist](float f) { return f < 0 ? 0.0f : (f > nyquist ? nyquist : f); };
    f1 = clampCutoff(f1);
    f2 = clampCutoff(f2);

    switch (type) {
    case LowPass:
        m_firstStage = buildStage(LowPass, order, f1, samplingRate);
        m_cascadeMode = 0;
        break;
    case HighPass:
        m_secondStage = buildStage(HighPass, order, f2, samplingRate);
        m_cascadeMode = 1;
        break;
    case BandPass:
        m_firstStage = buildStage(HighPass, order, f1, samplingRate);
        m_secondStage = buildStage(LowPass, order, f2, samplingRate);
        m_cascadeMode = 2;
        break;
    case BandStop:
        // The two stages are run one after the other, as for the band-pass; nothing in the
        // system builds a band-stop Butterworth filter.
        m_firstStage = buildStage(LowPass, order, f1, samplingRate);
        m_secondStage = buildStage(HighPass, order, f2, samplingRate);
        m_cascadeMode = 3;
        break;
    }
    m_firstStagePresent = m_firstStage != nullptr;
    m_secondStagePresent = m_secondStage != nullptr;
}

ButterworthFilter::~ButterworthFilter() = default;

std::unique_ptr<IIRFilter> ButterworthFilter::buildStage(
    FilterTypeEnum type, int order, float cutoff, float samplingRate)
{
    QList<QList<double>> sections = stageSections(type, order, samplingRate, cutoff);
    return std::make_unique<IIRFilter>(&sections, 1.0);
}

QList<QList<double>> ButterworthFilter::stageSections(
    FilterTypeEnum type, int order, float samplingRate, float cutoff)
{
    const float nyquist = samplingRate / 2 > 0 ? samplingRate / 2 : 0.0f;
    cutoff = cutoff < 0 ? 0.0f : (cutoff > nyquist ? nyquist : cutoff);
    QList<QList<double>> sections;
    if (!design(&sections, type, order, cutoff, samplingRate)) {
        qCWarning(lcSignal).nospace()
            << "Butterworth " << (type == LowPass ? "low-pass" : "high-pass") << " of order "
            << order << " at " << cutoff << " Hz for " << samplingRate
            << " Hz sampling left out: the cut-off must lie strictly between 0 and half the "
               "sampling rate";
        sections.clear();
    }
    return sections;
}

bool ButterworthFilter::Butter(QList<QList<float>> *sections, float *gain, FilterTypeEnum type,
    int order, float f1, float f2, float samplingRate)
{
    Q_UNUSED(f2)
    if (!sections || !gain)
        return false;
    *gain = 1;
    const int count = sectionCountFor(order);
    for (int j = 0; j < count; ++j)
        sections->append(QList<float> {1, 0, 0, 1, 0, 0});
    QList<QList<double>> designed;
    if (!design(&designed, type, order, f1, samplingRate))
        return false;
    for (qsizetype j = 0; j < designed.size(); ++j)
        (*sections)[j] = convertVectorDoubleToFloat(designed.at(j));
    return true;
}

int ButterworthFilter::sectionCountFor(int order)
{
    int n = order;
    if (n % 2 != 0)
        ++n;
    n = std::min(n, MaximumOrder);
    return n > 0 ? n / 2 : 0;
}

bool ButterworthFilter::design(
    QList<QList<double>> *sections, FilterTypeEnum type, int order, double fc, double fs)
{
    sections->clear();
    const int sectionCount = sectionCountFor(order);
    if (type != LowPass && type != HighPass)
        return true;
    if (sectionCount == 0)
        return true;
    const int n = 2 * sectionCount;

    // fc/fs at 0 or 1/2 makes the bilinear design singular (poles on the unit circle, 0/0 in
    // the section gains): the stage is left out rather than fed NaN.
    const double cutoffRatio = fc / fs;
    if (!std::isfinite(fs) || !(fs > 0) || !std::isfinite(fc) || !(cutoffRatio > 0)
        || !(cutoffRatio < 0.5))
        return false;

    // The low-pass and the high-pass at fc share their poles (the analogue Butterworth poles on
    // the circle of radius omega, mapped by the bilinear transform); the low-pass has its double
    // zero at z = -1, the high-pass at z = 1. The high-pass is designed directly rather than as
    // the low-pass prototype at fs - fc run through the frequency transformation: that
    // transformation cancels about 2 log10(fs / fc) digits and at 0.01 Hz for 1000 Hz sampling
    // turns out unstable even in double precision.
    const double omega = std::tan(Pi * cutoffRatio);

    for (int j = 0; j < sectionCount; ++j) {
        const double theta = double(2 * j + 1) * Pi / double(2 * n);
        const double x = -omega * std::cos(theta);
        const double y = omega * std::sin(theta);
        // Bilinear transform z = (1 + s) / (1 - s) of the pole s = x + iy.
        const double denominator = (1 - x) * (1 - x) + y * y;
        const double re = (1 - x * x - y * y) / denominator;
        const double im = 2 * y / denominator;
        const double a0 = 1;
        const double a1 = -2 * re;
        const double a2 = re * re + im * im;
        QList<double> section;
        if (type == LowPass) {
            const double k = (a0 + a1 + a2) / 4; // unit gain at 0 Hz
            section = {k, 2 * k, k, a0, a1, a2};
        } else {
            const double k = (a0 - a1 + a2) / 4; // unit gain at fs/2
            section = {k, -2 * k, k, a0, a1, a2};
        }
        sections->append(section);
    }

    // Every section keeps its own unit pass-band gain and the overall gain stays 1. Moving each
    // b0 into one common gain (b0 = 1 per section) would make the running value grow by 1/b0
    // per section: a low-pass of order 20 at a low cut-off then overflows to infinity.
    for (const QList<double> &section : std::as_const(*sections)) {
        const bool finite = std::all_of(
            section.cbegin(), section.cend(), [](double v) { return std::isfinite(v); });
        if (!finite || !stableSection(section.at(4), section.at(5))) {
            sections->clear();
            return false;
        }
    }
    return true;
}

namespace {

// The substitution z^-1 -> P/Q with P = g + h z^-1 + d z^-2 and Q = 1 + f z^-1 + e z^-2.
struct Substitution
{
    double f = 0, g = 0, h = 0, d = 0, e = 0;
    int coefficients = -1; // per section afterwards; -1 = unsupported type
};

Substitution substitutionFor(
    AbstractFilter::FilterTypeEnum type, double prototype, double f1, double f2)
{
    Substitution s;
    switch (type) {
    case AbstractFilter::LowPass: {
        const double alpha = std::sin(Pi * (prototype - f1)) / std::sin(Pi * (prototype + f1));
        s.f = -alpha;
        s.g = -alpha;
        s.h = 1;
        s.coefficients = 3;
        break;
    }
    case AbstractFilter::HighPass: {
        const double alpha = -std::cos(Pi * (prototype + f1)) / std::cos(Pi * (prototype - f1));
        s.f = alpha;
        s.g = -alpha;
        s.h = -1;
        s.coefficients = 3;
        break;
    }
    case AbstractFilter::BandPass: {
        const double k = std::tan(Pi * prototype) / std::tan(Pi * (f2 - f1));
        const double beta = std::cos(Pi * (f1 + f2)) / std::cos(Pi * (f2 - f1));
        s.h = 2 * beta * k / (k + 1);
        s.g = -(k - 1) / (k + 1);
        s.f = -s.h;
        s.d = -1;
        s.e = -s.g;
        s.coefficients = 5;
        break;
    }
    case AbstractFilter::BandStop: {
        const double k = std::tan(Pi * prototype) * std::tan(Pi * (f2 - f1));
        const double beta = std::cos(Pi * (f1 + f2)) / std::cos(Pi * (f2 - f1));
        s.f = s.h = -2 * beta / (k + 1);
        s.e = s.g = (1 - k) / (1 + k);
        s.d = 1;
        s.coefficients = 5;
        break;
    }
    }
    return s;
}

// Rewrites one section, b and a of five coefficients each (the first three hold the section),
// as c0 Q^2 + c1 P Q + c2 P^2 and normalises it to a0 = 1.
void transformSection(const Substitution &s, double *b, double *a)
{
    const double q2[5] = {1, 2 * s.f, s.f * s.f + 2 * s.e, 2 * s.f * s.e, s.e * s.e};
    const double pq[5]
        = {s.g, s.g * s.f + s.h, s.g * s.e + s.h * s.f + s.d, s.h * s.e + s.d * s.f, s.d * s.e};
    const double p2[5]
        = {s.g * s.g, 2 * s.g * s.h, s.h * s.h + 2 * s.g * s.d, 2 * s.h * s.d, s.d * s.d};
    for (double *c : {b, a}) {
        const double c0 = c[0], c1 = c[1], c2 = c[2];
        for (int i = 0; i < 5; ++i)
            c[i] = c0 * q2[i] + c1 * pq[i] + c2 * p2[i];
    }
    const double a0 = a[0];
    for (int i = 0; i < s.coefficients; ++i)
        b[i] /= a0;
    for (int i = 1; i < s.coefficients; ++i)
        a[i] /= a0;
    a[0] = 1;
}

} // namespace

int ButterworthFilter::FilterTransform(int sectionCount, double prototype, double f1, double f2,
    FilterTypeEnum type, double (*b)[5], double (*a)[5])
{
    const Substitution s = substitutionFor(type, prototype, f1, f2);
    if (s.coefficients < 0 || !b || !a)
        return -1;
    for (int j = 0; j < sectionCount; ++j)
        transformSection(s, b[j], a[j]);
    return s.coefficients;
}

int ButterworthFilter::FilterTransform(int sectionCount, double prototype, double f1, double f2,
    FilterTypeEnum type, QList<QList<double>> &b, QList<QList<double>> &a)
{
    const Substitution s = substitutionFor(type, prototype, f1, f2);
    if (s.coefficients < 0)
        return -1;
    sectionCount = std::clamp(sectionCount, 0, int(std::min(b.size(), a.size())));
    for (int j = 0; j < sectionCount; ++j) {
        b[j].resize(5, 0.0);
        a[j].resize(5, 0.0);
        transformSection(s, b[j].data(), a[j].data());
    }
    return s.coefficients;
}

void ButterworthFilter::Reset()
{
    if (m_secondStagePresent && m_secondStage)
        m_secondStage->Reset();
    if (m_firstStagePresent && m_firstStage)
        m_firstStage->Reset();
}

float ButterworthFilter::InternalProcess(float x)
{
    switch (m_cascadeMode) {
    case 0:
        return m_firstStage->InternalProcess(x);
    case 1:
        return m_secondStage->InternalProcess(x);
    case 2:
    case 3:
        return m_secondStage->InternalProcess(m_firstStage->InternalProcess(x));
    default:
        return x;
    }
}

void ButterworthFilter::processBlock(float *data, int count)
{
    switch (m_cascadeMode) {
    case 0:
        m_firstStage->Process(data, count);
        break;
    case 1:
        m_secondStage->Process(data, count);
        break;
    case 2:
    case 3:
        m_firstStage->Process(data, count);
        m_secondStage->Process(data, count);
        break;
    default:
        break;
    }
}
