// CortexCore: construction, the block pipeline and the rebuild of montage, buffers and filters.
// Getters and settings are in cortexcoreaccessors.cpp and cortexcoresettings.cpp, the device
// set-up in cortexcoredevice.cpp; each step of a block is a stage of its own.

#include "engine/cortexcore.h"

#include "engine/devices/ble/bledevicefactory.h"
#include "engine/enginelog.h"
#include "engine/ownedcopy.h"
#include "foundation/clock.h"
#include "foundation/globalconsole.h"
#include "signal/custombcialgorithm.h"
#include "signal/recordingmark.h"
#include "signal/spectrumanalyzer.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QMetaMethod>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

QList<QString> CortexCore::ALLOWED_DEVICES;

int CortexCore::signalQualityFromPower(float power)
{
    return RhythmStage::signalQualityFromPower(power);
}

CortexCore::CortexCore(QObject *parent)
    : QObject(parent)
    , m_clock(Clock::system())
{
    m_session.factory = &createBleDevice;
    // A recording's writer thread tells of a failed or completed file; the engine looks on its
    // own thread. Cleared in the destructor before the engine goes.
    m_recordEvents = std::make_shared<RecordingFiles::Events>();
    // Invoked by name: the queued call is then built and run inside Qt, so nothing the writer
    // thread allocated crosses over through Qt's event queue, whose locking the thread checker
    // cannot see.
    m_recordEvents->notify
        = [this] { QMetaObject::invokeMethod(this, "onRecordingEvent", Qt::QueuedConnection); };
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
        if (value >= 0 && value < int(m_rhythms.metaIndexes.size()))
            m_rhythms.metaIndexes[size_t(value)].name = QString::fromLatin1(keys.key(k));
    }

    qRegisterMetaType<DeviceInfo>("DeviceInfo");
    qRegisterMetaType<CortexDataResult>("CortexDataResult");
    qRegisterMetaType<QList<MontageChannel>>("QList<MontageChannel>");
}

CortexCore::~CortexCore()
{
    stopRecord();
    {
        std::lock_guard<std::mutex> guard(m_recordEvents->mutex);
        m_recordEvents->notify = nullptr;
    }
    reapFinishedRecordings();
    // Files a hung disk still holds are left to their writer threads; the log says which. Every
    // annotation answered true goes into the recording's journal first (its own thread, within
    // the recording's wait), for the next start's repair; the log says how many could not.
    for (const auto &files : m_finishing) {
        const QString unsaved
            = files->saveJournal(std::chrono::milliseconds(m_recordWaitMs.load()));
        QString text = QStringLiteral("%1 RECORD FILES ABANDONED, THE DISK DID NOT COMPLETE "
                                      "THEM: %2")
                           .arg(m_nodeName, files->paths().join(QStringLiteral(", ")));
        if (!unsaved.isEmpty())
            text += QStringLiteral("; ") + unsaved;
        GlobalConsole::writeLine(text);
        qCCritical(lcEngine).noquote() << text;
    }
    m_finishing.clear();
    stopDevice();
    // Not stopDeviceSearch: a call posted to an object being destroyed would never run.
    endSearch(true);
    EngineLocker lock(m_mutex, "~CortexCore");
    m_session.connections.clear();
    m_session.discoveryConnections.clear();
    m_session.settingsConnections.clear();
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
    const float product = m_session.frequency * m_storageTimeSeconds;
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
        channels = m_session.channelCount;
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
    if (!blockFitsLocked(data))
        return {};
    const int cap = sampleCapLocked();
    const bool grab = m_dataGrabMode.load();

    acceptInputLocked(data);
    m_buffers.storeDevice(m_deviceBlock, cap);
    m_montage.derive(m_deviceBlock, m_montageBlock);
    m_filteredBlock = m_montageBlock;
    m_filterBank.process(m_filteredBlock);
    m_buffers.storeMontage(m_montageBlock, m_filteredBlock, cap, grab);

    CortexDataResult result;
    result.filteredData = m_filteredLists.listsOf(m_filteredBlock);
    emit newDataByChannel(result.filteredData);
    m_algorithms.runOnSamples(result.filteredData);

    const qint64 now = m_clock->epochMs();
    QList<StandartRhythmSample> rhythms;
    if (m_rhythms.matches(result.filteredData.size()))
        runRhythmsLocked(result.filteredData, now, grab, cap, result, rhythms);

    // The result may travel to other threads: nothing in it shares storage that the engine or
    // its analysers write in place.
    result.signalQuality = m_rhythms.qualityForResult();
    // Read through const access: the spectra are shared with the stage's reused set, and a
    // non-const first() would copy the whole list of lists on every block.
    if (!result.spectra.isEmpty() && !result.spectra.constFirst().isEmpty())
        m_rhythms.fillResult(result);
    if (!rhythms.isEmpty())
        m_rhythms.lastRhythms = rhythms;
    if (m_recording.load()) {
        const QList<QList<float>> raw
            = recordsRawBlocksLocked() ? m_rawLists.listsOf(m_montageBlock) : QList<QList<float>>();
        writeRecordingBlockLocked(result.filteredData, raw, result, rhythms, now);
    }
    emit newCortexDataResult(result);
    return result;
}

