// CortexCore: starting a device (channel mode, montage, buffers and filters), wiring its signals,
// stopping it, and the nameless devices. The search is in cortexcoresearch.cpp.

#include "engine/cortexcore.h"

#include "engine/devices/abstractdevice.h"
#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/devicediscovery.h"
#include "engine/devices/strivelolayout.h"
#include "engine/enginelog.h"
#include "foundation/globalconsole.h"
#include "signal/cortexcommon.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QString virtualModel = QStringLiteral("Virtual");

// Stops and closes a device outside the engine lock. The device lives on the node thread; the
// application may stop the device from the GUI thread, so the calls are posted there then.
void stopAndClose(AbstractDevice *device)
{
    if (!device)
        return;
    if (device->thread() == QThread::currentThread()) {
        device->stop();
        device->close();
    } else {
        QMetaObject::invokeMethod(device, &AbstractDevice::stop, Qt::QueuedConnection);
        QMetaObject::invokeMethod(device, &AbstractDevice::close, Qt::QueuedConnection);
    }
}

} // namespace

bool CortexCore::releaseDeviceLocked(AbstractDevice **stopped)
{
    if (!m_session.release(stopped))
        return false;
    m_montage.channels.clear();
    m_rhythms.signalQuality.clear();
    return true;
}

void CortexCore::stopDevice()
{
    AbstractDevice *stopped = nullptr;
    bool wasCurrent = false;
    {
        EngineLocker lock(m_mutex, "stopDevice");
        if (!lock)
            return;
        m_session.connections.clear();
        wasCurrent = releaseDeviceLocked(&stopped);
    }
    stopAndClose(stopped);
    if (wasCurrent)
        emit deviceStopped();
}

QList<QString> CortexCore::bleChannelNamesLocked(const QString &deviceName, int mode) const
{
    const bool kinbrel = deviceName.startsWith(QLatin1String("Ki"), Qt::CaseInsensitive);
    switch (mode) {
    case 1:
        if (kinbrel)
            return OrvexDevice::KN_ChanNames1;
        if (deviceName.startsWith(QLatin1String("TENDRIX"), Qt::CaseInsensitive))
            return {QStringLiteral("EMG")};
        return OrvexDevice::OV_ChanNames1;
    case 2:
        return kinbrel ? OrvexDevice::KN_ChanNames2 : OrvexDevice::OV_ChanNames2;
    case 4:
        return OrvexDevice::OV_ChanNames4;
    case 6:
        return OrvexDevice::OV_ChanNames6;
    case 8:
        return OrvexDevice::OV_ChanNames8;
    case 16:
        return StriveloLayout::SV_ChanNames16;
    case 21:
        return StriveloLayout::SV_ChanNames21;
    default:
        return {};
    }
}

bool CortexCore::attachDeviceObject(const DeviceInfo &info)
{
    AbstractDevice *object = nullptr;
    quint64 generation = 0;
    float frequency = 0;
    DeviceInfo started;
    {
        EngineLocker lock(m_mutex, "startDevice");
        if (!lock)
            return false;
        object = m_session.devices.value(info.name);
        if (!object) {
            // Nothing was started: the name must not block the next attempt.
            m_session.connectingDevice.clear();
            return false;
        }
        m_session.device = object;
        m_session.describeRunning(info);
        if (info.model == virtualModel)
            m_session.info.channelNames = object->channelNames();
        m_session.startAnnounced = false;
        generation = ++m_session.generation;
        const QString name = info.name;

        // Every handler checks the generation: work still queued from a device that was stopped
        // or replaced meanwhile is dropped.
        m_session.connections
            << connect(
                   object, &AbstractDevice::dataReady, this,
                   [this, object, generation](const QList<QList<float>> &block) {
                       onDeviceBlock(object, generation, block);
                   },
                   Qt::QueuedConnection)
            << connect(
                   object, &AbstractDevice::connected, this,
                   [this, generation] { onDeviceConnected(generation); }, Qt::QueuedConnection)
            << connect(object, &AbstractDevice::batteryLevelUpdated, object,
                   [this, generation](int value) {
                       {
                           EngineLocker inner(m_mutex, "deviceBatteryLevelUpdated");
                           if (!inner || generation != m_session.generation)
                               return;
                           m_session.info.battery = value;
                       }
                       emit deviceBatteryLevelUpdated(value);
                   })
            << connect(
                   object, &AbstractDevice::impedanceFetched, this,
                   [this, generation](const QList<double> &impedances) {
                       if (isCurrentGeneration(generation))
                           emit newImpedances(impedances);
                   },
                   Qt::QueuedConnection)
            << connect(
                   object, &AbstractDevice::disconnected, this,
                   [this, generation, name] { onDeviceLost(generation, name, "DISCONNECTED"); },
                   Qt::QueuedConnection)
            << connect(
                   object, &AbstractDevice::wrongDataRate, this,
                   [this, generation, name] {
                       onDeviceLost(generation, name, "DELIVERS A WRONG DATA RATE");
                   },
                   Qt::QueuedConnection);
        if (auto *ble = qobject_cast<AbstractBleDevice *>(object)) {
            m_session.connections << connect(
                ble, &AbstractBleDevice::packetsLost, this,
                [this, generation](int count) { onPacketsLost(generation, count); },
                Qt::QueuedConnection);
        }
        if (info.model == virtualModel) {
            m_session.info.battery = -1;
            m_session.startAnnounced = true;
        }
        started = m_session.info;
        frequency = m_session.frequency;
    }

    if (info.model != virtualModel) {
        object->open();
        object->start(int(frequency));
        return true;
    }
    object->open();
    stopDeviceSearch();
    emit deviceStarted();
    emit deviceStartedInfo(started);
    emit deviceBatteryLevelUpdated(-1);
    return true;
}

