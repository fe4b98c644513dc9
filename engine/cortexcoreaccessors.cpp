// CortexCore: getters and data-grab mode. Every operation here holds the engine lock while it
// copies or takes what the pipeline keeps (see the class comment).

#include "engine/cortexcore.h"

#include "engine/ownedcopy.h"
#include "signal/spectrumanalyzer.h"

#include <utility>

// --- Getters ---

QList<QList<float>> CortexCore::getFilteredData() const
{
    // Every accessor follows this pattern: when the locker converts to false, no engine state is
    // read and a default value is returned, so callers cannot tell a failed lock from genuinely
    // empty data.
    EngineLocker lock(m_mutex, "getFilteredData");
    return lock ? m_buffers.filteredData() : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getRawData() const
{
    EngineLocker lock(m_mutex, "getRawData");
    return lock ? m_buffers.rawData() : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getRawDeviceData() const
{
    EngineLocker lock(m_mutex, "getRawDeviceData");
    return lock ? m_buffers.rawDeviceData() : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getLastSpectrum() const
{
    EngineLocker lock(m_mutex, "getLastSpectrum");
    return lock ? m_rhythms.lastSpectra() : QList<QList<float>>();
}

QList<TimestampedData> CortexCore::getSpectrumData() const
{
    EngineLocker lock(m_mutex, "getSpectrumData");
    return lock ? m_rhythms.spectrumHistory() : QList<TimestampedData>();
}

// Only the first analyzer's frequency axis is returned. When no analyzers exist yet, the result is
// the one-element list {1.0f} rather than an empty list, so a held lock never yields an empty
// result here.
QList<float> CortexCore::getCurrentSpectrumFrequencies() const
{
    EngineLocker lock(m_mutex, "getCurrentSpectrumFrequencies");
    if (!lock)
        return {};
    if (m_rhythms.analyzers.empty())
        return {1.0f};
    return m_rhythms.analyzers.front()->getFrequencies();
}

QList<StandartRhythmSample> CortexCore::getLastStandartRhythms() const
{
    EngineLocker lock(m_mutex, "getLastStandartRhythms");
    return lock ? m_rhythms.lastRhythms : QList<StandartRhythmSample>();
}

QList<int> CortexCore::getSignalQuality() const
{
    EngineLocker lock(m_mutex, "getSignalQuality");
    return lock ? OwnedCopy::list(m_rhythms.signalQuality) : QList<int>();
}

float CortexCore::getCurrentMetaIndexLevel(int index) const
{
    EngineLocker lock(m_mutex, "getCurrentMetaIndexLevel");
    // isMetaIndex is checked before the size_t cast, so a negative index never wraps into a huge
    // offset into metaIndexes.
    if (!lock || !isMetaIndex(index))
        return 0;
    return m_rhythms.metaIndexes[size_t(index)].normalizer.getLastValue();
}

RhythmNormSample CortexCore::getLastMetaIndexResult(int index) const
{
    EngineLocker lock(m_mutex, "getLastMetaIndexResult");
    if (!lock || !isMetaIndex(index))
        return RhythmNormSample(); // -1 values, flag false, time 0
    return m_rhythms.metaIndexes[size_t(index)].normalizer.currentSample();
}

QList<MontageChannel> CortexCore::getCurrentMontage() const
{
    EngineLocker lock(m_mutex, "getCurrentMontage");
    return lock ? OwnedCopy::list(m_montage.channels) : QList<MontageChannel>();
}

QList<QString> CortexCore::getCurrentMontageChannelNames() const
{
    EngineLocker lock(m_mutex, "getCurrentMontageChannelNames");
    // On a failed lock the empty list built here is returned.
    QList<QString> names;
    if (!lock)
        return names;
    return m_montage.names();
}

int CortexCore::getMontageChannelIndex(const QString &name) const
{
    EngineLocker lock(m_mutex, "getMontageChannelIndex");
    // A failed lock also yields -1.
    return lock ? m_montage.indexOf(name) : -1;
}

MontageChannel CortexCore::montageChannel(int index) const
{
    EngineLocker lock(m_mutex, "montageChannel");
    // Both a failed lock and an out-of-range index yield a default-constructed channel, so the
    // at() call below is only reached with a valid index.
    if (!lock || index < 0 || index >= m_montage.channels.size())
        return MontageChannel();
    return m_montage.channels.at(index);
}

double CortexCore::getChannelScale(int index) const
{
    // 1.0 is returned on failure as a neutral multiplier, so a caller that scales by it leaves the
    // signal unchanged.
    EngineLocker lock(m_mutex, "getChannelScale");
    if (!lock || index < 0 || index >= m_montage.channels.size())
        return 1.0;
    return m_montage.channels.at(index).scale;
}

double CortexCore::getChannelVisualScale(int index) const
{
    EngineLocker lock(m_mutex, "getChannelVisualScale");
    if (!lock || index < 0 || index >= m_montage.channels.size())
        return 1.0;
    return m_montage.channels.at(index).visualScale;
}

double CortexCore::getChannelOffset(int index) const
{
    EngineLocker lock(m_mutex, "getChannelOffset");
    if (!lock || index < 0 || index >= m_montage.channels.size())
        return 1.0;
    return m_montage.channels.at(index).offset;
}

// Reads the per-channel cutoff stored in the montage, not the engine-wide m_lpf/m_hpf/m_bsf values
// returned by getLPF and its siblings.
float CortexCore::getFilter(Filters type, int index) const
{
    EngineLocker lock(m_mutex, "getFilter");
    if (!lock || index < 0 || index >= m_montage.channels.size())
        return 0;
    const MontageChannel &channel = m_montage.channels.at(index);
    // The switch handles only HPF, LPF and BSF. A type value outside these falls through to the
    // final return 0, and so does an invalid index.
    switch (type) {
    case HPF:
        return float(channel.hpf);
    case LPF:
        return float(channel.lpf);
    case BSF:
        return float(channel.bsf);
    }
    return 0;
}

// When the lock fails, all four outputs are left untouched, so callers must initialise them before
// the call.
void CortexCore::getFilters(float &lpf, float &hpf, float &bsf, float &bsf2) const
{
    EngineLocker lock(m_mutex, "getFilters");
    if (!lock)
        return;
    lpf = m_lpf;
    hpf = m_hpf;
    bsf = m_bsf;
    bsf2 = m_bsf2;
}

// Engine-wide filter settings. These and the getters below return 0 on a failed lock, which can
// collide with a legitimately zero setting.
float CortexCore::getLPF() const
{
    EngineLocker lock(m_mutex, "getLPF");
    return lock ? m_lpf : 0;
}

float CortexCore::getHPF() const
{
    EngineLocker lock(m_mutex, "getHPF");
    return lock ? m_hpf : 0;
}

float CortexCore::getBSF() const
{
    EngineLocker lock(m_mutex, "getBSF");
    return lock ? m_bsf : 0;
}

float CortexCore::getBSF2() const
{
    EngineLocker lock(m_mutex, "getBSF2");
    return lock ? m_bsf2 : 0;
}

int CortexCore::getLPFOrder() const
{
    EngineLocker lock(m_mutex, "getLPFOrder");
    return lock ? m_lpfOrder : 0;
}

int CortexCore::getHPFOrder() const
{
    EngineLocker lock(m_mutex, "getHPFOrder");
    return lock ? m_hpfOrder : 0;
}

float CortexCore::getSpectrumFrequencyStep() const
{
    EngineLocker lock(m_mutex, "getSpectrumFrequencyStep");
    return lock ? m_spectrumFrequencyStep : 0;
}

float CortexCore::getSpectrumWindowSeconds() const
{
    EngineLocker lock(m_mutex, "getSpectrumWindowSeconds");
    return lock ? m_spectrumWindowSeconds : 0;
}

float CortexCore::getSpectrumWindowStepSeconds() const
{
    EngineLocker lock(m_mutex, "getSpectrumWindowStepSeconds");
    return lock ? m_spectrumWindowStepSeconds : 0;
}

float CortexCore::getSpectrumHanningPercent() const
{
    EngineLocker lock(m_mutex, "getSpectrumHanningPercent");
    return lock ? m_spectrumHanningPercent : 0;
}

int CortexCore::getStorageTimeSeconds() const
{
    EngineLocker lock(m_mutex, "getStorageTimeSeconds");
    // The int() conversion truncates any fractional part, e.g. 2.9 seconds would be reported as 2.
    return lock ? int(m_storageTimeSeconds) : 0;
}

float CortexCore::getMeditationLow() const
{
    EngineLocker lock(m_mutex, "getMeditationLow");
    return lock ? m_rhythms.meditationLow : 0;
}

float CortexCore::getMeditationHigh() const
{
    EngineLocker lock(m_mutex, "getMeditationHigh");
    return lock ? m_rhythms.meditationHigh : 0;
}

QList<DeviceInfo> CortexCore::getFoundDevices() const
{
    EngineLocker lock(m_mutex, "getFoundDevices");
    return lock ? OwnedCopy::list(m_session.foundDevices) : QList<DeviceInfo>();
}

int CortexCore::getDeviceCount() const
{
    EngineLocker lock(m_mutex, "getDeviceCount");
    // Counts entries in foundDevices, which is a different container from the devices map returned
    // by getDeviceList.
    return lock ? int(m_session.foundDevices.size()) : 0;
}

QList<AbstractDevice *> CortexCore::getDeviceList() const
{
    EngineLocker lock(m_mutex, "getDeviceList");
    // Only the list of pointers is produced under the lock. The lock is released on return, so it
    // does not cover later use of the devices themselves.
    return lock ? m_session.devices.values() : QList<AbstractDevice *>();
}

AbstractDevice *CortexCore::currentDevice() const
{
    EngineLocker lock(m_mutex, "currentDevice");
    // The raw pointer outlives the lock just as in getDeviceList.
    return lock ? m_session.device : nullptr;
}

DeviceInfo CortexCore::currentDeviceInfo() const
{
    EngineLocker lock(m_mutex, "currentDeviceInfo");
    return lock ? m_session.info : DeviceInfo();
}

float CortexCore::getCurrentDeviceFrequency() const
{
    EngineLocker lock(m_mutex, "getCurrentDeviceFrequency");
    return lock ? m_session.frequency : 0;
}

QList<CustomBCIAlgorithm *> CortexCore::getCustomAlgoritms() const
{
    EngineLocker lock(m_mutex, "getCustomAlgoritms");
    return lock ? OwnedCopy::list(m_algorithms.algorithms()) : QList<CustomBCIAlgorithm *>();
}

QMap<QString, double> CortexCore::algorithmValues() const
{
    // A formula algorithm asks for the values from inside the pipeline, which holds the lock.
    if (m_mutex.isHeldByCurrentThread())
        return m_algorithms.values();
    // Reached only from threads that do not already hold the mutex, so this branch is the one that
    // locks and goes through OwnedCopy::map, unlike the early return above.
    EngineLocker lock(m_mutex, "algorithmValues");
    return lock ? OwnedCopy::map(m_algorithms.values()) : QMap<QString, double>();
}

QString CortexCore::getNodeName() const
{
    EngineLocker lock(m_mutex, "getNodeName");
    return lock ? m_nodeName : QString();
}

// --- Data-grab mode ---

void CortexCore::enableDataGrabMode(bool enabled)
{
    // If the lock fails, the requested mode change is silently dropped.
    EngineLocker lock(m_mutex, "enableDataGrabMode");
    if (lock)
        m_dataGrabMode = enabled;
}

// The take call hands over the filtered samples accumulated for grabbing, so each grab returns
// only what arrived since the previous grab.
QList<QList<float>> CortexCore::grabFilteredData()
{
    EngineLocker lock(m_mutex, "grabFilteredData");
    return lock ? m_buffers.takeGrabbedFiltered() : QList<QList<float>>();
}

// Same hand-over as grabFilteredData, but for the original samples buffer.
QList<QList<float>> CortexCore::grabOriginalData()
{
    EngineLocker lock(m_mutex, "grabOriginalData");
    return lock ? m_buffers.takeGrabbedOriginal() : QList<QList<float>>();
}

QList<TimestampedData> CortexCore::grabSpectrumData()
{
    EngineLocker lock(m_mutex, "grabSpectrumData");
    // Unlike getSpectrumData, which leaves the history in place, this takes it, so the two calls
    // drain and read the same store.
    return lock ? m_rhythms.takeSpectrumHistory() : QList<TimestampedData>();
}

QList<QList<StandartRhythmSample>> CortexCore::grabLastStandartRhythms()
{
    EngineLocker lock(m_mutex, "grabLastStandartRhythms");
    // std::exchange moves the whole history out and leaves an empty list behind. For example,
    // three accumulated rhythm snapshots are returned once, and an immediate second call returns
    // an empty list.
    return lock ? std::exchange(m_rhythms.rhythmHistory, {}) : QList<QList<StandartRhythmSample>>();
}

QList<RhythmNormSample> CortexCore::grabMetaIndexData(int index)
{
    EngineLocker lock(m_mutex, "grabMetaIndexData");
    if (!lock || !isMetaIndex(index))
        return {};
    // The index is validated before use, and only this meta-index's history is emptied; its
    // normalizer, which getLastMetaIndexResult reads, is not touched.
    return std::exchange(m_rhythms.metaIndexes[size_t(index)].history, {});
}
