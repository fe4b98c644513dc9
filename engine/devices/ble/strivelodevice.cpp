/*
 * Drives a belt or EMG sensor over a BleLink. The layout chosen from the advertised name sets the
 * names, channels, rate and decoder. Queued link signals then walk service discovery, note which
 * characteristics exist, and release a start() that was held until both services settled. A
 * running start switches notifications on, writes the signed settings record and, on belts, reads
 * calibration. Notifications reach the decoder only while m_acquiring is set. The ready, failed
 * and pending flags decide whether start runs now, waits for discovery or disconnects the device.
 */
#include "engine/devices/ble/strivelodevice.h"

#include "engine/devices/ble/blelink.h"
#include "engine/devices/striveloservices.h"
#include "engine/devices/tendrixpackets.h"
#include "engine/enginelog.h"

#include <QTimer>

namespace Sv = StriveloServices;

StriveloDevice::StriveloDevice(
    const QBluetoothDeviceInfo &info, QObject *parent, const StriveloSigner &signer)
    : AbstractBleDevice(info, parent)
    , m_signer(signer)
{
    // Without a link, applyLayout only takes the layout from the device info's name and connects
    // no link signals.
    applyLayout();
}

StriveloDevice::StriveloDevice(
    std::unique_ptr<BleLink> link, QObject *parent, const StriveloSigner &signer)
    : AbstractBleDevice(std::move(link), parent)
    , m_signer(signer)
{
    applyLayout();
}

StriveloDevice::~StriveloDevice()
{
    // The timers are children; stopping them first keeps a due tick from reaching a half-gone
    // device.
    if (m_impedanceTimer)
        m_impedanceTimer->stop();
    if (m_ledTimer)
        m_ledTimer->stop();
}

void StriveloDevice::applyLayout()
{
    BleLink *l = link();
    // A link's advertised name takes precedence over the name in m_deviceInfo, so a test link
    // decides the layout by itself.
    const QString advertised = l ? l->deviceName() : m_deviceInfo.name();
    m_layout = StriveloLayout::fromAdvertisedName(advertised);
    m_name = m_layout.publicName;
    m_privateName = m_layout.name;
    m_channelNames = m_layout.channelNames;
    m_channelCount = m_layout.channelCount();
    m_samplingRate = float(m_layout.samplingRate);
    // Assigning a new decoder replaces any calibration the previous one held.
    m_decoder = StriveloDecoder(m_channelCount, m_layout.type);
    if (!l)
        return;
    const auto queued = Qt::QueuedConnection;
    // Connected after the base's own handlers, so the service list is walked before it is judged.
    m_connections << connect(
        l, &BleLink::servicesDiscovered, this, &StriveloDevice::onServicesListed, queued);
    m_connections << connect(
        l, &BleLink::serviceDetailsDiscovered, this, &StriveloDevice::onServiceReady, queued);
    m_connections << connect(
        l, &BleLink::serviceError, this, &StriveloDevice::onServiceError, queued);
    m_connections << connect(
        l, &BleLink::characteristicChanged, this, &StriveloDevice::onNotification, queued);
    m_connections << connect(
        l, &BleLink::characteristicRead, this, &StriveloDevice::onCharacteristicRead, queued);
    // The lambda drops the written value; only the service and characteristic matter for the stop
    // acknowledgement.
    m_connections << connect(
        l, &BleLink::characteristicWritten, this,
        [this](const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
            const QByteArray &) { onCharacteristicWritten(service, characteristic); },
        queued);
}

bool StriveloDevice::hasImpedance()
{
    // A sensor never reports impedance, even if its layout flag were set.
    return m_layout.type == TypeBelt && m_layout.hasImpedance;
}

bool StriveloDevice::allServicesValid() const
{
    // The impedance characteristic is not required, so a belt that lacks it still streams;
    // pollImpedance then reads nothing.
    if (!m_dataReady || !m_controlReady || !m_commandValid || !m_dataValid || !m_dataNotifyValid)
        return false;
    if (m_layout.type == TypeTendrix)
        return m_motionValid && m_motionNotifyValid;
    return m_calibrationValid;
}

