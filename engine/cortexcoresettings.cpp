// CortexCore: processing settings, spectrum analysers, meta indexes and the algorithm
// registry. Every setter changes what the pipeline uses under the engine lock and emits its
// signals after releasing it.

#include "engine/cortexcore.h"

#include "engine/enginelog.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "signal/custombcialgorithm.h"
#include "signal/notchfilter.h"
#include "signal/spectrumanalyzer.h"

#include <algorithm>
#include <utility>

namespace {

// Bands of every analyser, in this order.
const SpectrumRhythm analyserBands[] = {
    {QStringLiteral("alpha"), 8, 14},
    {QStringLiteral("beta"), 14, 35},
    {QStringLiteral("theta"), 4, 8},
    {QStringLiteral("delta"), 0.5, 4},
    {QStringLiteral("gamma"), 35, 50},
};

// The longest history of a meta index's normaliser, as its own setters limit it.
constexpr int maximumIndexHistory = 100000;

// Frequencies: negative values (and not-a-number) switch a filter off.
float nonNegative(float value)
{
    // Comparing with `> 0` sends negatives and not-a-number to 0, because both fail the test. For
    // example, -3 gives 0 and NaN gives 0.
    return value > 0 ? value : 0.0f;
}

// A notch centre above 0 and below the lowest one the design makes a notch of would amplify the
// whole signal: it is refused (said on the console) and the caller keeps the centre it had.
bool refusedNotch(const QString &node, const char *name, float value)
{
    // The check runs on the clamped value, so a negative or NaN centre is tested exactly as it
    // would be stored.
    if (NotchFilter::isAcceptedCentre(nonNegative(value)))
        return false;
    // The console line shows the value as the caller passed it, not the clamped one.
    GlobalConsole::writeLine(
        QStringLiteral("%1 %2 %3 HZ REFUSED: A BAND-STOP FILTER BELOW %4 HZ IS "
                       "NO NOTCH AND AMPLIFIES THE SIGNAL")
            .arg(node, QLatin1String(name))
            .arg(double(value))
            .arg(double(NotchFilter::LowestCentreHz)));
    return true;
}

} // namespace

// --- Settings ---

void CortexCore::setFilters(float lpf, float hpf, float bsf, float bsf2)
{
    {
        EngineLocker lock(m_mutex, "setFilters");
        if (!lock)
            return;
        // LPF and HPF are always taken, clamped. A refused notch leaves only its own field as it
        // was, and the rest of the call goes on.
        m_lpf = nonNegative(lpf);
        m_hpf = nonNegative(hpf);
        if (!refusedNotch(m_nodeName, "BSF", bsf))
            m_bsf = nonNegative(bsf);
        if (!refusedNotch(m_nodeName, "BSF2", bsf2))
            m_bsf2 = nonNegative(bsf2);
        // All four values are set under one lock and rebuilt once, so the pipeline never runs with
        // half of them changed.
        rebuildLocked(true);
    }
    emit dataRecreated();
}

// When the lock cannot be taken, nothing is stored and no signal is sent. With apply false the
// value is stored without a rebuild or dataRecreated, so it takes effect at the next rebuild made
// elsewhere.
template <typename T>
void CortexCore::setEngineValue(T *target, T value, bool apply, const char *operation)
{
    {
        EngineLocker lock(m_mutex, operation);
        if (!lock)
            return;
        *target = value;
        if (!apply)
            return;
        rebuildLocked(true);
    }
    emit dataRecreated();
}

void CortexCore::setLPF(float value, bool apply)
{
    setEngineValue(&m_lpf, nonNegative(value), apply, "setLPF");
}

void CortexCore::setHPF(float value, bool apply)
{
    setEngineValue(&m_hpf, nonNegative(value), apply, "setHPF");
}

