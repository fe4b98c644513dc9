/*
 * Each spectrum pass exists twice, an SSE2 (or scalar) baseline and an AVX2 form built with a
 * per-function target attribute. Every public call goes through a dispatcher that takes the AVX2
 * form only when the caller asks for it and the processor reports AVX2; the overloads without an
 * Isa pass bestIsa(). Each AVX2 form copies the baseline's partial sums lane for lane: one
 * eight-lane register stands for two four-lane ones, leftover blocks of four go into the low half,
 * and both forms end in pairwiseTotal and the same scalar tail. A change to the grouping in one
 * form therefore has to be made in the other.
 */
#include "signal/spectrumkernels.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// Defined only for GCC-compatible x86-64 builds; without it only the baseline is compiled and
// avx2Available() answers false.
#define ORVEX_SPECTRUM_AVX2 1
#include <immintrin.h>
#endif

namespace SpectrumKernels {

namespace {

// ---- Baseline -------------------------------------------------------------------------------

#if defined(__SSE2__)
// (v0 + v2) + (v1 + v3), in registers.
inline float pairwiseTotal(__m128 v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v)); // v0 + v2, v1 + v3, ..
    // The shuffle copies lane 1 into lane 0 for the last scalar add; e.g. v = 1 2 3 4 gives pairs
    // 4 6 and a total of 10.
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1))));
}
#endif
// The AVX2 versions below repeat these operations in the same order; change both together.

