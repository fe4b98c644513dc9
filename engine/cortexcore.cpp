// CortexCore: construction, the block pipeline and the rebuild of montage, buffers and filter
// chains. Getters and settings are in cortexcoreaccessors.cpp, the device set-up in
// cortexcoredevice.cpp.

#include "engine/cortexcore.h"

#include "engine/devices/deviceclock.h"
#include "engine/enginelog.h"
#include "engine/ownedcopy.h"
#include "signal/butterworthfilter.h"
#include "signal/custombcialgorithm.h"
#include "signal/notchfilter.h"
#include "signal/spectrumanalyzer.h"

#include <QMetaEnum>
#include <QMetaMethod>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

QList<QString> CortexCore::ALLOWED_DEVICES;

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

} // namespace

int CortexCore::signalQualityFromPower(float power)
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

CortexCore::CortexCore(QObject *parent)
    : QObject(parent)
    , m_clock(DeviceClock::system())
{
    {
        // Engines are normally made on the GUI thread, but nothing forbids two threads.
        static std::mutex allowedDevicesMutex;
        std::lock_guard<std::mutex> guard(allowedDevicesMutex);
        if (ALLOWED_DEVICES.isEmpty()) {
            ALLOWED_DEVICES = {QStringLiteral("orvex"), QStringLiteral("ov"),
                QStringLiteral("tendrix"), QStringLiteral("kinbrel"), QStringLiteral("halvex"),
                QStringLiteral("corvel"), QStringLiteral("cor-vel"), QStringLiteral("sv2"),
                QStringLiteral("kib"), QStringLiteral("ov16")};
        }
    }

    const QMetaEnum keys = QMetaEnum::fromType<MetaIndexes>();
    for (int k = 0; k < keys.keyCount(); ++k) {
        const int value = keys.value(k);
        if (value >= 0 && value < int(m_metaIndexes.size()))
            m_metaIndexes[size_t(value)].name = QString::fromLatin1(keys.key(k));
    }

    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<CortexDataResult>("CortexDataResult");
    qRegisterMetaType<QList<MontageChannel>>("QList<MontageChannel>");
}

CortexCore::~CortexCore()
{
    stopRecord();
    stopDevice();
    // Called directly: a queued call to an object being destroyed would never run.
    stopDeviceSearch();
    EngineLocker lock(m_mutex, "~CortexCore");
    m_deviceConnections.clear();
}

void CortexCore::appendAndCropDataVector(
    QList<float> &target, const QList<float> &samples, int maxCount)
{
    if (maxCount <= 0) {
        target.clear();
        return;
    }
    // Always copied, never shared with the block: buffers are written in place on every block,
    // and a block also travels to other threads (see OwnedCopy).
    if (samples.size() >= maxCount) {
        target.clear();
        target.append(samples.cend() - maxCount, samples.cend());
        return;
    }
    target.append(samples);
    // Erasing at the front only moves QList's begin pointer; the space is reused on append.
    const qsizetype excess = target.size() - maxCount;
    if (excess > 0)
        target.remove(0, excess);
}

int CortexCore::sampleCapLocked() const
{
    // The float product as the buffers have always been sized; clamped so that a huge or
    // negative storage time can neither overflow the conversion nor make a negative limit.
    const float product = m_deviceFrequency * m_storageTimeSeconds;
    if (!(product > 0))
        return 0;
    if (product >= float(INT_MAX))
        return INT_MAX;
    return int(product);
}

CortexDataResult CortexCore::addDataChannelWise(const QList<QList<float>> &data)
{
    EngineLocker lock(m_mutex, "addDataChannelWise");
    if (!lock)
        return {};
    return processBlockLocked(data);
}

CortexDataResult CortexCore::addData(const QList<float> &data)
{
    int channels = 0;
    {
        EngineLocker lock(m_mutex, "addData");
        if (!lock)
            return {};
        channels = m_deviceChannelCount;
    }
    if (channels <= 0)
        return {};
    const qsizetype n = data.size() / channels;
    if (n == 0)
        return {};
    QList<QList<float>> block;
    block.reserve(channels);
    for (int i = 0; i < channels; ++i)
        block.append(data.mid(i * n, n));
    // The lock is not held across the block: addDataChannelWise takes it itself (and checks the
    // block against a device that may have changed meanwhile).
    return addDataChannelWise(block);
}

