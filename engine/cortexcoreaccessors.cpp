// CortexCore: getters and data-grab mode. Every operation here holds the engine lock while it
// copies or takes what the pipeline keeps (see the class comment).

#include "engine/cortexcore.h"

#include "engine/ownedcopy.h"
#include "signal/spectrumanalyzer.h"

#include <utility>

namespace {

QList<QList<float>> listsOf(const std::vector<SampleRing> &rings)
{
    QList<QList<float>> lists;
    lists.reserve(qsizetype(rings.size()));
    for (const SampleRing &ring : rings)
        lists.append(ring.toList());
    return lists;
}

} // namespace

// --- Getters ---

QList<QList<float>> CortexCore::getFilteredData() const
{
    EngineLocker lock(m_mutex, "getFilteredData");
    return lock ? listsOf(m_filteredData) : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getRawData() const
{
    EngineLocker lock(m_mutex, "getRawData");
    return lock ? listsOf(m_rawData) : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getRawDeviceData() const
{
    EngineLocker lock(m_mutex, "getRawDeviceData");
    return lock ? listsOf(m_rawDeviceData) : QList<QList<float>>();
}

QList<QList<float>> CortexCore::getLastSpectrum() const
{
    EngineLocker lock(m_mutex, "getLastSpectrum");
    QList<QList<float>> spectra;
    if (!lock)
        return spectra;
    spectra.reserve(qsizetype(m_analyzers.size()));
    for (const auto &analyzer : m_analyzers)
        spectra.append(analyzer->getLastSpectrum());
    return spectra;
}

QList<TimestampedData> CortexCore::getSpectrumData() const
{
    EngineLocker lock(m_mutex, "getSpectrumData");
    return lock ? OwnedCopy::list(m_spectrumData) : QList<TimestampedData>();
}

QList<float> CortexCore::getCurrentSpectrumFrequencies() const
{
    EngineLocker lock(m_mutex, "getCurrentSpectrumFrequencies");
    if (!lock)
        return {};
    if (m_analyzers.empty())
        return {1.0f};
    return m_analyzers.front()->getFrequencies();
}

QList<StandartRhythmSample> CortexCore::getLastStandartRhythms() const
{
    EngineLocker lock(m_mutex, "getLastStandartRhythms");
    return lock ? m_lastStandartRhythms : QList<StandartRhythmSample>();
}

QList<int> CortexCore::getSignalQuality() const
{
    EngineLocker lock(m_mutex, "getSignalQuality");
    return lock ? OwnedCopy::list(m_signalQuality) : QList<int>();
}

float CortexCore::getCurrentMetaIndexLevel(int index) const
{
    EngineLocker lock(m_mutex, "getCurrentMetaIndexLevel");
    if (!lock || !isMetaIndex(index))
        return 0;
    return m_metaIndexes[size_t(index)].normalizer.getLastValue();
}

RhythmNormSample CortexCore::getLastMetaIndexResult(int index) const
{
    EngineLocker lock(m_mutex, "getLastMetaIndexResult");
    if (!lock || !isMetaIndex(index))
        return RhythmNormSample(); // -1 values, flag false, time 0
    return m_metaIndexes[size_t(index)].normalizer.currentSample();
}

QList<MontageChannel> CortexCore::getCurrentMontage() const
{
    EngineLocker lock(m_mutex, "getCurrentMontage");
    return lock ? OwnedCopy::list(m_montage) : QList<MontageChannel>();
}

QList<QString> CortexCore::getCurrentMontageChannelNames() const
{
    EngineLocker lock(m_mutex, "getCurrentMontageChannelNames");
    QList<QString> names;
    if (!lock)
        return names;
    names.reserve(m_montage.size());
    for (const MontageChannel &channel : m_montage)
        names.append(channel.name);
    return names;
}

int CortexCore::montageIndexLocked(const QString &name) const
{
    for (qsizetype i = 0; i < m_montage.size(); ++i) {
        if (m_montage.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

int CortexCore::getMontageChannelIndex(const QString &name) const
{
    EngineLocker lock(m_mutex, "getMontageChannelIndex");
    return lock ? montageIndexLocked(name) : -1;
}

MontageChannel CortexCore::montageChannel(int index) const
{
    EngineLocker lock(m_mutex, "montageChannel");
    if (!lock || index < 0 || index >= m_montage.size())
        return MontageChannel();
    return m_montage.at(index);
}

double CortexCore::getChannelScale(int index) const
{
    EngineLocker lock(m_mutex, "getChannelScale");
    if (!lock || index < 0 || index >= m_montage.size())
        return 1.0;
    return m_montage.at(index).scale;
}

double CortexCore::getChannelVisualScale(int index) const
{
    EngineLocker lock(m_mutex, "getChannelVisualScale");
    if (!lock || index < 0 || index >= m_montage.size())
        return 1.0;
    return m_montage.at(index).visualScale;
}

double CortexCore::getChannelOffset(int index) const
{
    EngineLocker lock(m_mutex, "getChannelOffset");
    if (!lock || index < 0 || index >= m_montage.size())
        return 1.0;
    return m_montage.at(index).offset;
}

float CortexCore::getFilter(Filters type, int index) const
{
    EngineLocker lock(m_mutex, "getFilter");
    if (!lock || index < 0 || index >= m_montage.size())
        return 0;
    const MontageChannel &channel = m_montage.at(index);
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
    return lock ? int(m_storageTimeSeconds) : 0;
}

float CortexCore::getMeditationLow() const
{
    EngineLocker lock(m_mutex, "getMeditationLow");
    return lock ? m_meditationLow : 0;
}

float CortexCore::getMeditationHigh() const
{
    EngineLocker lock(m_mutex, "getMeditationHigh");
    return lock ? m_meditationHigh : 0;
}

QList<DeviceInfo> CortexCore::getFoundDevices() const
{
    EngineLocker lock(m_mutex, "getFoundDevices");
    return lock ? OwnedCopy::list(m_foundDevices) : QList<DeviceInfo>();
}

int CortexCore::getDeviceCount() const
{
    EngineLocker lock(m_mutex, "getDeviceCount");
    return lock ? int(m_foundDevices.size()) : 0;
}

QList<AbstractDevice *> CortexCore::getDeviceList() const
{
    EngineLocker lock(m_mutex, "getDeviceList");
    return lock ? m_devices.values() : QList<AbstractDevice *>();
}

AbstractDevice *CortexCore::currentDevice() const
{
    EngineLocker lock(m_mutex, "currentDevice");
    return lock ? m_device : nullptr;
}

DeviceInfo CortexCore::currentDeviceInfo() const
{
    EngineLocker lock(m_mutex, "currentDeviceInfo");
    return lock ? m_deviceInfo : DeviceInfo();
}

float CortexCore::getCurrentDeviceFrequency() const
{
    EngineLocker lock(m_mutex, "getCurrentDeviceFrequency");
    return lock ? m_deviceFrequency : 0;
}

QList<CustomBCIAlgorithm *> CortexCore::getCustomAlgoritms() const
{
    EngineLocker lock(m_mutex, "getCustomAlgoritms");
    return lock ? OwnedCopy::list(m_customAlgorithms) : QList<CustomBCIAlgorithm *>();
}

QMap<QString, double> CortexCore::algorithmValues() const
{
    // A formula algorithm asks for the values from inside the pipeline, which holds the lock.
    if (m_mutex.isHeldByCurrentThread())
        return m_algorithmValues;
    EngineLocker lock(m_mutex, "algorithmValues");
    return lock ? OwnedCopy::map(m_algorithmValues) : QMap<QString, double>();
}

QString CortexCore::getNodeName() const
{
    EngineLocker lock(m_mutex, "getNodeName");
    return lock ? m_nodeName : QString();
}

// --- Data-grab mode ---

void CortexCore::enableDataGrabMode(bool enabled)
{
    EngineLocker lock(m_mutex, "enableDataGrabMode");
    if (lock)
        m_dataGrabMode = enabled;
}

namespace {

// Hands every channel's collected samples over and leaves each channel empty.
QList<QList<float>> takeChannels(std::vector<SampleRing> &collected)
{
    QList<QList<float>> taken;
    taken.reserve(qsizetype(collected.size()));
    for (SampleRing &channel : collected)
        taken.append(channel.take());
    return taken;
}

} // namespace

QList<QList<float>> CortexCore::grabFilteredData()
{
    EngineLocker lock(m_mutex, "grabFilteredData");
    return lock ? takeChannels(m_grabbedFilteredData) : QList<QList<float>>();
}

QList<QList<float>> CortexCore::grabOriginalData()
{
    EngineLocker lock(m_mutex, "grabOriginalData");
    return lock ? takeChannels(m_grabbedOriginalData) : QList<QList<float>>();
}

QList<TimestampedData> CortexCore::grabSpectrumData()
{
    EngineLocker lock(m_mutex, "grabSpectrumData");
    return lock ? std::exchange(m_spectrumData, {}) : QList<TimestampedData>();
}

QList<QList<StandartRhythmSample>> CortexCore::grabLastStandartRhythms()
{
    EngineLocker lock(m_mutex, "grabLastStandartRhythms");
    return lock ? std::exchange(m_rhythmHistory, {}) : QList<QList<StandartRhythmSample>>();
}

QList<RhythmNormSample> CortexCore::grabMetaIndexData(int index)
{
    EngineLocker lock(m_mutex, "grabMetaIndexData");
    if (!lock || !isMetaIndex(index))
        return {};
    return std::exchange(m_metaIndexes[size_t(index)].history, {});
}
