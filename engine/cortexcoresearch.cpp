// CortexCore: the device search (virtual sources and Bluetooth LE discovery), the discovered
// devices and the reconnection cycle of a lost device.

#include "engine/cortexcore.h"

#include "engine/devices/abstractdevice.h"
#include "engine/devices/bledevicenames.h"
#include "engine/devices/devicediscovery.h"
#include "engine/devices/edfvirtualdevice.h"
#include "engine/devices/generatorvirtualdevice.h"
#include "engine/devices/virtualdevicessettings.h"
#include "engine/enginelog.h"
#include "foundation/globalconsole.h"
#include "foundation/texthelper.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>

namespace {

const QString virtualModel = QStringLiteral("Virtual");

// A discovery that failed or could not start (no adapter, adapter off, input/output error) while
// a lost device is awaited is retried after this pause instead of at once, so a missing adapter
// cannot spin the node thread.
constexpr int discoveryRetryMs = 2000;

DeviceInfo generatorDescription(const QList<QString> &names)
{
    DeviceInfo info;
    info.name = GeneratorVirtualDevice::deviceName;
    info.serialNumber = info.name;
    info.model = virtualModel;
    info.maxChannels = 10;
    info.preferredChannelCount = int(names.size());
    info.channelCount = int(names.size());
    info.channelNames = names;
    return info;
}

void postToDiscovery(DeviceDiscovery *discovery, void (DeviceDiscovery::*slot)())
{
    if (discovery)
        QMetaObject::invokeMethod(discovery, slot, Qt::QueuedConnection);
}

} // namespace

void CortexCore::setDiscoveryAgent(DeviceDiscovery *agent)
{
    EngineLocker lock(m_mutex, "setDiscoveryAgent");
    if (!lock)
        return;
    m_session.discoveryConnections.clear();
    m_session.discovery = agent;
    if (!agent)
        return;
    // Queued with the engine as context: the handlers run on the node thread, whatever thread
    // the discovery lives on.
    m_session.discoveryConnections << connect(agent, &DeviceDiscovery::deviceDiscovered, this,
        &CortexCore::onDeviceDiscovered, Qt::QueuedConnection)
                                   << connect(agent, &DeviceDiscovery::finished, this,
                                          &CortexCore::onDiscoveryFinished, Qt::QueuedConnection)
                                   << connect(agent, &DeviceDiscovery::canceled, this,
                                          &CortexCore::onDiscoveryCanceled, Qt::QueuedConnection)
                                   << connect(agent, &DeviceDiscovery::errorOccurred, this,
                                          &CortexCore::onDiscoveryFailed, Qt::QueuedConnection);
}

void CortexCore::setDeviceFactory(DeviceSession::DeviceFactory factory)
{
    EngineLocker lock(m_mutex, "setDeviceFactory");
    if (lock)
        m_session.factory = std::move(factory);
}

void CortexCore::setVirtualDeviceSettings(VirtualDevicesSettings *settings)
{
    GeneratorVirtualDevice *generator = nullptr;
    {
        EngineLocker lock(m_mutex, "setVirtualDeviceSettings");
        if (!lock)
            return;
        m_session.settingsConnections.clear();
        m_session.virtualSettings = settings;
        generator = m_session.generator;
        if (settings) {
            m_session.settingsConnections << connect(settings, &AbstractSettings::propertyChanged,
                this, &CortexCore::onVirtualSettingsChanged, Qt::QueuedConnection);
        }
    }
    if (settings && generator)
        onVirtualSettingsChanged();
}

