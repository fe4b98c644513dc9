#include "engine/rhythmstage.h"

#include "engine/ownedcopy.h"
#include "signal/spectrumanalyzer.h"

#include <algorithm>
#include <cmath>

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
    result.spectra.reserve(filtered.size());
    for (qsizetype i = 0; i < filtered.size(); ++i) {
        SpectrumAnalyzer *analyzer = analyzers[size_t(i)].get();
        // The analyser reuses its spectrum's storage once no other copy remains: the result
        // gets one of its own.
        QList<float> spectrum = OwnedCopy::list(analyzer->addDataSample(filtered.at(i)));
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
        result.spectra.append(std::move(spectrum));
        afterChannel();
    }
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
    if (m_spectraChanged) {
        m_currentSpectra = QList<QList<float>>();
        m_currentSpectra.reserve(qsizetype(analyzers.size()));
        for (const auto &analyzer : analyzers)
            m_currentSpectra.append(analyzer->getLastSpectrum());
        m_spectraChanged = false;
    }
    m_spectrumHistory.append(TimestampedData(now, m_currentSpectra));
}

void RhythmStage::fillResult(CortexDataResult &result) const
{
    result.hasSpectrum = true;
    result.hasRhythms = true;
    result.rhythms.reserve(qsizetype(analyzers.size()));
    for (const auto &analyzer : analyzers)
        result.rhythms.append(OwnedCopy::map(analyzer->getLastRhythms()));
    result.hasMeditation = true;
    result.hasConcentration = true;
    result.meditation = metaIndexes[Meditation].normalizer.currentSample();
    result.concentration = metaIndexes[Concentration].normalizer.currentSample();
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