CortexDataResult CortexCore::processBlockLocked(const QList<QList<float>> &data)
{
    // 1. Validation: only blocks that fit the current device and montage are processed.
    const qsizetype montageCount = m_montage.size();
    if (m_deviceChannelCount == 0 || data.isEmpty() || data.size() != montageCount
        || data.first().isEmpty()) {
        return {};
    }
    const qsizetype n = data.first().size();
    for (const QList<float> &channel : data) {
        if (channel.size() != n) {
            // Channels of different lengths would misalign the buffers for good; such a block
            // is a device fault and is dropped whole.
            if (!m_unevenBlockReported) {
                m_unevenBlockReported = true;
                qCWarning(lcEngine).noquote()
                    << m_nodeName << "DROPPED A BLOCK WHOSE CHANNELS DIFFER IN LENGTH";
            }
            return {};
        }
    }
    // The rebuild keeps these sized to the montage; checked so that no path can ever index past
    // them.
    if (qsizetype(m_filterChains.size()) != montageCount
        || qsizetype(m_rawData.size()) != montageCount
        || qsizetype(m_filteredData.size()) != montageCount
        || qsizetype(m_grabbedFilteredData.size()) != montageCount
        || qsizetype(m_grabbedOriginalData.size()) != montageCount) {
        return {};
    }

    const int cap = sampleCapLocked();
    const bool grab = m_dataGrabMode.load();
    // Device channels that this block really carries.
    const qsizetype sourceCount = std::min<qsizetype>(m_deviceChannelCount, data.size());

    // 2. Raw storage per device channel.
    const qsizetype rawCount = std::min<qsizetype>(sourceCount, qsizetype(m_rawDeviceData.size()));
    for (qsizetype i = 0; i < rawCount; ++i)
        m_rawDeviceData[size_t(i)].append(data.at(i), cap);

    // 3. Montage channels: derive, store, filter.
    const bool keepRaw = recordsRawBlocksLocked();
    QList<QList<float>> rawBlock;
    QList<QList<float>> filteredBlock;
    filteredBlock.reserve(montageCount);
    for (qsizetype u = 0; u < montageCount; ++u) {
        const MontageChannel &mc = m_montage.at(u);
        QList<float> channel;
        if (mc.sourceIndex >= 0 && mc.sourceIndex < sourceCount) {
            channel = data.at(mc.sourceIndex);
            const bool subtract = mc.referenceIndex >= 0 && mc.referenceIndex < sourceCount;
            const bool scaled = mc.scale != 1.0;
            const bool shifted = mc.offset != 0.0;
            if (subtract || scaled || shifted) {
                float *p = channel.data(); // the only copy of the source channel
                if (subtract) {
                    const float *r = data.at(mc.referenceIndex).constData();
                    for (qsizetype k = 0; k < n; ++k)
                        p[k] -= r[k];
                }
                if (scaled) {
                    const float scale = float(mc.scale);
                    for (qsizetype k = 0; k < n; ++k)
                        p[k] *= scale;
                }
                if (shifted) {
                    const float offset = float(mc.offset);
                    for (qsizetype k = 0; k < n; ++k)
                        p[k] += offset;
                }
            }
        } else {
            channel = QList<float>(n, 0.0f);
        }
        m_rawData[size_t(u)].append(channel, cap);
        if (keepRaw)
            rawBlock.append(channel);

        QList<float> filtered = channel;
        m_filterChains[size_t(u)].process(&filtered);
        m_filteredData[size_t(u)].append(filtered, cap);
        if (grab) {
            m_grabbedFilteredData[size_t(u)].append(filtered, cap);
            m_grabbedOriginalData[size_t(u)].append(channel, cap);
        }
        filteredBlock.append(std::move(filtered));
    }

    // 4.
    emit newDataByChannel(filteredBlock);

    // 5. Algorithms on samples.
    for (CustomBCIAlgorithm *algorithm : std::as_const(m_customAlgorithms)) {
        if (algorithm->dataType() == CustomBCIAlgorithm::DataType_Data)
            m_algorithmValues.insert(algorithm->name(), algorithm->processData(filteredBlock));
    }
    const qint64 now = m_clock->epochMs();
    MetaIndex &meditation = m_metaIndexes[Meditation];
    MetaIndex &concentration = m_metaIndexes[Concentration];

    CortexDataResult result;
    QList<StandartRhythmSample> rhythms;
    if (qsizetype(m_analyzers.size()) == filteredBlock.size()) {
        // The quality list is emitted once per channel; copies are only made for listeners.
        static const QMetaMethod qualitySignal
            = QMetaMethod::fromSignal(&CortexCore::newSignalQuality);
        const bool qualityListened = isSignalConnected(qualitySignal);
        // 6. Spectra, rhythms, quality and index inputs.
        bool newSpectra = false;
        result.spectra.reserve(filteredBlock.size());
        for (qsizetype i = 0; i < filteredBlock.size(); ++i) {
            SpectrumAnalyzer *analyzer = m_analyzers[size_t(i)].get();
            QList<float> spectrum = analyzer->addDataSample(filteredBlock.at(i));
            if (!spectrum.isEmpty()) {
                newSpectra = true;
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
                if (i < m_signalQuality.size())
                    m_signalQuality[i] = quality;
                if (quality > qualityNeededForIndexes) {
                    if (meditation.channels.contains(int(i))) {
                        meditation.normalizer.addPartialValue(100
                            * analyzer->calculateCustomRhythm(m_meditationLow, m_meditationHigh));
                    }
                    if (concentration.channels.contains(int(i)))
                        concentration.normalizer.addPartialValue(sample.beta - sample.theta);
                }
            }
            result.spectra.append(std::move(spectrum));
            if (qualityListened)
                emit newSignalQuality(OwnedCopy::list(m_signalQuality));
        }

        // 7. Index update.
        if (newSpectra) {
            for (MetaIndex &index : m_metaIndexes) {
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

        // 8. Rhythm history, algorithms on spectra, spectrum history.
        if (grab && !rhythms.isEmpty()) {
            m_rhythmHistory.append(rhythms);
            if (m_rhythmHistory.size() > rhythmHistoryLimit)
                m_rhythmHistory.remove(0, m_rhythmHistory.size() - rhythmHistoryLimit);
        }
        if (!rhythms.isEmpty()) {
            for (CustomBCIAlgorithm *algorithm : std::as_const(m_customAlgorithms)) {
                switch (algorithm->dataType()) {
                case CustomBCIAlgorithm::DataType_Rhythms:
                    m_algorithmValues.insert(algorithm->name(), algorithm->processRhythms(rhythms));
                    break;
                case CustomBCIAlgorithm::DataType_Spectrum:
                    if (!m_analyzers.empty()) {
                        m_algorithmValues.insert(algorithm->name(),
                            algorithm->processSpectrumData(
                                result.spectra, m_analyzers.front()->getFrequencyStep()));
                    }
                    break;
                default:
                    break;
                }
            }
        }
        if (grab) {
            const double keepMs = std::trunc(double(m_storageTimeSeconds * 1000.0f));
            while (!m_spectrumData.isEmpty() && double(now - m_spectrumData.first().time) > keepMs)
                m_spectrumData.removeFirst();
            // Also never more entries than samples kept: a wall clock stepped back (or one that
            // stands still) would otherwise let the history grow without end.
            const qsizetype entryLimit = std::max(cap, 1) - 1;
            if (m_spectrumData.size() > entryLimit)
                m_spectrumData.remove(0, m_spectrumData.size() - entryLimit);
            QList<QList<float>> lastSpectra;
            lastSpectra.reserve(qsizetype(m_analyzers.size()));
            for (const auto &analyzer : m_analyzers)
                lastSpectra.append(analyzer->getLastSpectrum());
            m_spectrumData.append(TimestampedData(now, std::move(lastSpectra)));
        }
    }

    // 9. Result and recording.
    // The result may travel to other threads: nothing in it may share storage that the engine
    // or its analysers write in place (the quality list, an analyser's reused band map).
    result.signalQuality = OwnedCopy::list(m_signalQuality);
    result.filteredData = filteredBlock;
    if (!result.spectra.isEmpty() && !result.spectra.first().isEmpty()) {
        result.hasSpectrum = true;
        result.hasRhythms = true;
        result.rhythms.reserve(qsizetype(m_analyzers.size()));
        for (const auto &analyzer : m_analyzers)
            result.rhythms.append(OwnedCopy::map(analyzer->getLastRhythms()));
        result.hasMeditation = true;
        result.hasConcentration = true;
        result.meditation = meditation.normalizer.currentSample();
        result.concentration = concentration.normalizer.currentSample();
    }
    if (!rhythms.isEmpty())
        m_lastStandartRhythms = rhythms;
    if (m_recording.load())
        writeRecordingBlockLocked(filteredBlock, rawBlock, result, rhythms, now);

    // 10.
    emit newCortexDataResult(result);
    return result;
}

void CortexCore::recreateDataAndFilters(bool applyFilterSettings)
{
    {
        EngineLocker lock(m_mutex, "recreateDataAndFilters");
        if (!lock)
            return;
        rebuildLocked(applyFilterSettings);
    }
    emit dataRecreated();
}

namespace {

bool isEmgSensor(const DeviceInfo &info)
{
    return info.name.startsWith(QLatin1String("TENDRIX")) && info.channelCount == 1;
}

MontageChannel beltEcgChannel(double bsf)
{
    return MontageChannel(QStringLiteral("ECG"), 0, -1, 70, 0.3, bsf, 1, 1, 0);
}

MontageChannel beltOmegaChannel(double bsf)
{
    return MontageChannel(QStringLiteral("Omega"), 1, -1, 1, 0, bsf, 1, 0.05, 0);
}

} // namespace

QList<MontageChannel> CortexCore::beltMontage(double bsf)
{
    return {beltEcgChannel(bsf), beltOmegaChannel(bsf)};
}

bool CortexCore::isTwoChannelBelt(const DeviceInfo &info)
{
    return info.name.startsWith(QLatin1String("Kinbrel-2")) && info.channelCount == 2;
}

void CortexCore::applySpecialMontageLocked()
{
    if (m_montage.isEmpty()) {
        if (isTwoChannelBelt(m_deviceInfo))
            m_montage = beltMontage(m_bsf);
        return;
    }
    if (isTwoChannelBelt(m_deviceInfo)) {
        // A montage given with fewer channels keeps its count: only existing channels change.
        m_montage[0] = beltEcgChannel(m_bsf);
        if (m_montage.size() > 1)
            m_montage[1] = beltOmegaChannel(m_bsf);
    } else if (isEmgSensor(m_deviceInfo)) {
        m_montage[0] = MontageChannel(QStringLiteral("EMG"), 0, -1, 0, 1, 0, 1, 1, 0);
    } else {
        for (MontageChannel &channel : m_montage) {
            channel.lpf = m_lpf;
            channel.hpf = m_hpf;
            channel.bsf = m_bsf;
            channel.bsf2 = m_bsf2;
            channel.lpfOrder = m_lpfOrder;
            channel.hpfOrder = m_hpfOrder;
        }
    }
}

void CortexCore::buildFilterChainsLocked()
{
    m_filterChains.clear();
    m_filterChains.reserve(size_t(m_montage.size()));
    const float rate = m_deviceFrequency;
    for (const MontageChannel &channel : std::as_const(m_montage)) {
        FilterChain chain;
        if (channel.hpf > 0) {
            const float f = float(channel.hpf);
            chain.append(std::make_unique<ButterworthFilter>(
                AbstractFilter::HighPass, channel.hpfOrder, rate, f, f));
        }
        if (channel.lpf > 0) {
            const float f = float(channel.lpf);
            chain.append(std::make_unique<ButterworthFilter>(
                AbstractFilter::LowPass, channel.lpfOrder, rate, f, f));
        }
        if (channel.bsf > 0)
            chain.append(std::make_unique<NotchFilter>(rate, float(channel.bsf), 1.0f));
        if (channel.bsf2 > 0)
            chain.append(std::make_unique<NotchFilter>(rate, float(channel.bsf2), 1.0f));
        m_filterChains.push_back(std::move(chain));
    }
}

void CortexCore::rebuildLocked(bool applyFilterSettings)
{
    // 1. Montage.
    if (applyFilterSettings)
        applySpecialMontageLocked();

    // 2.
    QStringList names;
    names.reserve(m_montage.size());
    for (const MontageChannel &channel : std::as_const(m_montage))
        names.append(channel.name);
    CustomBCIAlgorithm::DeviceChannels = names;

    // 3. Montage-channel buffers and filter chains; the old filters go with the old chains.
    const qsizetype montageCount = m_montage.size();
    m_filteredData.assign(size_t(montageCount), SampleRing());
    m_grabbedFilteredData.assign(size_t(montageCount), SampleRing());
    m_grabbedOriginalData.assign(size_t(montageCount), SampleRing());
    m_spectrumData.clear();
    buildFilterChainsLocked();
    // startDevice sizes rawData; a special montage built here may change the channel count, and
    // the pipeline must never index past it.
    if (qsizetype(m_rawData.size()) != montageCount)
        m_rawData.resize(size_t(montageCount));

    // 4. Device-channel buffers. Quality is read by montage channel and written by device
    // channel: one slot for each of the larger count.
    const int deviceCount = std::max(0, m_deviceChannelCount);
    m_rawDeviceData.assign(size_t(deviceCount), SampleRing());
    m_signalQuality = QList<int>(std::max<qsizetype>(deviceCount, montageCount), 0);
    m_unevenBlockReported = false;

    // 5.
    for (CustomBCIAlgorithm *algorithm : std::as_const(m_customAlgorithms))
        algorithm->updateChannelInfo();

    // 6.
    if (m_recording.load())
        addRecordingFilterAnnotationLocked();
}

// --- Recording hooks ---
// Recording (opening, pausing and closing the writers, the log file) is added to this class
// later; these are the places where the pipeline and the rebuild call into it.

void CortexCore::writeRecordingBlockLocked(const QList<QList<float>> &filtered,
    const QList<QList<float>> &raw, const CortexDataResult &result,
    const QList<StandartRhythmSample> &rhythms, qint64 now)
{
    Q_UNUSED(filtered)
    Q_UNUSED(raw)
    Q_UNUSED(result)
    Q_UNUSED(rhythms)
    Q_UNUSED(now)
}

void CortexCore::addRecordingFilterAnnotationLocked()
{ }

QList<QString> CortexCore::stopRecord()
{
    // No recording can be open until recording is built; then this closes the writers.
    return {};
}