void CortexCore::setBSF(float value, bool apply)
{
    // The refusal happens before locking, so a refused centre is never stored, even with apply
    // false.
    if (refusedNotch(getNodeName(), "BSF", value))
        return;
    setEngineValue(&m_bsf, nonNegative(value), apply, "setBSF");
}

void CortexCore::setBSF2(float value, bool apply)
{
    if (refusedNotch(getNodeName(), "BSF2", value))
        return;
    setEngineValue(&m_bsf2, nonNegative(value), apply, "setBSF2");
}

void CortexCore::setLPFOrder(int order, bool apply)
{
    // Orders outside 1 to 8 are pulled to the nearest end. For example, 0 becomes 1 and 12 becomes
    // 8.
    setEngineValue(&m_lpfOrder, std::clamp(order, 1, 8), apply, "setLPFOrder");
}

void CortexCore::setHPFOrder(int order, bool apply)
{
    setEngineValue(&m_hpfOrder, std::clamp(order, 1, 8), apply, "setHPFOrder");
}

// Returns false when the lock fails or the index lies outside the montage, and then nothing
// changes. It returns true once the change is made, even without a rebuild. Its rebuild is asked
// with false, where the global setters pass true.
bool CortexCore::setMontageValue(int index, bool apply, const char *operation,
    const std::function<void(MontageChannel &)> &change)
{
    {
        EngineLocker lock(m_mutex, operation);
        if (!lock || index < 0 || index >= m_montage.channels.size())
            return false;
        change(m_montage.channels[index]);
        if (!apply)
            return true;
        rebuildLocked(false);
    }
    emit dataRecreated();
    return true;
}

void CortexCore::setFilter(Filters type, int index, float value, bool apply)
{
    // Only a BSF value goes through the notch check. Per-channel HPF, LPF and BSF values are
    // stored as given, without the nonNegative clamp.
    if (type == BSF && refusedNotch(getNodeName(), "BSF", value))
        return;
    setMontageValue(index, apply, "setFilter", [type, value](MontageChannel &channel) {
        switch (type) {
        case HPF:
            channel.hpf = value;
            break;
        case LPF:
            channel.lpf = value;
            break;
        case BSF:
            channel.bsf = value;
            break;
        }
    });
}

void CortexCore::setChannelScale(int index, double value, bool apply)
{
    setMontageValue(index, apply, "setChannelScale",
        [value](MontageChannel &channel) { channel.scale = value; });
}

void CortexCore::setChannelVisualScale(int index, double value, bool apply)
{
    // channelVisualScaleChanged is emitted whenever the value was stored, including when apply is
    // false and no rebuild happened.
    const bool changed = setMontageValue(index, apply, "setChannelVisualScale",
        [value](MontageChannel &channel) { channel.visualScale = value; });
    if (changed)
        emit channelVisualScaleChanged(index, value);
}

void CortexCore::setChannelOffset(int index, double value, bool apply)
{
    setMontageValue(index, apply, "setChannelOffset",
        [value](MontageChannel &channel) { channel.offset = value; });
}

bool CortexCore::setMontageChannelNames(const QList<QString> &names)
{
    {
        EngineLocker lock(m_mutex, "setMontageChannelNames");
        // The names must match the montage channels one for one. For example, 7 names for an
        // 8-channel montage return false and rename nothing.
        if (!lock || names.size() != m_montage.channels.size())
            return false;
        for (qsizetype i = 0; i < names.size(); ++i)
            m_montage.channels[i].name = names.at(i);
        rebuildLocked(true);
    }
    emit dataRecreated();
    // Besides dataRecreated, renaming also sends montageChanged, since the montage itself changed.
    emit montageChanged();
    return true;
}

void CortexCore::setStorageTimeSeconds(int seconds)
{
    EngineLocker lock(m_mutex, "setStorageTimeSeconds");
    // No range is checked; the seconds are only converted to float.
    if (lock)
        m_storageTimeSeconds = float(seconds);
}