void CortexCore::onVirtualSettingsChanged()
{
    GeneratorVirtualDevice *generator = nullptr;
    VirtualDevicesSettings *settings = nullptr;
    bool running = false;
    QList<MontageChannel> montage;
    {
        EngineLocker lock(m_mutex, "virtualDeviceSettingsChanged");
        if (!lock)
            return;
        generator = m_session.generator;
        settings = m_session.virtualSettings;
        running = generator && m_session.device == generator;
        montage = m_montage.channels;
    }
    if (!generator || !settings)
        return;
    const GeneratorVirtualDevice::Configuration previous = generator->configuration();
    const GeneratorVirtualDevice::Configuration next
        = GeneratorVirtualDevice::configurationOf(settings);
    // Every property change is reported on its own: those that leave the generator as it is
    // (the EDF player's, a value set again) change nothing.
    if (next == previous)
        return;
    if (!running) {
        generator->applyConfiguration(next);
        return;
    }

    // Same channels at the same rate: the engine's montage, buffers and filters still fit, so
    // the running generator simply takes the new waveform and recordings and recognition go on.
    const bool sameChannels = next.names == previous.names;
    const bool sameShape
        = sameChannels && next.parameters.samplingRate == previous.parameters.samplingRate;
    if (sameShape && generator->retune(next)) {
        GlobalConsole::writeLine(
            QStringLiteral("%1 GENERATOR SETTINGS CHANGED: APPLIED TO THE RUNNING GENERATOR")
                .arg(m_nodeName));
        return;
    }
    // Other channels or another rate: the engine's channels, rate, buffers and filters were
    // made for the generator as it was started, so it is restarted.
    GlobalConsole::writeLine(
        QStringLiteral("%1 GENERATOR SETTINGS CHANGED: RESTARTING THE GENERATOR").arg(m_nodeName));
    if (!sameShape && isRecording()) {
        // A recording's files hold one set of channels at one rate.
        endRecording(QStringLiteral("Recording ended: the generator changed from %1 channels at "
                                    "%2 Hz to %3 channels at %4 Hz")
                         .arg(previous.names.size())
                         .arg(double(previous.parameters.samplingRate))
                         .arg(next.names.size())
                         .arg(double(next.parameters.samplingRate)));
    }
    stopDevice();
    generator->applyConfiguration(next);
    restartGenerator(
        next.names, next.parameters.samplingRate, sameChannels ? montage : QList<MontageChannel>());
}

void CortexCore::endRecording(const QString &reason)
{
    GlobalConsole::writeLine(QStringLiteral("%1 %2").arg(m_nodeName, reason));
    addLogItem(reason, QStringLiteral("RECORD_STOP_REASON"));
    if (stopRecord().isEmpty())
        return;
    EngineLocker lock(m_mutex, "endRecording");
    if (!lock)
        return;
    m_recordError = reason; // shown to clients as the reason the recording stopped
    m_recordEnded = true;
}

void CortexCore::restartGenerator(
    const QList<QString> &names, float rate, const QList<MontageChannel> &montage)
{
    const DeviceInfo info = generatorDescription(names);
    {
        EngineLocker lock(m_mutex, "restartGenerator");
        if (!lock)
            return;
        for (DeviceInfo &found : m_session.foundDevices) {
            if (found.name == info.name)
                found = info;
        }
    }
    // A generator without channels or without a rate produces nothing: it stays stopped.
    if (names.isEmpty() || !(rate > 0))
        return;
    startDevice(info, montage, -1);
}

bool CortexCore::startDeviceSearch()
{
    GlobalConsole::writeLine(QStringLiteral("START DEVICE SEARCH"));
    stopDevice();
    m_session.searching = true;
    emit deviceSearchStarted();

    QList<AbstractDevice *> retired;
    {
        EngineLocker lock(m_mutex, "startDeviceSearch");
        if (!lock)
            return true;
        retired = m_session.retireFoundDevices();
    }
    // Every search makes new objects for the Bluetooth devices it finds: the old ones are freed
    // (a stopped headset's link goes with it).
    for (AbstractDevice *object : std::as_const(retired))
        object->deleteLater();

    offerGenerator();
    offerEdfPlayer();
    startDiscovery();
    return true;
}

void CortexCore::offerGenerator()
{
    VirtualDevicesSettings *settings = nullptr;
    {
        EngineLocker lock(m_mutex, "offerGenerator");
        if (!lock)
            return;
        settings = m_session.virtualSettings;
    }
    if (!settings || !settings->getIsEnabled())
        return;
    const QList<QString> names
        = TextHelper::splitAndTrim(settings->getGeneratorChannelNames(), QStringLiteral(","));
    if (names.isEmpty())
        return;

    const DeviceInfo info = generatorDescription(names);
    {
        EngineLocker lock(m_mutex, "offerGenerator");
        if (!lock)
            return;
        if (!m_session.generator)
            m_session.generator = new GeneratorVirtualDevice(this);
        m_session.devices.insert(info.name, m_session.generator);
        m_session.foundDevices.append(info);
    }
    // Hands the settings (rate, channel names, waveform) to the generator.
    setVirtualDeviceSettings(settings);
    emit deviceFound(info);
}

