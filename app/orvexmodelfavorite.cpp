// The favourite device of node 0: found again, it starts after a countdown.

#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "engine/cortexcore.h"
#include "foundation/globalconsole.h"
#include "foundation/wktimer.h"

// Returns early when there are no settings or the name is already the favourite. Otherwise it
// cancels any running countdown, stores the name and re-arms the auto-start. An empty name only
// clears the favourite. A non-empty name starts a countdown for the first found device with that
// name, unless node 0 already runs it.
void OrvexModel::setFavoriteDevice(QString deviceName)
{
    if (!settings || deviceName == settings->getFavoriteDevice())
        return;
    cancelFavoriteCountdown();
    settings->setFavoriteDevice(deviceName);
    // favoriteDeviceTriggerAutoStart proceeds only while this flag is set and clears it, so each
    // change of favourite allows at most one countdown.
    m_favoriteAutoStartArmed = true;
    if (deviceName.isEmpty())
        return;
    // The name node 0 runs now, or empty when there are no cores.
    const QString current = m_cores.isEmpty() ? QString() : m_cores.at(0)->currentDeviceInfo().name;
    for (const DeviceInfo &device : std::as_const(m_foundDevices)) {
        if (device.name == deviceName && device.name != current) {
            favoriteDeviceTriggerAutoStart(device);
            break;
        }
    }
}

// Starts a countdown only for the favourite's name and only while armed. The timer is made once
// and repeats every favoriteStepMs. Each start resets the count: with a count of 3, three steps
// emit 2, 1 and 0, and the third starts the device.
void OrvexModel::favoriteDeviceTriggerAutoStart(DeviceInfo info)
{
    if (!settings || info.name != settings->getFavoriteDevice() || !m_favoriteAutoStartArmed)
        return;
    m_favoriteAutoStartArmed = false;
    if (!m_favoriteTimer) {
        m_favoriteTimer = new WkTimer(this);
        m_favoriteTimer->setInterval(m_hooks.favoriteStepMs);
        m_favoriteTimer->setSingleShot(false);
        connect(m_favoriteTimer, &QTimer::timeout, this, &OrvexModel::favoriteCountdownStep);
    }
    // Stopping first makes a restart begin a full interval.
    m_favoriteTimer->stop();
    m_favoriteCountdown = FavoriteCountdownSeconds;
    m_favoriteCountdownDevice = info;
    m_favoriteTimer->start();
}

void OrvexModel::favoriteCountdownStep()
{
    --m_favoriteCountdown;
    emit favoriteDeviceTimeout(m_favoriteCountdown);
    if (m_favoriteCountdown > 0)
        return;
    m_favoriteTimer->stop();
    startDeviceOnFirstNode(m_favoriteCountdownDevice, {}, -1);
}

void OrvexModel::manualCancelFavoriteDeviceAutoStart()
{
    cancelFavoriteCountdown();
}

// Does nothing, and emits nothing, before any countdown has made the timer. Emitting -1 tells
// listeners the countdown ended without a start. It does not re-arm.
void OrvexModel::cancelFavoriteCountdown()
{
    if (!m_favoriteTimer)
        return;
    m_favoriteTimer->stop();
    m_favoriteCountdown = -1;
    emit favoriteDeviceTimeout(-1);
}

void OrvexModel::startDeviceOnFirstNode(
    const DeviceInfo &device, const QList<MontageChannel> &montage, int channelCount)
{
    CortexCore *core = getCore(0);
    if (!core)
        return;
    GlobalConsole::writeLine(QStringLiteral("Starting device") + device.name);
    // The captures copy the device and the montage, and the queued call runs startDevice in the
    // core's thread.
    QMetaObject::invokeMethod(
        core,
        [core, device, montage, channelCount] { core->startDevice(device, montage, channelCount); },
        Qt::QueuedConnection);
}

// Kept so that a later setFavoriteDevice can find the device again.
void OrvexModel::onDeviceFound(const DeviceInfo &info)
{
    m_foundDevices.append(info);
    favoriteDeviceTriggerAutoStart(info);
}

// A new search reapplies the filters and forgets the devices found earlier. The arming flag is
// left as it was.
void OrvexModel::onFirstNodeSearchStarted()
{
    applyFilterSettings();
    cancelFavoriteCountdown();
    m_foundDevices.clear();
}
