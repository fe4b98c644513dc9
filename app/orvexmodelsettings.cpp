// The model's copies of the settings into the engines, the threshold write-back and the
// parameters written into every new recording's log.

#include "app/applog.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "foundation/apphelper.h"
#include "signal/notchfilter.h"

#include <QDateTime>

#include <algorithm>

// A negative index means every node and an index in range means that node alone. An index past the
// end gives an empty list, so callers do nothing. With 3 cores, -1 gives 0, 1, 2 and 5 gives none.
QList<int> OrvexModel::nodesFor(int index) const
{
    QList<int> nodes;
    if (index < 0) {
        for (int i = 0; i < m_cores.size(); ++i)
            nodes.append(i);
    } else if (index < m_cores.size()) {
        nodes.append(index);
    }
    return nodes;
}

// Each of the three applyAll methods passes -1, so every core gets the settings.
void OrvexModel::applyAllSpectrumSettings()
{
    applySpectrumSettings(-1);
}

void OrvexModel::applyAllMeditationSettings()
{
    applyMeditationSettings(-1);
}

void OrvexModel::applyAllConcentrationSettings()
{
    applyConcentrationSettings(-1);
}

// The window size, the overlap and the Hamming percent are read from settings as doubles and
// handed on as floats.
void OrvexModel::applySpectrumSettings(int index)
{
    if (!settings)
        return;
    for (int i : nodesFor(index))
        m_cores.at(i)->startSpectrumCalculation(float(settings->getSpectrumWindowSizeSeconds()),
            float(settings->getSpectrumWindowOverlapSeconds()),
            float(settings->getSpectrumHammingWindowPercent()));
}

void OrvexModel::applyMeditationSettings(int index)
{
    applyIndexSettings(CortexCore::Meditation, QStringLiteral("Meditation"), index);
}

void OrvexModel::applyConcentrationSettings(int index)
{
    applyIndexSettings(CortexCore::Concentration, QStringLiteral("Concentration"), index);
}

// The settings keys are the prefix (Meditation or Concentration) followed by a suffix. Both
// histories are raised to at least 10 and the total history is twice the larger one: 1000 and 100
// give 2000. Smoothing is at least 1. The per-node thresholds saved by writeBackThresholds become
// each core's starting thresholds.
void OrvexModel::applyIndexSettings(int metaIndex, const QString &key, int index)
{
    if (!settings)
        return;
    auto intValue = [this, &key](const char *name) {
        return settings->getValue(key + QLatin1String(name)).toInt();
    };
    const int low = std::max(10, intValue("LowThresholdHistory"));
    const int top = std::max(10, intValue("TopThresholdHistory"));
    const int history = 2 * std::max(low, top);
    const int smoothing = std::max(1, intValue("Smoothing"));
    const bool limit = settings->getValue(key + QStringLiteral("LimitTo100")).toBool();
    const QString channels = settings->getValue(key + QStringLiteral("Channels")).toString();
    for (int i : nodesFor(index)) {
        // Node numbers in keys count from 1: node 0 reads "MeditationLowThreshold1".
        const QString n = QString::number(i + 1);
        const float initialLow
            = settings->getValue(key + QStringLiteral("LowThreshold") + n).toFloat();
        const float initialTop
            = settings->getValue(key + QStringLiteral("TopThreshold") + n).toFloat();
        m_cores.at(i)->startMetaIndexMetering(metaIndex, channels, initialLow, initialTop, 0, 45, 5,
            80, history, low, top, smoothing, limit);
    }
}

// Every core gets the same range; there is no per-node form.
void OrvexModel::applyMeditationRange()
{
    if (!settings)
        return;
    for (CortexCore *core : std::as_const(m_cores))
        core->setMeditationRange(float(settings->getMeditationMinFrequency()),
            float(settings->getMeditationMaxFrequency()));
}

// Every core gets the same setting.
void OrvexModel::applyRecordRawEDFAlongside()
{
    if (!settings)
        return;
    for (CortexCore *core : std::as_const(m_cores))
        core->enableRecordRawEDF(settings->getRecordRawEDFAlongside());
}

void OrvexModel::applyRecordTDFAlongside()
{
    if (!settings)
        return;
    for (CortexCore *core : std::as_const(m_cores))
        core->enableRecordTDF(settings->getRecordTDFAlongside());
}