void CortexCore::offerEdfPlayer()
{
    VirtualDevicesSettings *settings = nullptr;
    EDFVirtualDevice *player = nullptr;
    {
        EngineLocker lock(m_mutex, "offerEdfPlayer");
        if (!lock)
            return;
        settings = m_session.virtualSettings;
        player = m_session.edfPlayer;
    }
    if (!settings || !settings->getIsEnabled())
        return;
    const QString path = settings->getEDFPath();
    if (!QFileInfo(path).isFile()) {
        dropEdfPlayer();
        return;
    }
    // The player streams from its file: one kept for the same file is offered again as it is,
    // instead of opening the file anew at every search. A kept player that was closed (stopped
    // by the last start or search) loads its file again, so what is offered is what it plays.
    if (player && player->path() == path && !player->isLoaded())
        player->setPath(path);
    if (!player || player->path() != path || player->channelCount() <= 0) {
        dropEdfPlayer();
        player = new EDFVirtualDevice(this);
        player->setPath(path);
        if (player->channelCount() <= 0) {
            delete player;
            return;
        }
    }

    DeviceInfo info;
    info.name = EDFVirtualDevice::deviceName;
    info.serialNumber = info.name;
    info.model = virtualModel;
    info.maxChannels = player->channelCount();
    info.channelCount = player->channelCount();
    info.channelNames = player->channelNames();
    {
        EngineLocker lock(m_mutex, "offerEdfPlayer");
        if (!lock)
            return;
        m_session.edfPlayer = player;
        m_session.devices.insert(info.name, player);
        m_session.foundDevices.append(info);
    }
    emit deviceFound(info);
}

void CortexCore::dropEdfPlayer()
{
    EDFVirtualDevice *player = nullptr;
    {
        EngineLocker lock(m_mutex, "dropEdfPlayer");
        if (!lock)
            return;
        player = m_session.edfPlayer;
        m_session.edfPlayer = nullptr;
    }
    if (player)
        player->deleteLater();
}

void CortexCore::startDiscovery()
{
    DeviceDiscovery *discovery = nullptr;
    {
        EngineLocker lock(m_mutex, "startDiscovery");
        if (!lock)
            return;
        discovery = m_session.discovery;
    }
    postToDiscovery(discovery, &DeviceDiscovery::stop);
    if (discovery && discovery->isAdapterReady()) {
        postToDiscovery(discovery, &DeviceDiscovery::start);
        return;
    }
    qCDebug(lcEngine).noquote() << m_nodeName << "NO BLE!";
    m_session.searching = false;
    emit deviceSearchFinished();
    // A lost device is searched for until it is back: the adapter may come (back) later.
    retryLostDeviceSearchLater();
}

void CortexCore::stopDeviceSearch()
{
    // The search state is the node thread's: a call from another thread (the API's) is posted
    // there, so it cannot interleave with a discovery handler or a repeated search.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &CortexCore::stopDeviceSearch, Qt::QueuedConnection);
        return;
    }
    // Stopping the search also ends the search for a lost device (the recording stays paused).
    QString awaited;
    {
        EngineLocker lock(m_mutex, "stopDeviceSearch");
        if (!lock)
            return;
        awaited = m_session.reconnectDeviceName;
        m_session.forgetLostDevice();
    }
    if (m_session.searchRetryTimer)
        m_session.searchRetryTimer->stop();
    if (!awaited.isEmpty())
        GlobalConsole::writeLine(
            QStringLiteral("%1 RECONNECTION TO %2 STOPPED").arg(m_nodeName, awaited));
    endSearch(true);
}

void CortexCore::endSearch(bool stopDiscovery)
{
    DeviceDiscovery *discovery = nullptr;
    {
        EngineLocker lock(m_mutex, "stopDeviceSearch");
        if (!lock)
            return;
        discovery = m_session.discovery;
    }
    m_session.searching = false;
    if (stopDiscovery)
        postToDiscovery(discovery, &DeviceDiscovery::stop);
    emit deviceSearchFinished();
}

