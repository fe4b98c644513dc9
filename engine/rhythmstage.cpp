#include "engine/rhythmstage.h"

#include "engine/ownedcopy.h"
#include "signal/spectrumanalyzer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Rhythm samples are stamped from these keys of the analysers' band shares.
const QString alphaKey = QStringLiteral("alpha");
const QString betaKey = QStringLiteral("beta");
const QString gammaKey = QStringLiteral("gamma");
const QString deltaKey = QStringLiteral("delta");
const QString thetaKey = QStringLiteral("theta");
const QString sumKey = QStringLiteral("sum");

constexpr qsizetype rhythmHistoryLimit = 10000;
constexpr int qualityNeededForIndexes = 80; // a channel feeds the indexes above this quality

QList<QList<float>> ownedLists(const QList<QList<float>> &lists)
{
    QList<QList<float>> copy;
    copy.reserve(lists.size());
    for (const QList<float> &list : lists)
        copy.append(OwnedCopy::list(list));
    return copy;
}

QList<TimestampedData> ownedEntries(const QList<TimestampedData> &entries)
{
    QList<TimestampedData> copy;
    copy.reserve(entries.size());
    for (const TimestampedData &entry : entries)
        copy.append(TimestampedData(entry.time, ownedLists(entry.data)));
    return copy;
}

// Copies source's values into target when both hold the same keys (in their order); false
// otherwise. target is held by the caller only.
bool assignValues(QMap<QString, float> &target, const QMap<QString, float> &source)
{
    if (target.size() != source.size() || target.isEmpty())
        return false;
    auto from = source.cbegin();
    for (auto to = target.cbegin(); to != target.cend(); ++to, ++from) {
        if (to.key() != from.key())
            return false;
    }
    from = source.cbegin();
    for (auto to = target.begin(); to != target.end(); ++to, ++from)
        to.value() = from.value();
    return true;
}

} // namespace

int RhythmStage::signalQualityFromPower(float power)
{
    const double d = power;
    if (std::isnan(d))
        return 0;
    if (d < 10)
        return int(d / 0.1);
    if (d > 30) {
        const double q = (1.0 - (std::min(d, 50.0) - 30.0) / 20.0) * 100.0;
        return q < 0 ? 0 : int(q);
    }
    return 100;
}

RhythmStage::RhythmStage() = default;
RhythmStage::~RhythmStage() = default;

bool RhythmStage::analyse(const QList<QList<float>> &filtered, qint64 now, CortexDataResult &result,
    QList<StandartRhythmSample> &rhythms, const std::function<void()> &afterChannel)
{
    MetaIndex &meditation = metaIndexes[Meditation];
    MetaIndex &concentration = metaIndexes[Concentration];
    bool newSpectra = false;
    // Filled in place and handed out at the end: a set nobody holds any more is reused.
    QList<QList<float>> &spectra = m_spectraLists.next(filtered.size());
    QList<float> *spectrumOf = spectra.data();
    for (qsizetype i = 0; i < filtered.size(); ++i) {
        SpectrumAnalyzer *analyzer = analyzers[size_t(i)].get();
        // The analyser reuses its spectrum's storage once no other copy remains: the result
        // gets one of its own.
        const QList<float> fresh = analyzer->addDataSample(filtered.at(i));
        QList<float> &spectrum = spectrumOf[i];
        if (fresh.isEmpty()) {
            spectrum.clear(); // keeps the storage for the next spectrum
        } else {
            spectrum.resize(fresh.size());
            std::copy(fresh.cbegin(), fresh.cend(), spectrum.data());
        }
        if (!spectrum.isEmpty()) {
            newSpectra = true;
            m_spectraChanged = true;
            const QMap<QString, float> shares = analyzer->getLastRhythms();
            StandartRhythmSample sample;
            sample.alpha = shares.value(alphaKey);
            sample.beta = shares.value(betaKey);
            sample.gamma = shares.value(gammaKey);
            sample.delta = shares.value(deltaKey);
            sample.theta = shares.value(thetaKey);
            sample.spectrumPower = std::sqrt(shares.value(sumKey));
            sample.time = now;
            // One sample per channel at most: room for all at the first, not a growth per few.
            if (rhythms.isEmpty())
                rhythms.reserve(filtered.size());
            rhythms.append(sample);
            const int quality = signalQualityFromPower(sample.spectrumPower);
            if (i < signalQuality.size())
                signalQuality[i] = quality;
            if (quality > qualityNeededForIndexes) {
                if (meditation.channels.contains(int(i))) {
                    meditation.normalizer.addPartialValue(meditationInput(
                        analyzer->calculateCustomRhythm(meditationLow, meditationHigh)));
                }
                if (concentration.channels.contains(int(i)))
                    concentration.normalizer.addPartialValue(concentrationInput(sample));
            }
        }
        afterChannel();
    }
    result.spectra = spectra;
    return newSpectra;
}