inline float sumBaseline(const float *values, qsizetype count)
{
    qsizetype i = 0;
    // Starts at 0, so without SSE2 the scalar loop below adds every value.
    float total = 0;
#if defined(__SSE2__)
    // Sixteen partial sums: lane l of a collects the values whose index mod 16 is l, b those at 4
    // + l, c at 8 + l and d at 12 + l.
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
    for (; i + 16 <= count; i += 16) {
        a = _mm_add_ps(a, _mm_loadu_ps(values + i));
        b = _mm_add_ps(b, _mm_loadu_ps(values + i + 4));
        c = _mm_add_ps(c, _mm_loadu_ps(values + i + 8));
        d = _mm_add_ps(d, _mm_loadu_ps(values + i + 12));
    }
    // Leftover blocks of four go into a only, which sumAvx2 matches. For count 23: one block of
    // 16, one block of 4 into a, then 3 scalar values.
    for (; i + 4 <= count; i += 4)
        a = _mm_add_ps(a, _mm_loadu_ps(values + i));
    // (a + b) + (c + d) lane by lane before the horizontal total; the scalar tail is then added
    // onto this vector total.
    total = pairwiseTotal(_mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
#endif
    for (; i < count; ++i)
        total += values[i];
    return total;
}

void sumsBaseline(const float *values, const Range *ranges, qsizetype rangeCount, float *out)
{
    for (qsizetype r = 0; r < rangeCount; ++r)
        out[r] = ranges[r].count > 0 ? sumBaseline(values + ranges[r].first, ranges[r].count) : 0;
}

// For length 10, head 2 and tail 3: out[0..1] use taper[0..1], out[2..6] are only centred,
// out[7..9] use taper[2..4].
void removeMeanAndTaperBaseline(
    const float *values, int length, float mean, const float *taper, int head, int tail, float *out)
{
    for (int j = 0; j < head; ++j)
        out[j] = (values[j] - mean) * taper[j];
    for (int i = head; i < length - tail; ++i)
        out[i] = values[i] - mean;
    for (int j = 0; j < tail; ++j) {
        const int i = length - tail + j;
        out[i] = (values[i] - mean) * taper[head + j];
    }
}

// The bins from k on, one by one, added to total: the tail of every form below.
inline float magnitudesFrom(
    int k, const std::complex<float> *bins, int count, float scale, float *amplitudes, float total)
{
    // Bins are added in order after the vector total, so both forms share this exact tail and its
    // rounding.
    for (; k < count; ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        amplitudes[k] = std::sqrt(re * re + im * im) * scale;
        total += amplitudes[k];
    }
    return total;
}

float magnitudesBaseline(const std::complex<float> *bins, int count, float scale, float *amplitudes)
{
    int k = 0;
    float total = 0;
#if defined(__SSE2__)
    // Four bins at a time: std::sqrt has to keep errno semantics and is never vectorised.
    const float *interleaved = reinterpret_cast<const float *>(bins);
    const __m128 factor = _mm_set1_ps(scale);
    // Splits four interleaved complex bins: shuffle 2,0,2,0 picks re0 re1 re2 re3 and 3,1,3,1
    // picks the imaginary parts; std::complex<float> stores the real part, then the imaginary
    // part.
    auto fourAmplitudes = [&](int first) {
        const __m128 low = _mm_loadu_ps(interleaved + 2 * first); // re0 im0 re1 im1
        const __m128 high = _mm_loadu_ps(interleaved + 2 * first + 4); // re2 im2 re3 im3
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        // Square root first, then the scale, in the scalar tail's order; sqrtps is a correctly
        // rounded single-precision root like std::sqrt, so vector and scalar bins give the same
        // value.
        const __m128 amplitude = _mm_mul_ps(_mm_sqrt_ps(power), factor);
        _mm_storeu_ps(amplitudes + first, amplitude);
        return amplitude;
    };
    __m128 sumA = _mm_setzero_ps();
    __m128 sumB = _mm_setzero_ps();
    // sumA takes bins 0-3 of each block of eight and sumB bins 4-7; a last block of four goes to
    // sumA alone.
    for (; k + 8 <= count; k += 8) {
        sumA = _mm_add_ps(sumA, fourAmplitudes(k));
        sumB = _mm_add_ps(sumB, fourAmplitudes(k + 4));
    }
    for (; k + 4 <= count; k += 4)
        sumA = _mm_add_ps(sumA, fourAmplitudes(k));
    total = pairwiseTotal(_mm_add_ps(sumA, sumB));
#endif
    return magnitudesFrom(k, bins, count, scale, amplitudes, total);
}

#if defined(ORVEX_SPECTRUM_AVX2)

// ---- AVX2 -----------------------------------------------------------------------------------
// Eight lanes hold what two of the baseline's four-lane registers hold, so every partial sum
// adds the same values in the same order. "avx2" alone: without "fma" the compiler cannot
// contract a * b + c and change the rounding.

#define ORVEX_AVX2 __attribute__((target("avx2")))

ORVEX_AVX2 inline float sumAvx2(const float *values, qsizetype count)
{
    qsizetype i = 0;
    __m256 ab = _mm256_setzero_ps(), cd = _mm256_setzero_ps();
    // Lanes 0-3 of ab are the baseline's a and lanes 4-7 its b; cd holds c and d the same way.
    for (; i + 16 <= count; i += 16) {
        ab = _mm256_add_ps(ab, _mm256_loadu_ps(values + i));
        cd = _mm256_add_ps(cd, _mm256_loadu_ps(values + i + 8));
    }
    // Split back into four-lane registers before the leftover loop, so that blocks of four join a
    // only, as in the baseline.
    __m128 a = _mm256_castps256_ps128(ab);
    const __m128 b = _mm256_extractf128_ps(ab, 1);
    const __m128 c = _mm256_castps256_ps128(cd);
    const __m128 d = _mm256_extractf128_ps(cd, 1);
    for (; i + 4 <= count; i += 4)
        a = _mm_add_ps(a, _mm_loadu_ps(values + i));
    float total = pairwiseTotal(_mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
    for (; i < count; ++i)
        total += values[i];
    return total;
}

ORVEX_AVX2 void sumsAvx2(const float *values, const Range *ranges, qsizetype rangeCount, float *out)
{
    for (qsizetype r = 0; r < rangeCount; ++r)
        out[r] = ranges[r].count > 0 ? sumAvx2(values + ranges[r].first, ranges[r].count) : 0;
}

ORVEX_AVX2 void removeMeanAndTaperAvx2(
    const float *values, int length, float mean, const float *taper, int head, int tail, float *out)
{
    const __m256 m = _mm256_set1_ps(mean);
    int j = 0;
    // Every output is computed on its own as (v - mean) * taper, with no reduction, so the block
    // size changes no result.
    for (; j + 8 <= head; j += 8) {
        const __m256 centred = _mm256_sub_ps(_mm256_loadu_ps(values + j), m);
        _mm256_storeu_ps(out + j, _mm256_mul_ps(centred, _mm256_loadu_ps(taper + j)));
    }
    for (; j < head; ++j)
        out[j] = (values[j] - mean) * taper[j];
    const int middleEnd = length - tail;
    int i = head;
    // The middle is unrolled to 32 values a step; the 8-wide and scalar loops after it finish the
    // rest.
    for (; i + 32 <= middleEnd; i += 32) {
        const __m256 v0 = _mm256_loadu_ps(values + i);
        const __m256 v1 = _mm256_loadu_ps(values + i + 8);
        const __m256 v2 = _mm256_loadu_ps(values + i + 16);
        const __m256 v3 = _mm256_loadu_ps(values + i + 24);
        _mm256_storeu_ps(out + i, _mm256_sub_ps(v0, m));
        _mm256_storeu_ps(out + i + 8, _mm256_sub_ps(v1, m));
        _mm256_storeu_ps(out + i + 16, _mm256_sub_ps(v2, m));
        _mm256_storeu_ps(out + i + 24, _mm256_sub_ps(v3, m));
    }
    for (; i + 8 <= middleEnd; i += 8)
        _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_loadu_ps(values + i), m));
    for (; i < middleEnd; ++i)
        out[i] = values[i] - mean;
    // The tail takes the taper entries that follow the head's, exactly as in the baseline.
    const float *tailTaper = taper + head;
    j = 0;
    for (; j + 8 <= tail; j += 8) {
        const __m256 centred = _mm256_sub_ps(_mm256_loadu_ps(values + middleEnd + j), m);
        _mm256_storeu_ps(
            out + middleEnd + j, _mm256_mul_ps(centred, _mm256_loadu_ps(tailTaper + j)));
    }
    for (; j < tail; ++j)
        out[middleEnd + j] = (values[middleEnd + j] - mean) * tailTaper[j];
}