void CortexCore::setMeditationRange(float low, float high)
{
    EngineLocker lock(m_mutex, "setMeditationRange");
    if (!lock)
        return;
    // The low end is at least 0.5 and the high end never below the low end. For example, (0.2,
    // 0.3) gives 0.5 and 0.5, and (4, 2) gives 4 and 4.
    m_rhythms.meditationLow = low >= 0.5f ? low : 0.5f;
    m_rhythms.meditationHigh = high >= m_rhythms.meditationLow ? high : m_rhythms.meditationLow;
}

void CortexCore::setDataFolder(const QString &folder)
{
    EngineLocker lock(m_mutex, "setDataFolder");
    if (lock)
        m_dataFolder = folder;
}

void CortexCore::setNodeName(const QString &name)
{
    EngineLocker lock(m_mutex, "setNodeName");
    if (lock)
        m_nodeName = name;
}

void CortexCore::setClock(std::shared_ptr<const Clock> clock)
{
    EngineLocker lock(m_mutex, "setClock");
    // A null clock falls back to the system clock, so m_clock is never left empty.
    if (lock)
        m_clock = clock ? std::move(clock) : Clock::system();
}

bool CortexCore::startSpectrumCalculation(
    float windowSeconds, float stepSeconds, float hanningPercent)
{
    std::vector<std::unique_ptr<SpectrumAnalyzer>> previous;
    {
        EngineLocker lock(m_mutex, "startSpectrumCalculation");
        // A failed lock still reports true, as the success path does.
        if (!lock)
            return true;
        m_rhythms.swapAnalyzers(previous);
        // The spectrum figures are reset first, so they read 0 when the device has no channels and
        // the loop never runs.
        m_spectrumFrequencyStep = 0;
        m_spectrumWindowSeconds = 0;
        m_spectrumWindowStepSeconds = 0;
        m_spectrumHanningPercent = 0;
        // There is one analyser per device channel, not per montage channel.
        for (int i = 0; i < m_session.channelCount; ++i) {
            auto analyzer = std::make_unique<SpectrumAnalyzer>();
            // Surplus analysers of a montage narrower than the device are named by position.
            analyzer->setChannelName(
                i < m_montage.channels.size() ? m_montage.channels.at(i).name : QString::number(i));
            for (const SpectrumRhythm &band : analyserBands)
                analyzer->addRhythm(band);
            analyzer->setDataFrequency(m_session.frequency);
            analyzer->setSmoothingWindowPercent(hanningPercent);
            analyzer->setWindowSize(windowSeconds);
            analyzer->setWindowStep(stepSeconds);
            // Every analyser gets the same window, step and smoothing, so the values written on
            // each pass agree and the last pass leaves them in place.
            m_spectrumFrequencyStep = analyzer->getFrequencyStep();
            m_spectrumWindowSeconds = windowSeconds;
            m_spectrumWindowStepSeconds = stepSeconds;
            m_spectrumHanningPercent = hanningPercent;
            m_rhythms.analyzers.push_back(std::move(analyzer));
        }
    }
    // The previous analysers are released here, outside the lock.
    return true;
}

bool CortexCore::meteringLocked(int index, const QList<int> &channels, float initialLow,
    float initialTop, float lowMin, float lowMax, float topMin, float topMax, int historySize,
    int historySizeLow, int historySizeTop, int resultSmoothing, bool limitTo100)
{
    // An index that is not a meta index is ignored but still reported as success.
    if (!isMetaIndex(index))
        return true;
    // The normaliser reserves its histories up front: a size from a settings file or the API
    // must not turn into an allocation without limit.
    auto bounded = [this, index](int size, const char *what) {
        // Sizes above the limit are cut to it with a warning; smaller ones, negatives included,
        // pass through unchanged. For example, 250000 becomes 100000.
        if (size <= maximumIndexHistory)
            return size;
        qCWarning(lcEngine).noquote().nospace()
            << m_nodeName << " META INDEX " << index << ": " << what << " " << size
            << " LIMITED TO " << maximumIndexHistory;
        return maximumIndexHistory;
    };
    historySize = bounded(historySize, "HISTORY SIZE");
    historySizeLow = bounded(historySizeLow, "LOW HISTORY SIZE");
    historySizeTop = bounded(historySizeTop, "TOP HISTORY SIZE");
    // The cast is reached only after isMetaIndex accepted the index.
    MetaIndex &metaIndex = m_rhythms.metaIndexes[size_t(index)];
    metaIndex.channels = channels;
    metaIndex.normalizer.init(initialLow, initialTop, lowMin, lowMax, historySizeLow, topMin,
        topMax, historySizeTop, historySize, resultSmoothing, limitTo100);
    return true;
}

