#include "signal/spectrumanalyzer.h"

#include "signal/realfft.h"
#include "signal/spectrumkernels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace {

// Windows are capped so that a silly sampling rate or window length cannot overflow the sample
// counts or ask for gigabytes: 2^24 samples is over an hour at 4 kHz.
constexpr float MaximumWindowSamples = float(1 << 24);

int roundedSamples(float value)
{
    if (!(value > 0))
        return 0;
    return int(std::round(std::min(value, MaximumWindowSamples)));
}

bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

SpectrumAnalyzer::SpectrumAnalyzer(QObject *parent)
    : QObject(parent)
{ }

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::setChannelName(const QString &name)
{
    m_channelName = name;
}

void SpectrumAnalyzer::setDataFrequency(float hz)
{
    m_samplingRate = hz >= 0 && std::isfinite(hz) ? hz : 0.0f;
    refreshData();
}

void SpectrumAnalyzer::setWindowSize(float seconds)
{
    m_windowSize = seconds >= 0.1f ? seconds : 0.1f;
    refreshData();
}

void SpectrumAnalyzer::setWindowStep(float seconds)
{
    m_windowStep = seconds >= 0.01f ? seconds : 0.01f;
    refreshData();
}

void SpectrumAnalyzer::setSmoothingWindowPercent(float percent)
{
    m_smoothingPercent = percent >= 0 ? std::min(percent, 50.0f) : 0.0f;
    refreshData();
}

void SpectrumAnalyzer::addRhythm(const SpectrumRhythm &rhythm)
{
    m_rhythms.append(rhythm);
    refreshData();
}

void SpectrumAnalyzer::addRhythm(const QString &name, float low, float high)
{
    addRhythm(SpectrumRhythm(name, low, high));
}

void SpectrumAnalyzer::setOutputRhythmsValues(bool output)
{
    m_outputRhythmValues = output;
}

float SpectrumAnalyzer::getFrequencyStep() const
{
    return m_frequencies.size() >= 2 ? m_frequencies.at(1) : 0.0f;
}

void SpectrumAnalyzer::refreshData()
{
    ++m_generation;
    m_buffer.clear();
    m_pendingSkip = 0;
    m_windowSamples = roundedSamples(m_samplingRate * m_windowSize);
    m_stepSamples = roundedSamples(m_samplingRate * m_windowStep);
    m_fftLength = CalcSpectrumNFFT(m_samplingRate, m_windowSamples);
    m_frequencies = CalcSpectrumFrequencies(m_samplingRate, m_windowSamples);
    rebuildRhythms();
    m_taperStale = true;
    m_taper.clear();
}

void SpectrumAnalyzer::rebuildRhythms()
{
    // The key addresses of the kept map point into the band list, which may have moved.
    m_shareLayoutBins = -1;
    m_lastRhythmsKeys.clear();
    m_lastRhythmsEntries.clear();
    m_customBand.valid = false;
    m_lowestBin = int(m_frequencies.size());
    m_highestBin = 0;
    m_rhythmBins.clear();
    for (const SpectrumRhythm &rhythm : std::as_const(m_rhythms))
        m_rhythmBins.append(rhythmArrayIndexes(rhythm.low, rhythm.high));

    // Band indexes in name order, equal names in band order (the later one is entered last).
    m_rhythmNameOrder.clear();
    for (int i = 0; i < m_rhythms.size(); ++i)
        m_rhythmNameOrder.append(i);
    std::stable_sort(m_rhythmNameOrder.begin(), m_rhythmNameOrder.end(),
        [this](int a, int b) { return m_rhythms.at(a).name < m_rhythms.at(b).name; });
}

QPair<int, int> SpectrumAnalyzer::rhythmArrayIndexes(float lower, float upper)
{
    QPair<int, int> bins(0, 0);
    const auto begin = m_frequencies.cbegin();
    const auto end = m_frequencies.cend();
    const auto first = std::find_if(begin, end, [lower](float f) { return f >= lower; });
    if (first != end) {
        bins.first = int(first - begin);
        m_lowestBin = std::min(m_lowestBin, bins.first);
    }
    const auto last = std::find_if(begin, end, [upper](float f) { return f >= upper; });
    if (last != end) {
        bins.second = int(last - begin);
        m_highestBin = std::max(m_highestBin, bins.second);
    }
    return bins;
}