ORVEX_AVX2 float magnitudesAvx2(
    const std::complex<float> *bins, int count, float scale, float *amplitudes)
{
    int k = 0;
    const float *interleaved = reinterpret_cast<const float *>(bins);
    const __m256 factor = _mm256_set1_ps(scale);
    __m256 sums = _mm256_setzero_ps(); // lanes 0-3: the baseline's sumA, 4-7: its sumB
    for (; k + 8 <= count; k += 8) {
        const __m256 low = _mm256_loadu_ps(interleaved + 2 * k); // re0 im0 re1 im1 | re2 .. im3
        const __m256 high = _mm256_loadu_ps(interleaved + 2 * k + 8); // re4 .. im5 | re6 .. im7
        // Per 128-bit half: re0 re1 re4 re5 | re2 re3 re6 re7, the same for im.
        const __m256 re = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 im = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        // Squares, root and scale act on each lane alone, so computing them before the reorder
        // changes no value.
        const __m256 power = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
        const __m256 shuffled = _mm256_mul_ps(_mm256_sqrt_ps(power), factor);
        // Pairs 0 2 1 3 back into bin order.
        const __m256 amplitude = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(shuffled), _MM_SHUFFLE(3, 1, 2, 0)));
        _mm256_storeu_ps(amplitudes + k, amplitude);
        // After the reorder, lanes 0-3 hold bins k .. k + 3 (the baseline's sumA) and lanes 4-7
        // hold bins k + 4 .. k + 7 (its sumB).
        sums = _mm256_add_ps(sums, amplitude);
    }
    __m128 sumA = _mm256_castps256_ps128(sums);
    const __m128 sumB = _mm256_extractf128_ps(sums, 1);
    const __m128 factor4 = _mm_set1_ps(scale);
    // A remaining block of four uses 128-bit code and goes into sumA, as in the baseline.
    for (; k + 4 <= count; k += 4) {
        const __m128 low = _mm_loadu_ps(interleaved + 2 * k);
        const __m128 high = _mm_loadu_ps(interleaved + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        const __m128 amplitude = _mm_mul_ps(_mm_sqrt_ps(power), factor4);
        _mm_storeu_ps(amplitudes + k, amplitude);
        sumA = _mm_add_ps(sumA, amplitude);
    }
    float total = pairwiseTotal(_mm_add_ps(sumA, sumB));
    return magnitudesFrom(k, bins, count, scale, amplitudes, total);
}