bool CortexCore::isCurrentGeneration(quint64 generation) const
{
    EngineLocker lock(m_mutex, "isCurrentGeneration");
    return lock && generation == m_session.generation;
}

void CortexCore::onDeviceBlock(
    AbstractDevice *object, quint64 generation, const QList<QList<float>> &block)
{
    bool resume = false;
    {
        EngineLocker lock(m_mutex, "deviceDataReady");
        if (!lock || generation != m_session.generation || object != m_session.device)
            return;
        m_session.started = true;
        resume = m_session.recordPausedByLoss;
    }
    // A device reports connected after its first block: a recording paused by the loss goes on
    // before that block, so none of the restarted device's samples is missed.
    if (resume)
        resumeRecordAfterLoss();
    addDataChannelWise(block);
}

void CortexCore::onDeviceConnected(quint64 generation)
{
    DeviceDiscovery *discovery = nullptr;
    bool announce = false;
    {
        EngineLocker lock(m_mutex, "deviceConnected");
        if (!lock || generation != m_session.generation)
            return;
        discovery = m_session.discovery;
        announce = !m_session.startAnnounced;
        m_session.startAnnounced = true;
    }
    if (discovery)
        QMetaObject::invokeMethod(discovery, &DeviceDiscovery::stop, Qt::QueuedConnection);
    resumeRecordAfterLoss();
    // A virtual device was announced by its start; its first block also makes it connected.
    if (announce)
        emit deviceStarted();
}

void CortexCore::onDeviceLost(quint64 generation, const QString &name, const char *how)
{
    {
        EngineLocker lock(m_mutex, "deviceLost");
        if (!lock || generation != m_session.generation)
            return;
        // One reconnection per loss: later signals of the lost device are dropped.
        ++m_session.generation;
        // The restart takes the montage and mode in use now: the user's montage, not the
        // default one, so a recording resumed by the restart keeps its channels.
        m_session.reconnectMontage = m_montage.channels;
        m_session.reconnectMode = m_session.channelCount;
    }
    GlobalConsole::writeLine(
        QStringLiteral("%1 DEVICE %2 %3").arg(m_nodeName, name, QLatin1String(how)));
    // Both a lost link and a wrong data rate restart the device, so the recording pauses for
    // both: the gap then shows in the files instead of being closed silently.
    if (pauseRecord()) {
        EngineLocker lock(m_mutex, "deviceLost");
        if (lock)
            m_session.recordPausedByLoss = true;
    }
    reconnectToDevice(name);
}