bool CortexCore::startMetaIndexMetering(int index, const QList<int> &channels, float initialLow,
    float initialTop, float lowMin, float lowMax, float topMin, float topMax, int historySize,
    int historySizeLow, int historySizeTop, int resultSmoothing, bool limitTo100)
{
    EngineLocker lock(m_mutex, "startMetaIndexMetering");
    if (!lock)
        return true;
    return meteringLocked(index, channels, initialLow, initialTop, lowMin, lowMax, topMin, topMax,
        historySize, historySizeLow, historySizeTop, resultSmoothing, limitTo100);
}

bool CortexCore::startMetaIndexMetering(int index, const QString &channelNames, float initialLow,
    float initialTop, float lowMin, float lowMax, float topMin, float topMax, int historySize,
    int historySizeLow, int historySizeTop, int resultSmoothing, bool limitTo100)
{
    // Names are resolved against the montage in the same locked step that installs them.
    EngineLocker lock(m_mutex, "startMetaIndexMetering");
    if (!lock)
        return true;
    // If names were resolved in a separate locked call, the montage could change between the
    // lookup and the install.
    return meteringLocked(index, channelIndexesLocked(channelNames), initialLow, initialTop, lowMin,
        lowMax, topMin, topMax, historySize, historySizeLow, historySizeTop, resultSmoothing,
        limitTo100);
}

void CortexCore::stopMetaIndexMetering(int index)
{
    // Kept for callers; an index is switched off by metering it over no channels.
    Q_UNUSED(index)
}

QList<int> CortexCore::channelIndexesLocked(const QString &text) const
{
    QList<int> indexes;
    // Parts are not trimmed, so "Fp1, Fp2" looks up " Fp2" with its space. Names the montage does
    // not know are dropped, so the list can be shorter than the text, and a repeated name yields
    // its index twice.
    const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const int index = m_montage.indexOf(part);
        if (index >= 0)
            indexes.append(index);
    }
    return indexes;
}

QList<int> CortexCore::channelIndexesFromNameString(const QString &text) const
{
    EngineLocker lock(m_mutex, "channelIndexesFromNameString");
    // When the lock cannot be taken, the result is an empty list, the same as for text matching no
    // channel.
    return lock ? channelIndexesLocked(text) : QList<int>();
}

void CortexCore::addCustomBCIAlgorithm(CustomBCIAlgorithm *algorithm)
{
    // A null algorithm is ignored before any locking.
    if (!algorithm)
        return;
    EngineLocker lock(m_mutex, "addCustomBCIAlgorithm");
    if (lock)
        m_algorithms.add(algorithm);
}

bool CortexCore::removeCustomBCIAlgorithm(const QString &name)
{
    EngineLocker lock(m_mutex, "removeCustomBCIAlgorithm");
    if (!lock)
        return false;
    // Returns the registry's answer, and false too when the lock cannot be taken.
    return m_algorithms.remove(name);
}

void CortexCore::clearCustomBCIAlgorithms()
{
    EngineLocker lock(m_mutex, "clearCustomBCIAlgorithms");
    if (!lock)
        return;
    // Nothing is cleared when the lock fails.
    m_algorithms.clear();
}