bool StriveloDevice::servicesSettled() const
{
    // A start waits only while neither holds: no failure yet, and at least one service's details
    // are still unknown.
    return m_servicesFailed || (m_dataReady && m_controlReady);
}

void StriveloDevice::parseDiscoveredService(const QBluetoothUuid &service)
{
    BleLink *l = link();
    if (!l)
        return;
    // Only the data and control services get their details discovered; the found flags are checked
    // once the whole list is in.
    if (service == Sv::dataService())
        m_dataServiceFound = true;
    else if (service == Sv::controlService())
        m_controlServiceFound = true;
    else
        return;
    l->discoverServiceDetails(service);
}

void StriveloDevice::onServicesListed()
{
    if (!m_dataServiceFound || !m_controlServiceFound) {
        qCDebug(lcEngine).noquote()
            << "SV SERVICE MISSING" << m_name << (m_dataServiceFound ? "control" : "data");
        m_servicesFailed = true;
    }
    // A start that was waiting now settles as failed through failIncompleteServices.
    runPendingStart();
}

void StriveloDevice::onServiceReady(const QBluetoothUuid &service)
{
    BleLink *l = link();
    if (!l)
        return;
    const QBluetoothUuid cccd = BleLink::clientConfiguration();
    if (service == Sv::dataService()) {
        m_dataReady = true;
        m_dataValid = l->hasCharacteristic(service, Sv::dataCharacteristic());
        m_dataNotifyValid = l->hasDescriptor(service, Sv::dataCharacteristic(), cccd);
        // Belts look for the impedance characteristic; the sensor looks for motion and its
        // notification descriptor. So m_motionNotifyValid stays false on belts.
        if (m_layout.type == TypeBelt) {
            m_impedanceValid = l->hasCharacteristic(service, Sv::impedanceCharacteristic());
        } else {
            m_motionValid = l->hasCharacteristic(service, Sv::motionCharacteristic());
            m_motionNotifyValid = l->hasDescriptor(service, Sv::motionCharacteristic(), cccd);
        }
    } else if (service == Sv::controlService()) {
        m_controlReady = true;
        m_commandValid = l->hasCharacteristic(service, Sv::commandCharacteristic());
        if (m_layout.type == TypeBelt)
            m_calibrationValid = l->hasCharacteristic(service, Sv::calibrationCharacteristic());
    } else {
        return;
    }
    // Validity is judged only when both services are ready, since allServicesValid needs both. A
    // single ready service cannot fail the device.
    if (m_dataReady && m_controlReady && !allServicesValid())
        m_servicesFailed = true;
    runPendingStart();
}

void StriveloDevice::onServiceError(const QBluetoothUuid &service, const QString &message)
{
    // Errors on other services do not affect this device.
    if (service != Sv::dataService() && service != Sv::controlService())
        return;
    qCDebug(lcEngine).noquote() << "SV SERVICE ERROR" << m_name << message;
    m_servicesFailed = true;
    runPendingStart();
}

void StriveloDevice::runPendingStart()
{
    // This does nothing unless start() was deferred earlier.
    if (!m_startPending || !servicesSettled())
        return;
    if (m_servicesFailed)
        failIncompleteServices();
    else
        start(int(m_samplingRate));
}

void StriveloDevice::failIncompleteServices()
{
    // Streaming nothing while claiming success would leave the engine waiting forever; the
    // disconnection lets it search again instead.
    qCDebug(lcEngine).noquote() << "SV SERVICES INCOMPLETE" << m_name;
    m_startPending = false;
    m_acquiring = false;
    setConnected(false);
}