bool CortexCore::blockFitsLocked(const QList<QList<float>> &data)
{
    const qsizetype montageCount = m_montage.channels.size();
    if (m_session.channelCount == 0 || data.isEmpty() || data.size() != montageCount
        || data.first().isEmpty()) {
        return false;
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
            return false;
        }
    }
    // The rebuild keeps these sized to the montage; checked so that no path can ever index past
    // them.
    return m_filterBank.channelCount() == montageCount && m_buffers.fits(montageCount);
}

void CortexCore::acceptInputLocked(const QList<QList<float>> &data)
{
    // Device channels that this block really carries.
    const qsizetype sources = std::min<qsizetype>(m_session.channelCount, data.size());
    const qsizetype n = data.first().size();
    m_deviceBlock.resize(sources, n);
    // The rebuild sizes the guard for every device channel; a block never carries more.
    if (m_inputGuard.channels() < sources)
        m_inputGuard.reset(sources);
    for (qsizetype i = 0; i < sources; ++i) {
        copySamples(data.at(i).constData(), n, m_deviceBlock.channel(i));
        m_inputGuard.apply(i, m_deviceBlock.channel(i), n);
    }
}

void CortexCore::runRhythmsLocked(const QList<QList<float>> &filtered, qint64 now, bool grab,
    int cap, CortexDataResult &result, QList<StandartRhythmSample> &rhythms)
{
    // The quality list is emitted once per channel; copies are only made for listeners.
    static const QMetaMethod qualitySignal = QMetaMethod::fromSignal(&CortexCore::newSignalQuality);
    const bool qualityListened = isSignalConnected(qualitySignal);
    const bool newSpectra = m_rhythms.analyse(filtered, now, result, rhythms, [&] {
        if (qualityListened)
            emit newSignalQuality(OwnedCopy::list(m_rhythms.signalQuality));
    });
    if (newSpectra)
        m_rhythms.updateIndexes(now, grab, cap);
    if (!rhythms.isEmpty()) {
        const bool hasAnalyzers = !m_rhythms.analyzers.empty();
        m_algorithms.runOnRhythms(rhythms, result.spectra, hasAnalyzers,
            hasAnalyzers ? m_rhythms.analyzers.front()->getFrequencyStep() : 0.0f);
    }
    if (grab) {
        const double keepMs = std::trunc(double(m_storageTimeSeconds * 1000.0f));
        m_rhythms.keepHistory(rhythms, now, keepMs, cap);
    }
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

QList<MontageChannel> CortexCore::beltMontage(double bsf)
{
    return MontageStage::beltMontage(bsf);
}

bool CortexCore::isTwoChannelBelt(const DeviceInfo &info)
{
    return MontageStage::isTwoChannelBelt(info);
}

MontageStage::EngineFilters CortexCore::engineFiltersLocked() const
{
    MontageStage::EngineFilters filters;
    filters.lpf = m_lpf;
    filters.hpf = m_hpf;
    filters.bsf = m_bsf;
    filters.bsf2 = m_bsf2;
    filters.lpfOrder = m_lpfOrder;
    filters.hpfOrder = m_hpfOrder;
    return filters;
}

void CortexCore::rebuildLocked(bool applyFilterSettings)
{
    // 1. Montage.
    if (applyFilterSettings)
        m_montage.applyFilterSettings(m_session.info, engineFiltersLocked());
    m_montage.reset();

    // 2. Channel names: the process-wide list and, per engine, every algorithm's own.
    const QStringList names = m_montage.names();
    CustomBCIAlgorithm::DeviceChannels = names;

    // 3. Montage-channel buffers and the filter bank; the old filter states go with the old bank.
    const qsizetype montageCount = m_montage.channels.size();
    m_buffers.resetMontage(montageCount);
    m_rhythms.clearSpectrumHistory();
    m_filterBank.build(m_montage.channels, m_session.frequency);

    // 4. Device-channel buffers. Quality is read by montage channel and written by device
    // channel: one slot for each of the larger count.
    const int deviceCount = std::max(0, m_session.channelCount);
    m_buffers.resetDevice(deviceCount);
    m_inputGuard.reset(deviceCount);
    m_rhythms.signalQuality = QList<int>(std::max<qsizetype>(deviceCount, montageCount), 0);
    m_unevenBlockReported = false;

    // 5.
    m_algorithms.setChannelNames(names);

    // 6.
    if (m_recording.load())
        addRecordingFilterAnnotationLocked();
}
