#pragma once

#include <QtGlobal>

#include <complex>

// The passes of one spectrum besides the transform, with a baseline version and, on x86-64
// processors that have it, an AVX2 version chosen at run time. Both versions of each pass give
// bit-identical results: the same single-precision operations, the same order of additions, no
// fused multiply-add. Pure functions; any thread.
namespace SpectrumKernels {

enum class Isa {
    Baseline, // SSE2 on x86-64, plain C++ elsewhere
    Avx2,
};

// The best version this processor runs.
Isa bestIsa();
// Whether the processor runs isa.
bool supports(Isa isa);

// Sum of count values in sixteen interleaved partial sums: the additions do not wait for each
// other, and the rounding error grows more slowly than along one chain.
float sum(const float *values, qsizetype count);
float sum(Isa isa, const float *values, qsizetype count);

// Bins first .. first + count - 1.
struct Range
{
    int first = 0;
    int count = 0;
};

// out[r] = sum(values + ranges[r].first, ranges[r].count) for every range; 0 for an empty one.
// One call for all bands: the sums do not wait for each other.
void sums(const float *values, const Range *ranges, qsizetype rangeCount, float *out);
void sums(Isa isa, const float *values, const Range *ranges, qsizetype rangeCount, float *out);

// out[i] = values[i] - mean, the first head values also multiplied by taper[0 .. head - 1]
// and the last tail values by taper[head .. head + tail - 1]; head + tail <= length.
void removeMeanAndTaper(const float *values, int length, float mean, const float *taper, int head,
    int tail, float *out);
void removeMeanAndTaper(Isa isa, const float *values, int length, float mean, const float *taper,
    int head, int tail, float *out);

// amplitudes[k] = |bins[k]| * scale for k < count; returns their sum, added in eight
// interleaved partial sums.
float magnitudes(const std::complex<float> *bins, int count, float scale, float *amplitudes);
float magnitudes(
    Isa isa, const std::complex<float> *bins, int count, float scale, float *amplitudes);

} // namespace SpectrumKernels