bool StriveloDevice::start(int rate)
{
    qCDebug(lcEngine) << "SV ADC" << rate;
    // For example, 300 becomes 250 and is stored, so a later restart or deferred start uses 250.
    rate = StriveloRates::normalizedRate(rate);
    m_samplingRate = float(rate);
    if (m_impedanceTimer)
        m_impedanceTimer->stop();
    m_measuringImpedance = false;
    // A refusal here leaves m_acquiring unset.
    if (isStopRequested() || !link())
        return false;
    m_acquiring = true;
    // The battery read is issued before the services are judged, so it goes out even for a
    // deferred start.
    startReadBattery();
    if (m_servicesFailed) {
        failIncompleteServices();
        return false;
    }
    if (!servicesSettled()) {
        m_startPending = true;
        return false;
    }
    m_startPending = false;
    switchNotifications(Sv::notificationsOn());
    // If the write fails, notifications stay on, but m_acquiring is false, so onNotification drops
    // whatever arrives.
    if (!writeSigned(m_layout.startRecord(rate))) {
        m_acquiring = false;
        return false;
    }
    // The calibration value arrives in onCharacteristicRead, which hands it to the decoder.
    if (m_layout.type == TypeBelt)
        link()->readCharacteristic(Sv::controlService(), Sv::calibrationCharacteristic());
    // Also resets the sample counter; a silent belt is declared lost like a headset.
    watchConnection();
    return true;
}

void StriveloDevice::switchNotifications(const QByteArray &value)
{
    BleLink *l = link();
    if (!l || !m_dataReady)
        return;
    const QBluetoothUuid cccd = BleLink::clientConfiguration();
    // Only descriptors found during discovery are written; belts therefore switch just the data
    // characteristic.
    if (m_dataNotifyValid)
        l->writeDescriptor(Sv::dataService(), Sv::dataCharacteristic(), cccd, value);
    if (m_motionNotifyValid)
        l->writeDescriptor(Sv::dataService(), Sv::motionCharacteristic(), cccd, value);
}

bool StriveloDevice::writeSigned(const QByteArray &message)
{
    const QByteArray bytes = m_signer.signedMessageBytes(message, m_layout.type);
    // An empty result means signing failed, and nothing is written.
    if (bytes.isEmpty()) {
        qCDebug(lcEngine).noquote() << "SV COMMAND NOT SIGNED" << m_name;
        return false;
    }
    return writeSettings(bytes);
}

bool StriveloDevice::writeSettings(const QByteArray &bytes)
{
    BleLink *l = link();
    if (!l || !m_controlReady || !m_commandValid)
        return false;
    // The write goes with response so that characteristicWritten fires; the stop acknowledgement
    // in onCharacteristicWritten depends on it. LED steps use this path unsigned.
    return l->writeCharacteristic(
        Sv::controlService(), Sv::commandCharacteristic(), bytes, BleLink::WriteMode::WithResponse);
}

bool StriveloDevice::stopAcquisitionOnBelt()
{
    // The stop command goes first; the return value reflects only that write, not the descriptor
    // writes.
    const bool commandSent = writeSigned(StriveloMessages::stopMessage());
    switchNotifications(Sv::notificationsOff());
    return commandSent;
}

void StriveloDevice::innerStop()
{
    if (m_impedanceTimer)
        m_impedanceTimer->stop();
    m_measuringImpedance = false;
    // Flags are cleared before the command, so notifications arriving meanwhile are already
    // dropped.
    m_acquiring = false;
    m_startPending = false;
    if (!stopAcquisitionOnBelt())
        return; // nothing to acknowledge
    // m_stopping is set only after a successful write, so an unrelated written acknowledgement
    // earlier cannot complete the stop.
    m_stopping = true;
    awaitStopAcknowledgement();
}