QList<float> SpectrumAnalyzer::addDataSample(const QList<float> &samples)
{
    // Without a window nothing can ever be computed from these samples.
    if (m_windowSamples <= 0)
        return {};

    qsizetype start = 0;
    if (m_pendingSkip > 0) {
        start = std::min(m_pendingSkip, samples.size());
        m_pendingSkip -= start;
    }
    if (start == 0)
        m_buffer.append(samples);
    else
        m_buffer.append(QList<float>(samples.constBegin() + start, samples.constEnd()));

    // Every full window is used, one step apart, so a block longer than the step neither makes
    // the buffer grow call after call nor lets the spectra fall ever further behind the signal.
    // A step that rounds to 0 samples would repeat one window forever: it advances by one.
    const qsizetype step = std::max(m_stepSamples, 1);
    // A receiver connected directly may change the parameters (which empties the buffer) or
    // feed samples itself; either shows as a new generation, and this call then leaves the
    // buffer to the newer owner.
    const quint64 generation = ++m_generation;
    QList<float> result;
    qsizetype offset = 0;
    bool computed = false;
    while (m_buffer.size() - offset >= m_windowSamples) {
        if (m_windowSamples > 2)
            m_lastSpectrum = computeSpectrum(m_buffer.constData() + offset, m_windowSamples);
        if (m_generation == generation)
            emit spectrumCalculated(m_lastSpectrum);
        computed = true;
        if (m_generation != generation)
            return m_lastSpectrum;
        const qsizetype available = m_buffer.size() - offset;
        if (step > available) {
            m_pendingSkip = step - available;
            offset += available;
        } else {
            offset += step;
        }
    }
    if (offset > 0)
        m_buffer.remove(0, offset);
    if (computed)
        result = m_lastSpectrum;
    return result;
}

void SpectrumAnalyzer::computeTaper(int windowLength, int taperLength)
{
    m_taperStale = false;
    m_taper.clear();
    m_taper.reserve(taperLength);
    float sum = 0;
    for (int j = 0; j < taperLength; ++j) {
        const float w = float(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * double(j) / double(taperLength))));
        m_taper.append(w);
        sum += w;
    }
    const float s = float(windowLength - taperLength) + sum;
    // The taper removes part of the window's energy; the gain restores the mean amplitude.
    m_windowGain = double(windowLength) / double(s);
}

QList<float> SpectrumAnalyzer::calculateSpectrum(QList<float> window)
{
    return computeSpectrum(window.constData(), window.size());
}

QList<float> SpectrumAnalyzer::computeSpectrum(const float *values, qsizetype size)
{
    // The previous spectrum's storage is reused when nobody else holds it any more.
    QList<float> spectrum = std::exchange(m_lastSpectrum, {});
    m_lastTotal = 0;
    if (size != m_windowSamples || size <= 0)
        return {};
    const int length = int(size);

    const float mean = SpectrumKernels::sum(values, length) / float(length);

    if (!m_transform || m_transform->length() != m_fftLength)
        m_transform = std::make_unique<RealFft>(m_fftLength);
    float *in = m_transform->input();

    // Mean removed, both ends tapered. The taper weights are single-precision values, so the
    // float product is the double product rounded once to single precision.
    double amplitudeScale = 2.0 / double(length);
    const float fraction = std::min(0.5f, std::max(0.0f, m_smoothingPercent / 100.0f));
    const int taperLength = int(float(length) * 2.0f * fraction);
    int head = 0; // tapered samples at the start
    int tail = 0; // at the end
    if (taperLength > 0 && taperLength <= length) {
        if (m_taper.isEmpty() || m_taperStale || m_taper.size() != taperLength)
            computeTaper(length, taperLength);
        head = taperLength / 2;
        tail = taperLength - head;
        // The window gain, which restores the mean amplitude that the taper removes, is applied
        // to the amplitudes below: the transform is linear, and one pass over the window is
        // saved.
        amplitudeScale *= m_windowGain;
    }
    SpectrumKernels::removeMeanAndTaper(values, length, mean, m_taper.constData(), head, tail, in);
    std::fill(in + length, in + m_fftLength, 0.0f);
    m_transform->execute();

    const std::complex<float> *out = m_transform->output();
    const int bins = m_fftLength / 2 + 1;
    if (!spectrum.isDetached() || spectrum.size() != bins)
        spectrum = QList<float>(bins);
    const float total
        = SpectrumKernels::magnitudes(out, bins, float(amplitudeScale), spectrum.data());

    updateLastRhythms(spectrum, total);
    m_lastSpectrum = spectrum;
    emit spectrumRhythmsCalculated(m_lastRhythms);
    return spectrum;
}

