#include "signal/edfplusformat.h"

#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVEX_EDF_X86 1
#endif

namespace EDFPlusFormat {

namespace {

// The published conversion, computed as EDFlib computes it for these ranges: one digital step is
// 65534/65535 uV and the offset is 0.5.
constexpr double digitalStep
    = (physicalLimit - -physicalLimit) / double(digitalMaximum - digitalMinimum);
constexpr double digitalOffset = physicalLimit / digitalStep - double(digitalMaximum);
constexpr double inverseStep = 1.0 / digitalStep;

// Multiplying by the inverse step instead of dividing (several times cheaper, and vectorised
// below) gives the same truncated value for every float sample: a float comes near an integer
// boundary of v / step - 0.5 only to within about |v| x 1e-12, far more than the last-bit
// difference of the two forms (|v| x 3e-16); the only floats exactly on a boundary are the range
// ends, checked here. (Checked exhaustively as well: all 2,382,363,650 floats of -32767 ... 32767
// give EDFlib's value.) Every kernel computes in double, in the same order, without fused
// multiply-add, so they all give these values.
static_assert(int(physicalLimit * inverseStep - digitalOffset)
    == int(physicalLimit / digitalStep - digitalOffset));
static_assert(int(-physicalLimit * inverseStep - digitalOffset)
    == int(-physicalLimit / digitalStep - digitalOffset));

inline qint16 storedValue(float sample)
{
    double value = 0.0 - double(sample);
    if (std::isnan(value))
        value = 0.0;
    value = std::clamp(value, -physicalLimit, physicalLimit);
    return qint16(int(value * inverseStep - digitalOffset));
}

void storeScalar(const float *in, qsizetype count, qint16 *out)
{
    for (qsizetype j = 0; j < count; ++j)
        out[j] = storedValue(in[j]);
}

#if defined(ORVEX_EDF_X86)
// Four samples at a time (SSE2, every x86-64 processor).
void storeSse2(const float *in, qsizetype count, qint16 *out)
{
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(physicalLimit);
    const __m128d bottom = _mm_set1_pd(-physicalLimit);
    const __m128d inverse = _mm_set1_pd(inverseStep);
    const __m128d offset = _mm_set1_pd(digitalOffset);
    auto convert = [&](__m128d value) {
        value = _mm_sub_pd(zero, value);
        value = _mm_and_pd(value, _mm_cmpord_pd(value, value)); // NaN -> 0
        value = _mm_min_pd(_mm_max_pd(value, bottom), top);
        return _mm_cvttpd_epi32(_mm_sub_pd(_mm_mul_pd(value, inverse), offset));
    };
    qsizetype j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128 samples = _mm_loadu_ps(in + j);
        const __m128i low = convert(_mm_cvtps_pd(samples));
        const __m128i high = convert(_mm_cvtps_pd(_mm_movehl_ps(samples, samples)));
        const __m128i four = _mm_unpacklo_epi64(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + j), _mm_packs_epi32(four, four));
    }
    storeScalar(in + j, count - j, out + j);
}

// Eight samples at a time (AVX; no FMA, which would round differently).
__attribute__((target("avx"))) inline __m128i convertAvx(__m256d sample)
{
    // The negation folded into the factor: clipping is symmetric and negating is exact, so
    // clip(x) x -inverse equals clip(-x) x inverse bit for bit.
    const __m256d ordered = _mm256_cmp_pd(sample, sample, _CMP_ORD_Q);
    __m256d value = _mm256_min_pd(
        _mm256_max_pd(sample, _mm256_set1_pd(-physicalLimit)), _mm256_set1_pd(physicalLimit));
    value = _mm256_and_pd(_mm256_mul_pd(value, _mm256_set1_pd(-inverseStep)), ordered); // NaN: 0
    return _mm256_cvttpd_epi32(_mm256_sub_pd(value, _mm256_set1_pd(digitalOffset)));
}