void StriveloDevice::onCharacteristicWritten(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
{
    // Any written acknowledgement on the command characteristic while stopping completes the stop,
    // once.
    if (!m_stopping || service != Sv::controlService()
        || characteristic != Sv::commandCharacteristic())
        return;
    m_stopping = false;
    acknowledgeStop();
}

void StriveloDevice::measureImpedance(bool enable)
{
    if (!hasImpedance()) {
        qCDebug(lcEngine).noquote() << "SV NO IMPEDANCE" << m_name;
        return;
    }
    if (isStopRequested() || !link())
        return;
    if (!enable) {
        if (m_impedanceTimer)
            m_impedanceTimer->stop();
        m_measuringImpedance = false;
        // Turning impedance off restarts acquisition at the last normalized rate. That start may
        // itself be deferred or fail like any other.
        start(int(m_samplingRate));
        return;
    }
    // Acquisition ends on the belt only: the device stays CONNECTED, so the engine neither
    // pauses the recording nor closes the device.
    if (m_acquiring)
        stopAcquisitionOnBelt();
    m_acquiring = false;
    m_startPending = false;
    // The timer is created once and reused on later enables.
    if (!m_impedanceTimer) {
        m_impedanceTimer = new QTimer(this);
        m_impedanceTimer->setInterval(impedancePollMs);
        connect(m_impedanceTimer, &QTimer::timeout, this, &StriveloDevice::pollImpedance);
    }
    // The write's result is not checked; measuring starts and polling runs even if the record did
    // not go out.
    writeSigned(StriveloSettings::forImpedance().toBytes());
    m_measuringImpedance = true;
    m_impedanceTimer->start();
}

void StriveloDevice::pollImpedance()
{
    BleLink *l = link();
    // Each tick reads only while measuring, with the data service ready and the impedance
    // characteristic present.
    if (!m_measuringImpedance || !l || !m_dataReady || !m_impedanceValid)
        return;
    l->readCharacteristic(Sv::dataService(), Sv::impedanceCharacteristic());
}

void StriveloDevice::onCharacteristicRead(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (service == Sv::controlService() && characteristic == Sv::calibrationCharacteristic()) {
        // A refused record is only logged with its size; decoding goes on with the decoder's
        // current calibration.
        if (!m_decoder.applyCalibration(value))
            qCDebug(lcEngine).noquote()
                << "SV CALIBRATION RECORD REFUSED" << m_name << value.size() << "bytes";
        return;
    }
    if (service != Sv::dataService() || characteristic != Sv::impedanceCharacteristic())
        return;
    const QList<double> impedances = StriveloDecoder::convertImpedance(value);
    // An empty conversion is taken as an unusable answer: nothing is emitted and the watchdog is
    // not touched.
    if (impedances.isEmpty())
        return;
    // An answer is a sign of life: the watchdog sees no samples while the belt measures.
    if (m_measuringImpedance)
        counter()->touch();
    emit impedanceFetched(impedances);
}

void StriveloDevice::onNotification(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    // A stopped device delivers nothing more: a late block would make it CONNECTED again.
    if (service != Sv::dataService() || isStopRequested() || !m_acquiring)
        return;
    if (characteristic == Sv::dataCharacteristic()) {
        const QList<QList<float>> block = m_decoder.receiveData(value);
        // A value that decodes to no samples in channel 0 emits nothing.
        if (!block.value(0).isEmpty())
            emitSample(block);
    } else if (characteristic == Sv::motionCharacteristic() && m_layout.type == TypeTendrix) {
        const QList<QList<float>> motion = TendrixPackets::ParseEEMG_X_Y_Z_Data(value, nullptr);
        if (!motion.value(0).isEmpty())
            emitAccelerometerSample(motion);
    }
}

void StriveloDevice::customCommand(const QString &command)
{
    if (m_layout.type != TypeTendrix || command != u"blink")
        return;
    // A new blink replaces any steps still pending. The stop below keeps an old tick from firing
    // into the new schedule.
    m_ledSteps = StriveloMessages::blinkSchedule();
    m_ledElapsedMs = 0;
    if (!m_ledTimer) {
        m_ledTimer = new QTimer(this);
        m_ledTimer->setSingleShot(true);
        connect(m_ledTimer, &QTimer::timeout, this, &StriveloDevice::ledStepDue);
    }
    m_ledTimer->stop();
    ledStepDue(); // the first step is at 0 ms
}

// The delay to the next step is the gap between consecutive atMs values. For steps at 0, 200 and
// 500 ms, the first runs at once, the timer waits 200 ms, then 300 ms. qMax clamps a schedule that
// goes backwards to an immediate tick.
void StriveloDevice::ledStepDue()
{
    if (m_ledSteps.isEmpty())
        return;
    const StriveloMessages::LedStep step = m_ledSteps.takeFirst();
    m_ledElapsedMs = step.atMs;
    // LED messages go unsigned, and a failed write does not stop the schedule.
    writeSettings(step.message);
    if (!m_ledSteps.isEmpty() && m_ledTimer)
        m_ledTimer->start(qMax(0, m_ledSteps.first().atMs - m_ledElapsedMs));
}