QMap<QString, float> SpectrumAnalyzer::calculateRhythms(const QList<float> &spectrum)
{
    if (!computeShares(spectrum, SpectrumKernels::sum(spectrum.constData(), spectrum.size())))
        return {};
    return sharesAsNewMap();
}

void SpectrumAnalyzer::buildShareLayout(qsizetype bins)
{
    // Keys in map order: bands by name, of equal names the later band only; "sum" where it
    // sorts, winning over a band of that name. Bands whose bins do not fit are left out.
    m_shareLayout.clear();
    m_shareLayoutKeys.clear();
    bool sumEntered = false;
    m_shareBins.clear();
    auto binsOf = [this](int band) {
        if (band < 0)
            return SpectrumKernels::Range {};
        const auto [first, end] = m_rhythmBins.at(band);
        return SpectrumKernels::Range {first, std::max(0, end - first)};
    };
    auto enter = [this, &binsOf](int band, const QString *key) {
        m_shareLayout.append({band, key});
        m_shareLayoutKeys.append(key);
        m_shareBins.append(binsOf(band));
    };
    for (int index : std::as_const(m_rhythmNameOrder)) {
        const auto [first, end] = m_rhythmBins.at(index);
        if (first < 0 || first >= bins || end < 0 || end >= bins)
            continue;
        const QString &name = m_rhythms.at(index).name;
        if (!sumEntered && m_sumKey < name) {
            enter(-1, &m_sumKey);
            sumEntered = true;
        }
        if (name == m_sumKey)
            continue;
        if (!m_shareLayoutKeys.isEmpty() && *m_shareLayoutKeys.last() == name) {
            m_shareLayout.last().band = index;
            m_shareBins.last() = binsOf(index);
            continue;
        }
        enter(index, &name);
    }
    if (!sumEntered)
        enter(-1, &m_sumKey);
    m_shareLayoutBins = bins;
}

bool SpectrumAnalyzer::computeShares(const QList<float> &spectrum, float total)
{
    const qsizetype n = spectrum.size();
    if (m_lowestBin < 0 || m_lowestBin >= n || m_highestBin < 0 || m_highestBin >= n)
        return false;
    const float *values = spectrum.constData();
    if (m_outputRhythmValues)
        m_lastRhythmValues.insert(QStringLiteral("sum"), spectrum);
    if (!(total > 0))
        return false;

    if (m_shareLayoutBins != n)
        buildShareLayout(n);
    const qsizetype entries = m_shareLayout.size();
    m_shareValues.resize(entries);
    float *shares = m_shareValues.data();
    const ShareSlot *layout = m_shareLayout.constData();
    SpectrumKernels::sums(values, m_shareBins.constData(), entries, shares);
    for (qsizetype i = 0; i < entries; ++i)
        shares[i] = layout[i].band < 0 ? total : shares[i] * 100 / total;
    if (m_outputRhythmValues) {
        for (qsizetype i = 0; i < entries; ++i) {
            const int band = layout[i].band;
            if (band < 0)
                continue;
            const SpectrumKernels::Range bins = m_shareBins.at(i);
            m_lastRhythmValues.insert(m_rhythms.at(band).name,
                bins.count > 0 ? spectrum.mid(bins.first, bins.count) : QList<float>());
        }
    }
    m_lastTotal = total;
    return true;
}