void OrvexModel::refuseStoredNotchCentres()
{
    // A stored band-stop centre that is no notch (from before such centres were refused, or an
    // edited file) would amplify every node's whole signal: the default takes its place.
    const auto refused = [](const char *key, float stored, float kept) {
        qCWarning(lcApp).noquote().nospace()
            << "Stored setting " << key << " = " << stored << " Hz refused: a band-stop filter "
            << "below " << NotchFilter::LowestCentreHz
            << " Hz is no notch and amplifies the signal; the default " << kept << " Hz is kept";
    };
    if (const float stored = settings->getBSF(); !NotchFilter::isAcceptedCentre(stored)) {
        // The reset comes first so that the warning reports the default that replaced the stored
        // value.
        settings->resetBSF();
        refused("BSF", stored, settings->getBSF());
    }
    if (const float stored = settings->getBSF2(); !NotchFilter::isAcceptedCentre(stored)) {
        settings->resetBSF2();
        refused("BSF2", stored, settings->getBSF2());
    }
}

// Also run at the start of each search on node 0. The orders are set on every core before the
// cutoffs and both band-stop centres.
void OrvexModel::applyFilterSettings()
{
    if (!settings)
        return;
    for (CortexCore *core : std::as_const(m_cores)) {
        core->setHPFOrder(settings->getHPFOrder(), false);
        core->setLPFOrder(settings->getLPFOrder(), false);
        core->setFilters(
            settings->getLPF(), settings->getHPF(), settings->getBSF(), settings->getBSF2());
    }
}

// Each node has its own countdown, and only results carrying rhythms count. The decrement comes
// before the test, so a count of 1 writes at once. Each write sets the count back to
// ThresholdReload, so only every ThresholdReload-th such result is saved.
void OrvexModel::writeBackThresholds(int index, const CortexDataResult &result)
{
    if (!result.hasRhythms || index >= m_thresholdCountdowns.size() || !settings)
        return;
    if (--m_thresholdCountdowns[index] > 0)
        return;
    m_thresholdCountdowns[index] = ThresholdReload;
    // The same one-based suffix applyIndexSettings reads, so a later apply starts from the saved
    // thresholds.
    const QString n = QString::number(index + 1);
    auto store = [this, &n](const QString &key, const RhythmNormSample &sample) {
        settings->setValue(key + QStringLiteral("LowThreshold") + n, sample.low);
        settings->setValue(key + QStringLiteral("TopThreshold") + n, sample.top);
    };
    if (result.hasMeditation)
        store(QStringLiteral("Meditation"), result.meditation);
    if (result.hasConcentration)
        store(QStringLiteral("Concentration"), result.concentration);
}

// Does nothing for a missing core or without settings. Each item is logged with its own current
// time.
void OrvexModel::writeRecordingLogItems(int index)
{
    CortexCore *core = getCore(index);
    if (!core || !settings)
        return;
    // The run's parameters, in this order; the recording synchroniser finds a recording's
    // owner by its "GUID" line.
    const QList<QPair<QString, QVariant>> items {
        {QStringLiteral("MeditationChannels"), settings->getMeditationChannels()},
        {QStringLiteral("MeditationTopThresholdHistory"),
            settings->getMeditationTopThresholdHistory()},
        {QStringLiteral("MeditationLowThresholdHistory"),
            settings->getMeditationLowThresholdHistory()},
        {QStringLiteral("MeditationSmoothing"), settings->getMeditationSmoothing()},
        {QStringLiteral("ConcentrationChannels"), settings->getConcentrationChannels()},
        {QStringLiteral("ConcentrationTopThresholdHistory"),
            settings->getConcentrationTopThresholdHistory()},
        {QStringLiteral("ConcentrationLowThresholdHistory"),
            settings->getConcentrationLowThresholdHistory()},
        {QStringLiteral("ConcentrationSmoothing"), settings->getConcentrationSmoothing()},
        {QStringLiteral("OS"), AppHelper::OS()},
        {QStringLiteral("Version"), AppHelper::appVersion(true)},
    };
    for (const auto &[type, value] : items)
        core->addLogItem(value, type, QDateTime::currentDateTime());
    // The GUID line is added last, and only when the user identity is set.
    const QString guid = settings->getUserGuid();
    if (!guid.isEmpty())
        core->addLogItem(guid, QStringLiteral("GUID"), QDateTime::currentDateTime());
}