#endif

bool avx2Available()
{
#if defined(ORVEX_SPECTRUM_AVX2)
    // A function-local static, so the processor is queried once, on the first call, with
    // thread-safe initialisation.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

} // namespace

Isa bestIsa()
{
    return avx2Available() ? Isa::Avx2 : Isa::Baseline;
}

bool supports(Isa isa)
{
    // The baseline always runs; Avx2 only when the processor has it.
    return isa == Isa::Baseline || avx2Available();
}

float sum(Isa isa, const float *values, qsizetype count)
{
#if defined(ORVEX_SPECTRUM_AVX2)
    // A request for Avx2 on a processor without it takes the baseline instead of running
    // instructions the processor lacks.
    if (isa == Isa::Avx2 && avx2Available())
        return sumAvx2(values, count);
#endif
    // Keeps isa used when the AVX2 block is compiled out.
    Q_UNUSED(isa)
    return sumBaseline(values, count);
}

float sum(const float *values, qsizetype count)
{
    return sum(bestIsa(), values, count);
}

void sums(Isa isa, const float *values, const Range *ranges, qsizetype rangeCount, float *out)
{
#if defined(ORVEX_SPECTRUM_AVX2)
    if (isa == Isa::Avx2 && avx2Available())
        return sumsAvx2(values, ranges, rangeCount, out);
#endif
    Q_UNUSED(isa)
    sumsBaseline(values, ranges, rangeCount, out);
}

void sums(const float *values, const Range *ranges, qsizetype rangeCount, float *out)
{
    sums(bestIsa(), values, ranges, rangeCount, out);
}

void removeMeanAndTaper(Isa isa, const float *values, int length, float mean, const float *taper,
    int head, int tail, float *out)
{
#if defined(ORVEX_SPECTRUM_AVX2)
    if (isa == Isa::Avx2 && avx2Available())
        return removeMeanAndTaperAvx2(values, length, mean, taper, head, tail, out);
#endif
    Q_UNUSED(isa)
    removeMeanAndTaperBaseline(values, length, mean, taper, head, tail, out);
}

void removeMeanAndTaper(
    const float *values, int length, float mean, const float *taper, int head, int tail, float *out)
{
    removeMeanAndTaper(bestIsa(), values, length, mean, taper, head, tail, out);
}

float magnitudes(
    Isa isa, const std::complex<float> *bins, int count, float scale, float *amplitudes)
{
#if defined(ORVEX_SPECTRUM_AVX2)
    if (isa == Isa::Avx2 && avx2Available())
        return magnitudesAvx2(bins, count, scale, amplitudes);
#endif
    Q_UNUSED(isa)
    return magnitudesBaseline(bins, count, scale, amplitudes);
}

float magnitudes(const std::complex<float> *bins, int count, float scale, float *amplitudes)
{
    return magnitudes(bestIsa(), bins, count, scale, amplitudes);
}

} // namespace SpectrumKernels
