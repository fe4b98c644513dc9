#pragma once

#include "signal/abstractfilter.h"
#include "signal/iirfilter.h"

#include <memory>

// Butterworth low-pass and high-pass filters (and their band-pass / band-stop combinations),
// designed in double precision as cascades of second-order sections by the bilinear transform
// and run on IIRFilter stages.
// A stage whose cut-off is not strictly between 0 and half the sampling rate (after clamping to
// [0, fs/2]), or whose design comes out non-finite or unstable in single precision, is left out:
// it passes samples unchanged, which is also what the exact filter tends to at those limits for
// a low-pass, and never feeds NaN or infinity into the state.
class ButterworthFilter : public AbstractFilter
{
    Q_OBJECT
public:
    static constexpr int MaximumOrder = 20;

    // order: raised to the next even number when odd, limited to 20; 0 or below passes samples
    // unchanged. samplingRate, f1, f2 in Hz; LowPass uses f1, HighPass f2, BandPass high-pass
    // at f1 then low-pass at f2, BandStop low-pass at f1 then high-pass at f2.
    ButterworthFilter(FilterTypeEnum type, int order, float samplingRate, float f1, float f2,
        QObject *parent = nullptr);
    ~ButterworthFilter() override;

    void Reset() override;
    float InternalProcess(float x) override;

    // Designs one low-pass or high-pass cascade at cut-off f1 (Hz): appends order/2
    // pass-through sections (b0 b1 b2 a0 a1 a2 = 1 0 0 1 0 0) and replaces the first ones by
    // the designed sections, rounded to single precision; the gain is set to 1. Every section
    // has unit gain in the pass band (at 0 Hz for the low-pass, at fs/2 for the high-pass).
    // Returns false when the design had to be left out (the sections then stay pass-through);
    // other types design nothing.
    static bool Butter(QList<QList<float>> *sections, float *gain, FilterTypeEnum type, int order,
        float f1, float f2, float samplingRate);

    // The double-precision sections (b0 b1 b2 a0 a1 a2, a0 = 1, unit pass-band gain each) that a
    // LowPass or HighPass stage of this order runs at cut-off Hz, the cut-off first clamped to
    // [0, samplingRate / 2]. Empty when the stage is left out (said once on the debug output) or
    // has no sections (order 0 or below). Multi-channel filter banks run exactly these.
    static QList<QList<double>> stageSections(
        FilterTypeEnum type, int order, float samplingRate, float cutoff);

    int cascadeMode() const { return m_cascadeMode; }
    // Sections actually running in stage A / stage B (0 when absent or left out).
    int firstStageSections() const { return m_firstStage ? m_firstStage->sectionCount() : 0; }
    int secondStageSections() const { return m_secondStage ? m_secondStage->sectionCount() : 0; }

protected:
    void processBlock(float *data, int count) override;

private:
    static int sectionCountFor(int order);
    // The design in double precision: sectionCountFor(order) sections of six coefficients, or
    // false (and no sections) when the design is singular or unstable.
    static bool design(
        QList<QList<double>> *sections, FilterTypeEnum type, int order, double fc, double fs);

    friend class TestButterworthFilter;

    // Constantinides frequency transformation of sectionCount sections (coefficients as
    // fractions of the sampling rate); returns the number of coefficients per section after the
    // transformation (3 or 5), -1 for an unsupported type.
    static int FilterTransform(int sectionCount, double prototype, double f1, double f2,
        FilterTypeEnum type, double (*b)[5], double (*a)[5]);
    static int FilterTransform(int sectionCount, double prototype, double f1, double f2,
        FilterTypeEnum type, QList<QList<double>> &b, QList<QList<double>> &a);

    static std::unique_ptr<IIRFilter> buildStage(
        FilterTypeEnum type, int order, float cutoff, float samplingRate);

    std::unique_ptr<IIRFilter> m_secondStage; // stage B
    std::unique_ptr<IIRFilter> m_firstStage; // stage A
    bool m_secondStagePresent = false;
    bool m_firstStagePresent = false;
    int m_cascadeMode = -1;
    int m_maximumOrder = MaximumOrder;
};
