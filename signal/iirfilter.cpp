/*
 * Filters float samples in double precision, either with one set of coefficients (direct form I,
 * with a fast path for three coefficients) or as a cascade of child filters, one per second-order
 * section, followed by a gain. The constructors hand coefficients to setCoefficients, which
 * normalizes them or falls back to pass-through. Single samples go InternalProcess, sanitize,
 * step; blocks go processBlock, sanitize per chunk, stepBlock, which pairs neighbouring biquad
 * sections. Both paths read and write the same state, so mixing them continues one stream; Reset
 * clears it.
 */
#include "signal/iirfilter.h"

#include "foundation/numerichelpers.h"

#include <algorithm>
#include <cmath>

namespace {

// One direct form I step. The newest output y1 enters last, so the recursion waits for one
// multiply and one subtraction per sample rather than for the whole sum.
inline double biquad(double x, double x1, double x2, double y1, double y2, double b0, double b1,
    double b2, double a1, double a2)
{
    return (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
}

} // namespace

IIRFilter::IIRFilter(QList<float> *b, QList<float> *a, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("IIRFilter"), parent)
{
    // The lists behind b and a are moved out and left empty; a null pointer gives empty
    // coefficients, which setCoefficients turns into pass-through.
    QList<double> bd = b ? convertVectorFloatToDouble(std::exchange(*b, {})) : QList<double>();
    QList<double> ad = a ? convertVectorFloatToDouble(std::exchange(*a, {})) : QList<double>();
    setCoefficients(std::move(bd), std::move(ad));
}

IIRFilter::IIRFilter(QList<double> *b, QList<double> *a, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("IIRFilter"), parent)
{
    QList<double> bd = b ? std::exchange(*b, {}) : QList<double>();
    QList<double> ad = a ? std::exchange(*a, {}) : QList<double>();
    setCoefficients(std::move(bd), std::move(ad));
}

IIRFilter::IIRFilter(const QList<QList<float>> *sections, float gain, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("IIRFilter"), parent)
    , m_gain(gain)
    , m_cascade(true)
{
    // Each section is one flat list, numerator values and then denominator values; the floats are
    // widened before addSections splits them.
    if (sections) {
        QList<QList<double>> converted;
        converted.reserve(sections->size());
        for (const QList<float> &section : *sections)
            converted.append(convertVectorFloatToDouble(section));
        addSections(converted);
    }
    m_passThrough = m_sections.empty() && m_gain == 1.0;
}

IIRFilter::IIRFilter(const QList<QList<double>> *sections, double gain, QObject *parent)
    : AbstractFilter(IIR, QStringLiteral("IIRFilter"), parent)
    , m_gain(gain)
    , m_cascade(true)
{
    if (sections)
        addSections(*sections);
    // No sections and unit gain: a stage that was left out, which is the identity.
    m_passThrough = m_sections.empty() && m_gain == 1.0;
}

IIRFilter::~IIRFilter() = default;

void IIRFilter::setCoefficients(QList<double> b, QList<double> a)
{
    m_b = std::move(b);
    m_a = std::move(a);
    // The shorter list is padded with zeros so both lists and histories have equal length: b={1},
    // a={2,0.5} becomes b={0.5,0}, a={1,0.25} after dividing by a0=2.
    const qsizetype length = std::max(m_a.size(), m_b.size());
    m_a.resize(length, 0.0);
    m_b.resize(length, 0.0);

    const double a0 = length > 0 ? m_a.at(0) : 0.0;
    // A leading denominator that is zero, infinite or NaN cannot normalize the rest, so the filter
    // returns its input unchanged.
    if (length == 0 || a0 == 0 || !std::isfinite(a0)) {
        m_passThrough = true;
    } else {
        for (double &v : m_a)
            v /= a0;
        for (double &v : m_b)
            v /= a0;
        for (qsizetype i = 0; i < length; ++i) {
            if (!std::isfinite(m_a.at(i)) || !std::isfinite(m_b.at(i)))
                m_passThrough = true;
        }
    }
    m_inputHistory.resize(m_b.size(), 0.0);
    m_outputHistory.resize(m_a.size(), 0.0);

    // Three coefficients per list make a biquad; they are cached in scalars for the fast path of
    // step and stepBlock.
    if (!m_passThrough && length == 3) {
        m_biquad = true;
        m_b0 = m_b.at(0);
        m_b1 = m_b.at(1);
        m_b2 = m_b.at(2);
        m_a1 = m_a.at(1);
        m_a2 = m_a.at(2);
    }
}

void IIRFilter::addSections(const QList<QList<double>> &sections)
{
    m_sections.reserve(size_t(sections.size()));
    for (const QList<double> &section : sections) {
        // A section of six values gives b from the first three and a from the last three; with an
        // odd count the last value is ignored.
        const qsizetype m = section.size() / 2;
        QList<double> b = section.mid(0, m);
        QList<double> a = section.mid(m, m);
        // The child filters are owned by m_sections; each normalizes its own section, so an
        // unusable section becomes pass-through alone.
        m_sections.push_back(std::make_unique<IIRFilter>(&b, &a));
    }
}

void IIRFilter::Reset()
{
    m_inputHistory.fill(0.0);
    m_outputHistory.fill(0.0);
    m_x1 = m_x2 = m_y1 = m_y2 = 0;
    m_lastFiniteInput = 0;
    for (auto &section : m_sections)
        section->Reset();
}

double IIRFilter::sanitize(float x)
{
    // Inputs 1, NaN, 3 reach the filter as 1, 1, 3; a non-finite sample before any finite one, or
    // after Reset, becomes 0.
    if (std::isfinite(x))
        m_lastFiniteInput = x;
    return double(m_lastFiniteInput);
}

float IIRFilter::InternalProcess(float x)
{
    // Pass-through skips sanitize, so non-finite input comes back as it is.
    if (m_passThrough)
        return x;
    return float(step(sanitize(x)));
}

double IIRFilter::step(double x)
{
    // The cascade is checked first: its own pass-through flag only stands for no sections and unit
    // gain, while each section checks its own flag in its step.
    if (m_cascade) {
        for (auto &section : m_sections)
            x = section->step(x);
        return x * m_gain;
    }
    if (m_passThrough)
        return x;
    if (m_biquad) {
        const double y = biquad(x, m_x1, m_x2, m_y1, m_y2, m_b0, m_b1, m_b2, m_a1, m_a2);
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }
    // General direct form I; histories hold the newest value first.
    const qsizetype nb = m_b.size();
    double *xh = m_inputHistory.data();
    // Every input moves one slot older and the oldest is dropped, so xh[k] holds x[n-k].
    std::move_backward(xh, xh + nb - 1, xh + nb);
    xh[0] = x;
    double y = 0;
    for (qsizetype k = 0; k < nb; ++k)
        y += m_b.at(k) * xh[k];
    const qsizetype na = m_a.size();
    double *yh = m_outputHistory.data();
    // The outputs are shifted before the sum, so yh[1] onward hold y[n-1] onward; yh[0] gets the
    // new output only after it is computed.
    std::move_backward(yh, yh + na - 1, yh + na);
    for (qsizetype k = 1; k < na; ++k)
        y -= m_a.at(k) * yh[k];
    yh[0] = y;
    return y;
}

void IIRFilter::stepBlock(double *data, int count)
{
    if (m_cascade) {
        // Two sections at a time, sample by sample: their recursions overlap in the processor
        // while each section still sees exactly the inputs it would see alone.
        size_t i = 0;
        while (i < m_sections.size()) {
            IIRFilter *first = m_sections[i].get();
            IIRFilter *second = i + 1 < m_sections.size() ? m_sections[i + 1].get() : nullptr;
            // Only neighbouring biquads pair: for biquad, general, biquad, biquad the first two
            // run alone and the last two as one pair.
            if (second && first->m_biquad && second->m_biquad) {
                biquadPair(*first, *second, data, count);
                i += 2;
            } else {
                first->stepBlock(data, count);
                i += 1;
            }
        }
        if (m_gain != 1.0) {
            for (int k = 0; k < count; ++k)
                data[k] *= m_gain;
        }
        return;
    }
    if (m_passThrough)
        return;
    if (!m_biquad) {
        for (int k = 0; k < count; ++k)
            data[k] = step(data[k]);
        return;
    }
    // The state lives in locals for the loop: the same arithmetic as step(), sample by sample.
    const double b0 = m_b0, b1 = m_b1, b2 = m_b2, a1 = m_a1, a2 = m_a2;
    double x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    for (int k = 0; k < count; ++k) {
        const double x = data[k];
        const double y = biquad(x, x1, x2, y1, y2, b0, b1, b2, a1, a2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        data[k] = y;
    }
    // The state is written back so that the next block or step continues the stream.
    m_x1 = x1;
    m_x2 = x2;
    m_y1 = y1;
    m_y2 = y2;
}

// The second section takes the first's output u of the same sample, which matches running the
// first over the whole block and then the second.
void IIRFilter::biquadPair(IIRFilter &first, IIRFilter &second, double *data, int count)
{
    const double pb0 = first.m_b0, pb1 = first.m_b1, pb2 = first.m_b2, pa1 = first.m_a1,
                 pa2 = first.m_a2;
    const double qb0 = second.m_b0, qb1 = second.m_b1, qb2 = second.m_b2, qa1 = second.m_a1,
                 qa2 = second.m_a2;
    double px1 = first.m_x1, px2 = first.m_x2, py1 = first.m_y1, py2 = first.m_y2;
    double qx1 = second.m_x1, qx2 = second.m_x2, qy1 = second.m_y1, qy2 = second.m_y2;
    for (int k = 0; k < count; ++k) {
        const double x = data[k];
        const double u = biquad(x, px1, px2, py1, py2, pb0, pb1, pb2, pa1, pa2);
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = u;
        const double y = biquad(u, qx1, qx2, qy1, qy2, qb0, qb1, qb2, qa1, qa2);
        qx2 = qx1;
        qx1 = u;
        qy2 = qy1;
        qy1 = y;
        data[k] = y;
    }
    first.m_x1 = px1;
    first.m_x2 = px2;
    first.m_y1 = py1;
    first.m_y2 = py2;
    second.m_x1 = qx1;
    second.m_x2 = qx2;
    second.m_y1 = qy1;
    second.m_y2 = qy2;
}

void IIRFilter::processBlock(float *data, int count)
{
    if (m_passThrough)
        return;
    // Section by section over the whole block gives exactly the sample-by-sample result (each
    // section sees the same inputs in the same order) with the state kept in registers.
    constexpr int Chunk = 256;
    // The double buffer is grown to one chunk once and reused by later calls.
    if (m_work.size() < size_t(Chunk))
        m_work.resize(Chunk);
    for (int start = 0; start < count; start += Chunk) {
        // A count of 600 runs chunks of 256, 256 and 88; a count of zero or less runs none.
        const int n = std::min(Chunk, count - start);
        float *samples = data + start;
        for (int i = 0; i < n; ++i)
            m_work[size_t(i)] = sanitize(samples[i]);
        stepBlock(m_work.data(), n);
        for (int i = 0; i < n; ++i)
            samples[i] = float(m_work[size_t(i)]);
    }
}