void CortexCore::onDeviceDiscovered(const QBluetoothDeviceInfo &bluetoothInfo)
{
    const QString advertised = bluetoothInfo.name();
    if (!BleDeviceNames::isAllowedName(advertised, ALLOWED_DEVICES))
        return;
    DeviceSession::DeviceFactory factory;
    {
        EngineLocker lock(m_mutex, "onDeviceDiscovered");
        if (!lock)
            return;
        factory = m_session.factory;
    }
    AbstractDevice *object = factory ? factory(bluetoothInfo, this) : nullptr;
    if (!object)
        return;

    const QString name = object->name();
    const DeviceInfo info = BleDeviceNames::describe(name, object->channelCount());
    if (info.preferredChannelCount == 1 && info.channelCount != 1)
        qCDebug(lcEngine).noquote() << "KIB prefer 1" << name;

    AbstractDevice *replaced = nullptr;
    bool restart = false;
    QList<MontageChannel> montage;
    int mode = -1;
    {
        EngineLocker lock(m_mutex, "onDeviceDiscovered");
        if (!lock) {
            delete object;
            return;
        }
        replaced = m_session.devices.value(name);
        m_session.devices.insert(name, object);
        m_session.foundDevices.append(info);
        restart = !m_session.reconnectDeviceName.isEmpty() && m_session.reconnectDeviceName == name;
        montage = m_session.reconnectMontage;
        mode = m_session.reconnectMode;
        // Only the current device may still be referenced by queued work; it is freed by the
        // next search.
        if (replaced == m_session.device)
            replaced = nullptr;
    }
    if (replaced && replaced != object)
        replaced->deleteLater();
    emit deviceFound(info);

    if (restart)
        restartLostDevice(info, montage, mode);
}

void CortexCore::restartLostDevice(
    const DeviceInfo &info, const QList<MontageChannel> &montage, int mode)
{
    // At once, not posted: the discovery's end may already be queued behind this report, and
    // the search it repeats would free the device object before a posted start could use it.
    GlobalConsole::writeLine(QStringLiteral("RESTART DEVICE ") + info.name);
    if (startDevice(info, montage, mode))
        return;
    // The start was refused: the device is still awaited, with what it ran with.
    {
        EngineLocker lock(m_mutex, "restartLostDevice");
        if (!lock)
            return;
        m_session.reconnectDeviceName = info.name;
        m_session.reconnectMontage = montage;
        m_session.reconnectMode = mode;
    }
    GlobalConsole::writeLine(
        QStringLiteral("%1 RESTART OF %2 FAILED; SEARCHING ON").arg(m_nodeName, info.name));
    if (!isSearchingDevices())
        retryLostDeviceSearchLater();
}

bool CortexCore::awaitsLostDevice() const
{
    EngineLocker lock(m_mutex, "awaitsLostDevice");
    return lock && !m_session.reconnectDeviceName.isEmpty();
}

void CortexCore::onDiscoveryFinished()
{
    endSearch(false);
    // The lost device was not seen: search again until it is.
    if (awaitsLostDevice())
        startDeviceSearch();
}

void CortexCore::onDiscoveryCanceled()
{
    endSearch(false);
}

void CortexCore::onDiscoveryFailed(const QString &message)
{
    qCDebug(lcEngine).noquote() << m_nodeName << "DEVICE DISCOVERY FAILED:" << message;
    endSearch(false);
    retryLostDeviceSearchLater();
}

void CortexCore::retryLostDeviceSearchLater()
{
    if (!awaitsLostDevice())
        return;
    if (!m_session.searchRetryTimer) {
        m_session.searchRetryTimer = new QTimer(this);
        m_session.searchRetryTimer->setObjectName(QStringLiteral("lostDeviceSearchRetry"));
        m_session.searchRetryTimer->setSingleShot(true);
        connect(m_session.searchRetryTimer, &QTimer::timeout, this, [this] {
            if (awaitsLostDevice())
                startDeviceSearch();
        });
    }
    // One pending retry at a time (QTimer measures on the monotonic clock).
    if (!m_session.searchRetryTimer->isActive())
        m_session.searchRetryTimer->start(discoveryRetryMs);
}

void CortexCore::reconnectToDevice(const QString &name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            {
                EngineLocker lock(m_mutex, "reconnectToDevice");
                if (!lock)
                    return;
                m_session.reconnectDeviceName = name;
            }
            startDeviceSearch();
        },
        Qt::QueuedConnection);
}
