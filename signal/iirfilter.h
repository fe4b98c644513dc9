#pragma once

#include "signal/abstractfilter.h"

#include <memory>
#include <vector>

// Infinite-impulse-response filter: either a direct form I filter over numerator b and
// denominator a, or a cascade of such filters (second-order sections) followed by a gain.
// Coefficients are normalised once at construction (a[0] = 1).
// Samples come and go in single precision; coefficients and state are kept in double
// precision. With single-precision coefficients a high-pass of order 8 at 0.1 Hz for 1000 Hz
// sampling is off by up to 1.6 dB near its cut-off (its poles sit within 1e-4 of z = 1), and a
// large DC offset leaves rounding noise in the state; in double precision both are negligible,
// at the same cost per sample.
// A non-finite input sample is replaced by the last finite one before it reaches the state: one
// NaN would otherwise poison every later output of a recursive filter.
class IIRFilter : public AbstractFilter
{
    Q_OBJECT
public:
    // Direct form I. Takes over the contents of both lists (the caller's lists are left empty)
    // and divides every coefficient by the a[0] given. A shorter list is padded with zeros. With
    // no coefficients, a[0] = 0 or a non-finite coefficient the filter passes samples unchanged.
    IIRFilter(QList<float> *b, QList<float> *a, QObject *parent = nullptr);
    IIRFilter(QList<double> *b, QList<double> *a, QObject *parent = nullptr);
    // Cascade: every entry of sections holds 2m values, m numerator then m denominator
    // coefficients, and becomes one section filter. The list is only read. With no sections
    // the filter returns the input times the gain.
    IIRFilter(const QList<QList<float>> *sections, float gain, QObject *parent = nullptr);
    IIRFilter(const QList<QList<double>> *sections, double gain, QObject *parent = nullptr);
    ~IIRFilter() override;

    void Reset() override;
    float InternalProcess(float x) override;

    // Inspection, mainly for tests and diagnostics.
    bool isCascade() const { return m_cascade; }
    bool isPassThrough() const { return m_passThrough; }
    int sectionCount() const { return int(m_sections.size()); }
    double gain() const { return m_gain; }
    QList<double> numerator() const { return m_b; }
    QList<double> denominator() const { return m_a; }

protected:
    void processBlock(float *data, int count) override;

private:
    void setCoefficients(QList<double> b, QList<double> a);
    void addSections(const QList<QList<double>> &sections);
    double sanitize(float x);
    double step(double x); // one sample through this filter, no input check
    void stepBlock(double *data, int count);
    static void biquadPair(IIRFilter &first, IIRFilter &second, double *data, int count);

    QList<double> m_a;
    QList<double> m_b;
    double m_gain = 1;
    std::vector<std::unique_ptr<IIRFilter>> m_sections;
    QList<double> m_inputHistory; // newest first, as long as b
    QList<double> m_outputHistory; // newest first, as long as a

    bool m_cascade = false;
    bool m_passThrough = false;
    // Second-order sections (three coefficients each) run on plain members; the general
    // form uses the history lists.
    bool m_biquad = false;
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
    float m_lastFiniteInput = 0;
    std::vector<double> m_work; // block buffer of the cascade
};