void CortexCore::onPacketsLost(quint64 generation, int count)
{
    if (count <= 0)
        return;
    int due = 0;
    qint64 wait = -1;
    {
        EngineLocker lock(m_mutex, "packetsLost");
        if (!lock || generation != m_session.generation)
            return;
        const qint64 now = m_clock->monotonicMs();
        due = m_session.lossMarks.add(count, now);
        wait = m_session.lossMarks.msUntilDue(now);
        if (wait >= 0 && !m_session.lossMarkTimer) {
            m_session.lossMarkTimer = new QTimer(this);
            m_session.lossMarkTimer->setSingleShot(true);
            connect(
                m_session.lossMarkTimer, &QTimer::timeout, this, &CortexCore::flushPacketLossMarks);
        }
    }
    if (due > 0)
        markPacketsLost(due);
    else if (wait >= 0 && !m_session.lossMarkTimer->isActive())
        m_session.lossMarkTimer->start(int(std::min<qint64>(wait, PacketLossMarks::intervalMs)));
}

void CortexCore::flushPacketLossMarks()
{
    int due = 0;
    qint64 wait = -1;
    {
        EngineLocker lock(m_mutex, "flushPacketLossMarks");
        if (!lock)
            return;
        const qint64 now = m_clock->monotonicMs();
        due = m_session.lossMarks.takeDue(now);
        wait = m_session.lossMarks.msUntilDue(now);
    }
    if (due > 0)
        markPacketsLost(due);
    else if (wait >= 0 && m_session.lossMarkTimer)
        m_session.lossMarkTimer->start(int(std::min<qint64>(wait, PacketLossMarks::intervalMs)));
}

void CortexCore::markPacketsLost(int count)
{
    GlobalConsole::writeLine(QStringLiteral("%1 PACKETS LOST: %2").arg(m_nodeName).arg(count));
    if (isRecording() && !isRecordPaused())
        addAnnotation(QStringLiteral("Packets lost: %1").arg(count), -1, -1);
}

void CortexCore::resumeRecordAfterLoss()
{
    {
        EngineLocker lock(m_mutex, "resumeRecordAfterLoss");
        if (!lock || !m_session.recordPausedByLoss)
            return;
        m_session.recordPausedByLoss = false;
    }
    continueRecord(QStringLiteral("Device reconnect"));
}

bool CortexCore::startDeviceBySerialNumber(
    const QString &serial, const QList<MontageChannel> &montage)
{
    Q_UNUSED(serial)
    Q_UNUSED(montage)
    qCDebug(lcEngine) << "not impl";
    return false;
}

MontageChannel CortexCore::channelWithEngineFiltersLocked(const QString &name, int source) const
{
    MontageChannel channel(name, source, -1, m_lpf, m_hpf, m_bsf, 1, 1, 0);
    channel.bsf2 = m_bsf2;
    channel.lpfOrder = m_lpfOrder;
    channel.hpfOrder = m_hpfOrder;
    return channel;
}

QList<MontageChannel> CortexCore::zMontageLocked(const QList<QString> &names) const
{
    QList<MontageChannel> montage;
    montage.reserve(names.size());
    for (int i = 0; i < names.size(); ++i)
        montage.append(channelWithEngineFiltersLocked(names.at(i), i));
    return montage;
}

bool CortexCore::installDeviceLocked(const DeviceInfo &info, const QList<MontageChannel> &montage,
    const QList<QString> &names, QList<QString> *endedPaths, float *endedDuration)
{
    // 6.
    m_session.describeRunning(info);

    // 7. Montage.
    if (!montage.isEmpty())
        m_montage.channels = montage;
    else if (isTwoChannelBelt(m_session.info))
        m_montage.channels = beltMontage(m_bsf);
    else
        m_montage.channels = zMontageLocked(names);

    // A recording holds one device's channels at one rate: another device (or this one with
    // other channels or another rate) ends it here, before anything of the new set-up (its
    // filter annotation, its blocks) reaches the files.
    const QString takeover
        = m_record.takeoverReason(info.name, m_montage.names(), m_session.frequency);
    const bool ended = !takeover.isEmpty()
        && endRecordingLocked(
            takeover, QStringLiteral("RECORD_STOP_REASON"), endedPaths, endedDuration);

    // 8., 9.
    m_buffers.resetRawMontage(m_montage.channels.size());
    rebuildLocked(true);
    return ended;
}

