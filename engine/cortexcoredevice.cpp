// CortexCore: configuring the pipeline for a device (start, stop, nameless devices). Search,
// device objects and reconnection are added to this class later; the hooks are marked.

#include "engine/cortexcore.h"

#include "engine/devices/abstractdevice.h"
#include "engine/enginelog.h"
#include "foundation/globalconsole.h"
#include "signal/cortexcommon.h"

#include <QThread>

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

void CortexCore::stopDeviceSearch()
{
    {
        EngineLocker lock(m_mutex, "stopDeviceSearch");
        if (!lock)
            return;
        m_session.searching = false;
    }
    // Hook: posting stop() to the Bluetooth discovery agent on the GUI thread comes with the
    // Bluetooth search.
    emit deviceSearchFinished();
}

QList<QString> CortexCore::bleChannelNamesLocked(const QString &deviceName, int mode) const
{
    Q_UNUSED(deviceName)
    Q_UNUSED(mode)
    return {};
}

bool CortexCore::attachDeviceObject(const DeviceInfo &info)
{
    // Only the device search registers objects in m_session.devices, and it comes with the wiring
    // of a found object (its signals, open and start). Until then no name has an object, and the
    // set-up made by startDevice stays in place without a device.
    Q_UNUSED(info)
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

void CortexCore::installDeviceLocked(
    const DeviceInfo &info, const QList<MontageChannel> &montage, const QList<QString> &names)
{
    // 6.
    m_session.info.name = info.name;
    m_session.info.channelCount = info.channelCount;

    // 7. Montage.
    if (!montage.isEmpty())
        m_montage.channels = montage;
    else if (isTwoChannelBelt(m_session.info))
        m_montage.channels = beltMontage(m_bsf);
    else
        m_montage.channels = zMontageLocked(names);

    // 8., 9.
    m_buffers.resetRawMontage(m_montage.channels.size());
    rebuildLocked(true);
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
        // 1., 2.
        m_session.reconnectDeviceName.clear();
        if (info.name == m_session.connectingDevice) {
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
    {
        EngineLocker lock(m_mutex, "startDevice");
        if (!lock)
            return false;
        // 5. Channel mode, rate and channel names.
        QList<QString> names;
        if (info.model != virtualModel) {
            if (info.channelModes.isEmpty())
                return false;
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
            installDeviceLocked(info, montage, names);
        }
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
    startDevice(description, montage, -1);
    return true;
}