void RhythmStage::updateIndexes(qint64 now, bool grab, qsizetype cap)
{
    for (MetaIndex &index : metaIndexes) {
        if (index.channels.isEmpty())
            continue;
        if (index.normalizer.partialValuesCount() > 0) {
            index.noDataSince = -1;
            index.normalizer.addValueFromPartial(now);
        } else {
            RhythmNormSample &current = index.normalizer.currentSampleRef();
            current.time = now;
            if (index.noDataSince == -1)
                index.noDataSince = now;
            if (now - index.noDataSince > index.noDataTimeoutMs)
                current.result = 0;
        }
        if (grab) {
            index.history.append(index.normalizer.currentSample());
            if (index.history.size() > cap)
                index.history.remove(0, index.history.size() - cap);
        }
    }
}

void RhythmStage::keepHistory(
    const QList<StandartRhythmSample> &rhythms, qint64 now, double keepMs, qsizetype cap)
{
    if (!rhythms.isEmpty()) {
        rhythmHistory.append(rhythms);
        if (rhythmHistory.size() > rhythmHistoryLimit)
            rhythmHistory.remove(0, rhythmHistory.size() - rhythmHistoryLimit);
    }
    while (!m_spectrumHistory.isEmpty() && double(now - m_spectrumHistory.first().time) > keepMs)
        m_spectrumHistory.removeFirst();
    // Also never more entries than samples kept: a wall clock stepped back (or one that stands
    // still) would otherwise let the history grow without end.
    const qsizetype entryLimit = std::max<qsizetype>(cap, 1) - 1;
    if (m_spectrumHistory.size() > entryLimit)
        m_spectrumHistory.remove(0, m_spectrumHistory.size() - entryLimit);
    prepareSpareSet();
    if (m_spectraChanged) {
        m_currentSpectra = QList<QList<float>>(); // its set is free once its entries go
        if (!analyzers.empty()) {
            QList<QList<float>> &set = freeSpectraSet(qsizetype(analyzers.size()));
            QList<float> *spectrumOf = set.data(); // held by the pool only: no copy
            for (size_t i = 0; i < analyzers.size(); ++i) {
                const QList<float> spectrum = analyzers[i]->getLastSpectrum();
                QList<float> &kept = spectrumOf[i];
                kept.resize(spectrum.size());
                std::copy(spectrum.cbegin(), spectrum.cend(), kept.data());
            }
            m_currentSpectra = set;
        }
        m_spectraChanged = false;
    }
    m_spectrumHistory.append(TimestampedData(now, m_currentSpectra));
}