__attribute__((target("avx"))) void storeAvx(const float *in, qsizetype count, qint16 *out)
{
    qsizetype j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256 samples = _mm256_loadu_ps(in + j);
        const __m128i low = convertAvx(_mm256_cvtps_pd(_mm256_castps256_ps128(samples)));
        const __m128i high = convertAvx(_mm256_cvtps_pd(_mm256_extractf128_ps(samples, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm_packs_epi32(low, high));
    }
    storeScalar(in + j, count - j, out + j);
}

// Sixteen samples at a time (AVX-512 F). GCC 12 warns about the undefined upper halves inside its
// own AVX-512 headers when optimising; they are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) inline __m256i convertAvx512(__m512d sample)
{
    // As convertAvx: the negation folded into the factor, NaN masked to 0.
    const __mmask8 ordered = _mm512_cmp_pd_mask(sample, sample, _CMP_ORD_Q);
    __m512d value = _mm512_min_pd(
        _mm512_max_pd(sample, _mm512_set1_pd(-physicalLimit)), _mm512_set1_pd(physicalLimit));
    value = _mm512_maskz_mul_pd(ordered, value, _mm512_set1_pd(-inverseStep));
    return _mm512_cvttpd_epi32(_mm512_sub_pd(value, _mm512_set1_pd(digitalOffset)));
}

__attribute__((target("avx512f"))) void storeAvx512(const float *in, qsizetype count, qint16 *out)
{
    qsizetype j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m512 samples = _mm512_loadu_ps(in + j);
        const __m256i low = convertAvx512(_mm512_cvtps_pd(_mm512_castps512_ps256(samples)));
        const __m256i high = convertAvx512(_mm512_cvtps_pd(
            _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(samples), 1))));
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        // The values are within the 16-bit range already: the saturation changes nothing.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + j), _mm512_cvtsepi32_epi16(both));
    }
    storeScalar(in + j, count - j, out + j);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

using StoreKernel = void (*)(const float *, qsizetype, qint16 *);

bool supports(SampleKernel kernel)
{
#if defined(ORVEX_EDF_X86)
    __builtin_cpu_init();
    switch (kernel) {
    case SampleKernel::Avx512:
        return __builtin_cpu_supports("avx512f");
    case SampleKernel::Avx:
        return __builtin_cpu_supports("avx");
    default:
        return true;
    }
#else
    return kernel == SampleKernel::Fastest || kernel == SampleKernel::Baseline;
#endif
}

StoreKernel kernelFor(SampleKernel kernel)
{
#if defined(ORVEX_EDF_X86)
    if (kernel == SampleKernel::Fastest)
        kernel = supports(SampleKernel::Avx512) ? SampleKernel::Avx512
            : supports(SampleKernel::Avx)       ? SampleKernel::Avx
                                                : SampleKernel::Baseline;
    if (kernel == SampleKernel::Avx512 && supports(kernel))
        return storeAvx512;
    if (kernel == SampleKernel::Avx && supports(kernel))
        return storeAvx;
    return storeSse2;
#else
    Q_UNUSED(kernel);
    return storeScalar;
#endif
}

// A field of exactly width bytes: cut, blank-padded, printable ASCII only.
QByteArray field(QByteArray text, int width)
{
    text.truncate(width);
    for (char &c : text) {
        if (uchar(c) < 32 || uchar(c) > 126)
            c = '_';
    }
    return text.leftJustified(width, ' ');
}

QByteArray number(double value)
{
    // At most 8 characters: the ranges the writer uses are whole numbers.
    QByteArray text = QByteArray::number(value, 'g', 8);
    if (text.size() > 8)
        text = QByteArray::number(value, 'f', 0);
    return text;
}

QByteArray subfield(const QByteArray &text)
{
    if (text.trimmed().isEmpty())
        return "X";
    QByteArray out = text.trimmed();
    out.replace(' ', '_');
    return out;
}

QByteArray edfDate(const QDate &date)
{
    static const char *const months[]
        = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return QByteArray::number(date.day()).rightJustified(2, '0') + '-' + months[date.month() - 1]
        + '-' + QByteArray::number(date.year());
}

} // namespace

void storeSamples(const float *samples, qsizetype count, qint16 *digital, SampleKernel kernel)
{
    static const StoreKernel fastest = kernelFor(SampleKernel::Fastest);
    (kernel == SampleKernel::Fastest ? fastest : kernelFor(kernel))(samples, count, digital);
}

bool hasSampleKernel(SampleKernel kernel)
{
    return supports(kernel);
}

void packBdfSamples(const qint16 *digital, qsizetype count, char *out)
{
    qsizetype k = 0;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        // Four bytes stored per sample, the fourth overwritten by the next sample's first.
        for (; k + 1 < count; ++k) {
            const quint32 value = quint32(qint32(digital[k]));
            std::memcpy(out + 3 * k, &value, 4);
        }
    }
    for (; k < count; ++k) {
        const int value = digital[k];
        out[3 * k] = char(value & 0xff);
        out[3 * k + 1] = char((value >> 8) & 0xff);
        out[3 * k + 2] = char((value >> 16) & 0xff);
    }
}