QMap<QString, float> SpectrumAnalyzer::sharesAsNewMap() const
{
    std::map<QString, float> shares;
    for (qsizetype i = 0; i < m_shareLayoutKeys.size(); ++i)
        shares.emplace_hint(shares.end(), *m_shareLayoutKeys.at(i), m_shareValues.at(i));
    return QMap<QString, float>(std::move(shares));
}

void SpectrumAnalyzer::updateLastRhythms(const QList<float> &spectrum, float total)
{
    if (!computeShares(spectrum, total)) {
        m_lastRhythms.clear();
        m_lastRhythmsKeys.clear();
        m_lastRhythmsEntries.clear();
        return;
    }
    // A new map costs an allocation per key, more than the rest of a spectrum together. The
    // last map is written in place when nobody else holds it (copy-on-write makes that safe: a
    // map handed out and still held is never written) and its keys are the same; the keys are
    // compared by address, as they point into the band list or to m_sumKey. The entries are
    // those of this very map: it is only ever replaced here, and the entries with it.
    if (m_lastRhythms.isDetached() && m_lastRhythmsKeys == m_shareLayoutKeys) {
        QMap<QString, float>::iterator *entries = m_lastRhythmsEntries.data();
        const float *shares = m_shareValues.constData();
        for (qsizetype i = 0; i < m_lastRhythmsEntries.size(); ++i)
            entries[i].value() = shares[i];
        return;
    }
    m_lastRhythms = sharesAsNewMap();
    m_lastRhythmsKeys = m_shareLayoutKeys;
    m_lastRhythmsEntries.clear();
    for (auto it = m_lastRhythms.begin(); it != m_lastRhythms.end(); ++it)
        m_lastRhythmsEntries.append(it);
}

float SpectrumAnalyzer::calculateCustomRhythm(float lower, float upper)
{
    if (m_lastSpectrum.isEmpty())
        return 0;
    // The engine asks for the same band after every spectrum: its bins are looked up once per
    // set of bands (their lowest and highest bin then already include it).
    if (!m_customBand.valid || m_customBand.lower != lower || m_customBand.upper != upper)
        m_customBand = {lower, upper, rhythmArrayIndexes(lower, upper), true};
    const auto [first, end] = m_customBand.bins;
    const qsizetype n = m_lastSpectrum.size();
    float sum = 0;
    for (qsizetype k = std::max(first, 0); k < end && k < n; ++k)
        sum += m_lastSpectrum.at(k);
    if (m_lastTotal == 0) {
        m_lastTotal = SpectrumKernels::sum(m_lastSpectrum.constData(), m_lastSpectrum.size());
        if (m_lastTotal == 0)
            return 0;
    }
    return sum / m_lastTotal;
}

SpectrumAnalyzer::BandValues SpectrumAnalyzer::lastBandValues(const QString &rhythmName) const
{
    const qsizetype band = std::distance(m_rhythms.cbegin(),
        std::find_if(m_rhythms.cbegin(), m_rhythms.cend(),
            [&rhythmName](const SpectrumRhythm &r) { return r.name == rhythmName; }));
    if (band >= m_rhythms.size() || band >= m_rhythmBins.size())
        return {};
    BandValues result;
    result.values = m_lastRhythmValues.value(rhythmName);
    result.firstBin = m_rhythmBins.at(band).first;
    result.count = std::min(result.values.size(), m_frequencies.size() - result.firstBin);
    return result;
}

float SpectrumAnalyzer::calcMaximumDominantFrequency(const QString &rhythmName, double step)
{
    const BandValues band = lastBandValues(rhythmName);
    const QList<float> &values = band.values;
    const int first = band.firstBin;
    const qsizetype count = band.count;
    if (count <= 0)
        return 0;

    // With a positive step (Hz) each bin counts together with its neighbours within half a
    // step on either side, so a broad peak wins over a single sharp bin.
    qsizetype best = 0;
    double bestValue = -1;
    for (qsizetype j = 0; j < count; ++j) {
        double value = values.at(j);
        if (step > 0) {
            value = 0;
            const double centre = m_frequencies.at(first + j);
            for (qsizetype i = 0; i < count; ++i) {
                if (std::fabs(double(m_frequencies.at(first + i)) - centre) <= step / 2)
                    value += values.at(i);
            }
        }
        if (value > bestValue) {
            bestValue = value;
            best = j;
        }
    }
    return m_frequencies.at(first + best);
}