QList<QList<float>> &RhythmStage::freeSpectraSet(qsizetype channels)
{
    // A set is free when the pool alone holds it. Free sets beyond the first, and a free set of
    // another size (the channels changed), are let go.
    auto isFree = [](const QList<QList<float>> &set) { return set.isDetached(); };
    while (!m_spectraSets.empty() && isFree(m_spectraSets.front())
        && (m_spectraSets.front().size() != channels
            || (m_spectraSets.size() > 1 && isFree(m_spectraSets[1])))) {
        // A whole set of the right size becomes the spare rather than going: the next step that
        // finds no free set takes it, and nothing is made again.
        if (m_spectraSets.front().size() == channels && m_spareMade < channels) {
            m_spareSet = std::move(m_spectraSets.front());
            m_spareMade = channels;
        }
        m_spectraSets.erase(m_spectraSets.begin());
    }
    // A vector rather than a queue: moving a few list handles per window step allocates nothing.
    if (!m_spectraSets.empty() && isFree(m_spectraSets.front())) {
        m_historyFull = true;
        std::rotate(m_spectraSets.begin(), m_spectraSets.begin() + 1, m_spectraSets.end());
    } else if (m_spareSet.size() == channels) {
        // Made ahead over the last blocks; channels it did not reach yet are sized by the caller.
        m_spectraSets.push_back(std::exchange(m_spareSet, {}));
        m_spareMade = 0;
    } else {
        m_spectraSets.emplace_back(channels);
    }
    return m_spectraSets.back();
}

void RhythmStage::prepareSpareSet()
{
    // While the history fills (until a step first finds a set its old entries let go of), no set
    // is free when a window step needs one: its 128 spectra (new memory, touched for the first
    // time) held that block up for milliseconds. A set is made ahead instead, an eighth of the
    // channels per block.
    const qsizetype channels = qsizetype(analyzers.size());
    if (m_historyFull || channels == 0
        || (m_spareSet.size() == channels && m_spareMade == channels))
        return;
    if (m_spareSet.size() != channels) {
        m_spareSet = QList<QList<float>>(channels);
        m_spareMade = 0;
    }
    const qsizetype bins = analyzers.front()->fftLength() / 2 + 1;
    const qsizetype end = std::min(channels, m_spareMade + std::max<qsizetype>(1, channels / 8));
    QList<float> *spectrumOf = m_spareSet.data(); // held by this stage only: no copy
    for (; m_spareMade < end; ++m_spareMade) {
        if (spectrumOf[m_spareMade].size() != bins)
            spectrumOf[m_spareMade] = QList<float>(bins);
    }
}

void RhythmStage::fillResult(CortexDataResult &result)
{
    result.hasSpectrum = true;
    result.hasRhythms = true;
    QList<QMap<QString, float>> &maps = m_rhythmMaps.next(qsizetype(analyzers.size()));
    QMap<QString, float> *mapOf = maps.data();
    for (size_t i = 0; i < analyzers.size(); ++i) {
        const QMap<QString, float> source = analyzers[i]->getLastRhythms();
        if (!assignValues(mapOf[i], source))
            mapOf[i] = OwnedCopy::map(source);
    }
    result.rhythms = maps;
    result.hasMeditation = true;
    result.hasConcentration = true;
    result.meditation = metaIndexes[Meditation].normalizer.currentSample();
    result.concentration = metaIndexes[Concentration].normalizer.currentSample();
}

QList<int> RhythmStage::qualityForResult()
{
    if (signalQuality.isEmpty())
        return {};
    QList<int> &quality = m_qualityLists.next(signalQuality.size());
    std::copy(signalQuality.cbegin(), signalQuality.cend(), quality.data());
    return quality;
}

QList<QList<float>> RhythmStage::lastSpectra() const
{
    QList<QList<float>> spectra;
    spectra.reserve(qsizetype(analyzers.size()));
    for (const auto &analyzer : analyzers)
        spectra.append(OwnedCopy::list(analyzer->getLastSpectrum()));
    return spectra;
}

QList<TimestampedData> RhythmStage::spectrumHistory() const
{
    return ownedEntries(m_spectrumHistory);
}

QList<TimestampedData> RhythmStage::takeSpectrumHistory()
{
    QList<TimestampedData> taken = ownedEntries(m_spectrumHistory);
    m_spectrumHistory.clear();
    return taken;
}