bool CortexCore::startDevice(const DeviceInfo &info, const QList<MontageChannel> &montage, int mode)
{
    // Each locked step below leaves the engine consistent (a block in between either fits the
    // old set-up or is rejected), and signals are emitted between them, never under the lock.
    AbstractDevice *stopped = nullptr;
    bool wasCurrent = false;
    {
        EngineLocker lock(m_mutex, "startDevice");
        if (!lock)
            return false;
        // 1., 2. Any start ends a reconnection cycle (the caller read what it needed of it).
        m_session.forgetLostDevice();
        // A nameless description (createDevice) never names a device being started.
        if (!info.name.isEmpty() && info.name == m_session.connectingDevice) {
            qCDebug(lcEngine).noquote()
                << m_nodeName << "ALREADY CONNECTING TO THIS DEVICE" << info.name;
            return false;
        }
        // 3.
        m_session.connections.clear();
        wasCurrent = releaseDeviceLocked(&stopped);
    }
    stopAndClose(stopped);
    if (wasCurrent)
        emit deviceStopped();

    {
        // 4.
        EngineLocker lock(m_mutex, "startDevice");
        if (!lock)
            return false;
        qCDebug(lcEngine).noquote() << m_nodeName << "START DEVICE" << info.name << mode;
        m_session.connectingDevice = info.name;
    }
    emit deviceStarting();

    bool refused = false;
    bool recordingEnded = false; // by this device taking over
    QList<QString> endedPaths;
    float endedDuration = 0;
    {
        EngineLocker lock(m_mutex, "startDevice");
        if (!lock)
            return false;
        // 5. Channel mode, rate and channel names.
        QList<QString> names;
        if (info.model != virtualModel) {
            if (info.channelModes.isEmpty()) {
                // Nothing was started: the name must not block the next attempt.
                m_session.connectingDevice.clear();
                return false;
            }
            int finalMode = mode < 1 ? info.preferredChannelCount : mode;
            if (!info.channelModes.contains(finalMode))
                finalMode = info.channelModes.lastKey();
            m_session.frequency = info.channelModes.value(finalMode);
            names = bleChannelNamesLocked(info.name, finalMode);
            m_session.channelCount = std::max(0, finalMode);
        } else if (AbstractDevice *object = m_session.devices.value(info.name); object
                   && (info.name.contains(QLatin1String("EDF"))
                       || info.name.contains(QLatin1String("Generator")))) {
            names = object->channelNames();
            m_session.channelCount = int(names.size());
            m_session.frequency = object->samplingRate();
        } else {
            m_session.channelCount = std::max(0, mode < 0 ? info.preferredChannelCount : mode);
        }

        // A rate beyond the engine's bound would size buffers, filters and analysers without
        // limit: such a device is refused and the engine is left without one.
        if (!DeviceSession::acceptsRate(m_session.frequency)) {
            GlobalConsole::writeLine(QStringLiteral("%1 DEVICE %2 REFUSED: ITS SAMPLING RATE %3 HZ "
                                                    "IS NOT BETWEEN 0 AND %4 HZ")
                                         .arg(m_nodeName, info.name)
                                         .arg(double(m_session.frequency))
                                         .arg(CortexCommon::MaxSamplingRate));
            m_session.connectingDevice.clear();
            m_session.frequency = 0;
            m_session.channelCount = 0;
            m_montage.channels.clear();
            m_buffers.resetRawMontage(0);
            rebuildLocked(false);
            refused = true;
        } else {
            recordingEnded = installDeviceLocked(info, montage, names, &endedPaths, &endedDuration);
        }
    }
    if (recordingEnded) {
        emit isRecordingChanged(false);
        emit recordStopped(endedPaths, endedDuration);
    }
    if (refused) {
        emit dataRecreated();
        return false;
    }
    emit dataRecreated();

    // 10., 11.
    return attachDeviceObject(info);
}

bool CortexCore::createDevice(int channelCount, float rate)
{
    if (channelCount <= 0 || !DeviceSession::acceptsRate(rate))
        return false;
    QList<QString> names;
    names.reserve(channelCount);
    for (int i = 0; i < channelCount; ++i)
        names.append(QStringLiteral("Z") + QString::number(i));
    return createDevice(names, rate);
}

bool CortexCore::createDevice(const QList<QString> &channelNames, float rate)
{
    if (channelNames.isEmpty() || !DeviceSession::acceptsRate(rate))
        return false;
    DeviceInfo description;
    description.channelCount = int(channelNames.size());
    description.channelModes.insert(description.channelCount, rate);
    QList<MontageChannel> montage;
    {
        EngineLocker lock(m_mutex, "createDevice");
        if (!lock)
            return false;
        montage = zMontageLocked(channelNames);
    }
    // What the start did: no device object carries an empty name, so no device starts (the
    // montage, buffers and filters are set up all the same).
    return startDevice(description, montage, -1);
}