float SpectrumAnalyzer::calcWeightedAverageFrequency(const QString &rhythmName)
{
    const BandValues band = lastBandValues(rhythmName);
    const QList<float> &values = band.values;
    const int first = band.firstBin;
    const qsizetype count = band.count;
    if (count <= 0)
        return 0;
    float weighted = 0;
    float sum = 0;
    for (qsizetype j = 0; j < count; ++j) {
        weighted += values.at(j) * m_frequencies.at(first + j);
        sum += values.at(j);
    }
    return sum != 0 ? weighted / sum : 0.0f;
}

int SpectrumAnalyzer::CalcSpectrumNFFT(float fs, int samples)
{
    Q_UNUSED(fs)
    if (samples <= 0)
        return 0;
    int n = 1;
    while (n < samples && n < (1 << 30))
        n <<= 1;
    return n;
}

QList<float> SpectrumAnalyzer::CalcSpectrumFrequencies(float fs, int samples)
{
    const int n = CalcSpectrumNFFT(fs, samples);
    QList<float> frequencies;
    if (n <= 0)
        return frequencies;
    const float ratio = fs / float(n);
    frequencies.reserve(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        frequencies.append(float(k) * ratio);
    return frequencies;
}

float SpectrumAnalyzer::CalcSpectrumFrequenciesStep(float fs, int samples)
{
    return CalcSpectrumFrequenciesStepFromNFFT(fs, CalcSpectrumNFFT(fs, samples));
}

float SpectrumAnalyzer::CalcSpectrumFrequenciesStepFromNFFT(float fs, int n)
{
    return n > 0 ? fs / float(n) : 0.0f;
}

void SpectrumAnalyzer::ConvertDataForFFt(
    int n, const QList<float> &samples, QList<std::complex<float>> *complex)
{
    if (!complex)
        return;
    const qsizetype size = std::max(qsizetype(std::max(n, 0)), samples.size());
    complex->fill(std::complex<float>(0, 0), size);
    for (qsizetype i = 0; i < samples.size(); ++i)
        (*complex)[i] = std::complex<float>(samples.at(i), 0);
}

void SpectrumAnalyzer::make_w(int k, int n, std::complex<float> &w)
{
    if (n == 0 || k % n == 0) {
        w = std::complex<float>(1, 0);
        return;
    }
    const double angle = -2.0 * std::numbers::pi * double(k) / double(n);
    w = std::complex<float>(float(std::cos(angle)), float(std::sin(angle)));
}

void SpectrumAnalyzer::fft(int n, std::complex<float> *input, std::complex<float> *output)
{
    if (!input || !output || !isPowerOfTwo(n))
        return;
    if (input != output)
        std::copy(input, input + n, output);
    if (n >= 2)
        fftRecursive(n, output);
}

void SpectrumAnalyzer::fftRecursive(int n, std::complex<float> *data)
{
    if (n == 2) {
        const std::complex<float> a = data[0];
        const std::complex<float> b = data[1];
        data[0] = a + b;
        data[1] = a - b;
        return;
    }
    const int half = n / 2;
    // Odd-indexed values in the first half, even-indexed ones in the second.
    std::vector<std::complex<float>> scratch(static_cast<size_t>(n));
    for (int i = 0; i < half; ++i) {
        scratch[size_t(i)] = data[2 * i + 1];
        scratch[size_t(half + i)] = data[2 * i];
    }
    fftRecursive(half, scratch.data());
    fftRecursive(half, scratch.data() + half);
    for (int k = 0; k < half; ++k) {
        std::complex<float> w;
        make_w(k, n, w);
        const std::complex<float> odd = w * scratch[size_t(k)];
        const std::complex<float> even = scratch[size_t(half + k)];
        data[k] = even + odd;
        data[k + half] = even - odd;
    }
}