QByteArray recordCountField(qint64 records)
{
    return field(QByteArray::number(records), recordCountWidth);
}

QByteArray header(const Header &h)
{
    const qsizetype n = h.signalList.size() + 1;
    const QDate date = h.start.date();
    const QTime time = h.start.time();
    QByteArray out;
    out.reserve(256 * (n + 1));
    if (h.bdf)
        out += char(0xFF) + QByteArray("BIOSEMI");
    else
        out += field("0", 8);
    out += field(h.patient, 80);
    out += field(h.recording, 80);
    out += date.toString(QStringLiteral("dd.MM.yy")).toLatin1();
    out += time.toString(QStringLiteral("hh.mm.ss")).toLatin1();
    out += field(QByteArray::number(256 * (n + 1)), 8);
    out += field(h.bdf ? "BDF+C" : "EDF+C", 44);
    out += recordCountField(h.records);
    out += field("1", 8);
    out += field(QByteArray::number(n), 4);

    const int annotationSamples = h.annotationBytes / (h.bdf ? 3 : 2);
    const QByteArray annotationLabel = h.bdf ? "BDF Annotations" : "EDF Annotations";
    auto each = [&](int width, auto value, const QByteArray &annotation) {
        for (const Signal &s : h.signalList)
            out += field(value(s), width);
        out += field(annotation, width);
    };
    each(
        16, [](const Signal &s) { return s.label; }, annotationLabel);
    each(
        80, [](const Signal &) { return QByteArray(); }, QByteArray());
    each(
        8, [](const Signal &s) { return s.dimension; }, QByteArray());
    each(
        8, [](const Signal &s) { return number(s.physicalMinimum); }, "-1");
    each(
        8, [](const Signal &s) { return number(s.physicalMaximum); }, "1");
    each(
        8, [](const Signal &s) { return QByteArray::number(s.digitalMinimum); },
        h.bdf ? "-8388608" : "-32768");
    each(
        8, [](const Signal &s) { return QByteArray::number(s.digitalMaximum); },
        h.bdf ? "8388607" : "32767");
    each(
        80, [](const Signal &s) { return s.prefilter; }, QByteArray());
    each(
        8, [](const Signal &s) { return QByteArray::number(s.samplesPerRecord); },
        QByteArray::number(annotationSamples));
    each(
        32, [](const Signal &) { return QByteArray(); }, QByteArray());
    return out;
}

QByteArray patientField(const QByteArray &code, int gender, const QDate &birthDate,
    const QByteArray &name, const QByteArray &additional)
{
    QByteArray out = subfield(code) + ' ';
    out += gender == 1 ? "M" : gender == 0 ? "F" : "X";
    out += ' ' + (birthDate.isValid() ? edfDate(birthDate) : QByteArray("X"));
    out += ' ' + subfield(name);
    if (!additional.trimmed().isEmpty())
        out += ' ' + additional.trimmed();
    return out;
}

QByteArray recordingField(const QDate &start, const QByteArray &equipment)
{
    return "Startdate " + edfDate(start) + " X X " + subfield(equipment);
}

QByteArray seconds(qint64 units)
{
    QByteArray out = '+' + QByteArray::number(units / 10000000);
    qint64 fraction = units % 10000000;
    if (fraction != 0) {
        QByteArray digits = QByteArray::number(fraction).rightJustified(7, '0');
        while (digits.endsWith('0'))
            digits.chop(1);
        out += '.' + digits;
    }
    return out;
}

QByteArray timekeepingTal(qint64 onset)
{
    return seconds(onset) + "\x14\x14" + '\0';
}

QByteArray annotationTal(qint64 onset, qint64 duration, const QByteArray &text)
{
    QByteArray out = seconds(onset);
    if (duration >= 0)
        out += '\x15' + seconds(duration).mid(1);
    QByteArray clean = text;
    for (char &c : clean) {
        if (uchar(c) < 32)
            c = '.';
    }
    return out + '\x14' + clean + '\x14' + '\0';
}

QByteArray keptAnnotationText(QByteArray utf8)
{
    if (utf8.size() > annotationTextBytes) {
        int n = annotationTextBytes;
        while (n > 0 && (uchar(utf8.at(n)) & 0xC0) == 0x80)
            --n;
        utf8.truncate(n);
    }
    for (char &c : utf8) {
        if (uchar(c) < 32)
            c = '.';
    }
    return utf8;
}

} // namespace EDFPlusFormat
