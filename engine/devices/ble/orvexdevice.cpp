/*
 * Drives one headset over a BleLink. The advertised name fixes the channel names, nominal rate and
 * frame format, while service discovery sets the readiness flags that start() requires; a start
 * that arrived too early resumes from onServiceReady. Notifications pass through a lazily built
 * OrvexDataGrabber, whose new losses and blocks are passed on. The watchdog feeds the
 * measured-to-nominal rate ratio into HeadsetRateWatch, and innerStop pairs the zero command with
 * the control characteristic's write acknowledgement.
 */
#include "engine/devices/ble/orvexdevice.h"

#include "engine/devices/ble/blelink.h"
#include "engine/enginelog.h"

const QList<QString> OrvexDevice::OV_ChanNames1 {QStringLiteral("O1")};
const QList<QString> OrvexDevice::OV_ChanNames2 {QStringLiteral("O1"), QStringLiteral("O2")};
const QList<QString> OrvexDevice::OV_ChanNames4 {
    QStringLiteral("O1"), QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("O2")};
const QList<QString> OrvexDevice::OV_ChanNames6 {QStringLiteral("O1"), QStringLiteral("T3"),
    QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("T4"), QStringLiteral("O2")};
const QList<QString> OrvexDevice::OV_ChanNames8 {QStringLiteral("O1"), QStringLiteral("P3"),
    QStringLiteral("C3"), QStringLiteral("F3"), QStringLiteral("F4"), QStringLiteral("C4"),
    QStringLiteral("P4"), QStringLiteral("O2")};
const QList<QString> OrvexDevice::KN_ChanNames1 {QStringLiteral("ECG")};
const QList<QString> OrvexDevice::KN_ChanNames2 {QStringLiteral("ECG"), QStringLiteral("ECG2")};

QBluetoothUuid OrvexDevice::dataServiceUuid()
{
    return QBluetoothUuid(QStringLiteral("f0001298-0451-4000-b000-000000000000"));
}

QBluetoothUuid OrvexDevice::dataCharacteristicUuid()
{
    return QBluetoothUuid(QStringLiteral("f0001299-0451-4000-b000-000000000000"));
}

QBluetoothUuid OrvexDevice::controlCharacteristicUuid()
{
    return QBluetoothUuid(QStringLiteral("f000129a-0451-4000-b000-000000000000"));
}

OrvexDevice::OrvexDevice(const QBluetoothDeviceInfo &info, QObject *parent)
    : AbstractBleDevice(info, parent)
{
    m_name = info.name();
    applyCapability();
}

OrvexDevice::OrvexDevice(std::unique_ptr<BleLink> link, QObject *parent)
    : AbstractBleDevice(std::move(link), parent)
{
    // Without a link the name is empty, which capabilityByDeviceName maps to the eight-channel 125
    // Hz default.
    m_name = this->link() ? this->link()->deviceName() : QString();
    applyCapability();
}

void OrvexDevice::applyCapability()
{
    const DeviceCapability capability = capabilityByDeviceName(m_name);
    m_channelNames = capability.channelNames;
    m_channelCount = int(capability.channelNames.size());
    m_samplingRate = float(capability.samplingRate);
    if (BleLink *l = link()) {
        // Queued connections deliver link signals through the event loop, never from inside the
        // link call that caused them.
        const auto queued = Qt::QueuedConnection;
        m_connections << connect(
            l, &BleLink::serviceDetailsDiscovered, this, &OrvexDevice::onServiceReady, queued);
        m_connections << connect(
            l, &BleLink::characteristicChanged, this, &OrvexDevice::onNotification, queued);
        // The lambda drops the written value; only service and characteristic decide whether the
        // write acknowledges a stop.
        m_connections << connect(
            l, &BleLink::characteristicWritten, this,
            [this](const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
                const QByteArray &) { onCharacteristicWritten(service, characteristic); },
            queued);
    }
}

const QList<QString> &OrvexDevice::ValidNames()
{
    static const QList<QString> names {
        QStringLiteral("Orvex"), QStringLiteral("OV"), QStringLiteral("Kinbrel")};
    return names;
}

bool OrvexDevice::isOrvexName(const QString &name)
{
    for (const QString &valid : ValidNames())
        if (name.startsWith(valid, Qt::CaseInsensitive))
            return true;
    return false;
}

DeviceCapability OrvexDevice::capabilityByDeviceName(const QString &name)
{
    const auto startsWithAny = [&name](std::initializer_list<const char *> prefixes) {
        for (const char *prefix : prefixes)
            if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
                return true;
        return false;
    };
    DeviceCapability capability;
    // Rules are tried in order, so "Kinbrel-2" must come before the broader case-sensitive "Ki"
    // test, which would otherwise give it one channel at 1000 Hz.
    if (name.contains(QLatin1String("Kinbrel-2"))) {
        capability.channelNames = KN_ChanNames2;
        capability.samplingRate = 500;
    } else if (name.contains(QLatin1String("Ki"))) {
        capability.channelNames = KN_ChanNames1;
        capability.samplingRate = 1000;
    } else if (name.contains(QLatin1String("OV8G (2C"))) {
        capability.channelNames = OV_ChanNames2;
        capability.samplingRate = 250;
    } else if (startsWithAny({"Orvex-4", "Orvex4", "OV4", "ZG4"})) {
        capability.channelNames = OV_ChanNames4;
        capability.samplingRate = 125;
    } else if (startsWithAny({"Orvex-6", "Orvex6", "OV6", "ZG6", "Corvel", "Halvex-6", "Halvex6",
                   "Halvex"})) {
        capability.channelNames = OV_ChanNames6;
        capability.samplingRate = 125;
    } else {
        capability.channelNames = OV_ChanNames8;
        capability.samplingRate = 125;
    }
    capability.deviceType = QStringLiteral("Orvex");
    return capability;
}

bool OrvexDevice::isSupportFrameFormat6x3() const
{
    // Only these names select the 6x3 decoder and command byte 2; every other name uses the
    // four-packet frame.
    return m_name.startsWith(QLatin1String("Orvex-6G"), Qt::CaseInsensitive);
}

int OrvexDevice::supportedRate(int rate)
{
    return (rate == 125 || rate == 250 || rate == 500 || rate == 1000) ? rate : 125;
}

QByteArray OrvexDevice::startCommand(int rate, bool frame6x3)
{
    // startCommand(500, false) gives 01 04; startCommand(300, true) sends 300 as 125, giving 02
    // 01.
    QByteArray command(2, '\0');
    command[0] = char(frame6x3 ? 2 : 1);
    command[1] = char(supportedRate(rate) / 125);
    return command;
}

void OrvexDevice::parseDiscoveredService(const QBluetoothUuid &service)
{
    // Only the data service gets its details fetched, and m_dataServiceFound is set before its
    // characteristics are known.
    if (service != dataServiceUuid() || !link())
        return;
    m_dataServiceFound = true;
    link()->discoverServiceDetails(service);
}

void OrvexDevice::onServiceReady(const QBluetoothUuid &service)
{
    BleLink *l = link();
    if (service != dataServiceUuid() || !l)
        return;
    // Without the data characteristic the other flags keep their earlier values, so start() keeps
    // refusing.
    m_dataValid = l->hasCharacteristic(service, dataCharacteristicUuid());
    if (!m_dataValid)
        return;
    m_notificationSwitchValid
        = l->hasDescriptor(service, dataCharacteristicUuid(), BleLink::clientConfiguration());
    m_controlValid = l->hasCharacteristic(service, controlCharacteristicUuid());
    // Resumes a start that came before the service was ready, at the rate that start remembered.
    if (m_controlValid && m_startPending)
        start(int(m_samplingRate));
}

bool OrvexDevice::start(int rate)
{
    // The requested rate is kept as given so that a pending start can replay it; it is narrowed to
    // a supported rate only once the command goes out.
    m_samplingRate = float(rate);
    qCDebug(lcEngine) << "RATE" << rate;
    startReadBattery();
    BleLink *l = link();
    if (isStopRequested() || !l || !m_dataServiceFound || !m_controlValid || !m_dataValid
        || !m_notificationSwitchValid) {
        // A stop requested in the meantime cancels the pending start instead of leaving it to
        // resume.
        m_startPending = !isStopRequested();
        return false;
    }
    l->writeDescriptor(dataServiceUuid(), dataCharacteristicUuid(), BleLink::clientConfiguration(),
        BleLink::notificationsOn());
    m_samplingRate = float(supportedRate(rate));
    l->writeCharacteristic(dataServiceUuid(), controlCharacteristicUuid(),
        startCommand(rate, isSupportFrameFormat6x3()), BleLink::WriteMode::WithResponse);
    m_startPending = false;
    watchConnection();
    return true;
}

void OrvexDevice::onNotification(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    Q_UNUSED(characteristic)
    // A stopped device delivers nothing more: a late block would make it CONNECTED again.
    if (service != dataServiceUuid() || isStopRequested())
        return;
    // The decoder is built on the first notification and rebuilt when the channel count differs,
    // which resets its counters and queue.
    if (!m_decoder || m_decoder->channelCount() != m_channelCount) {
        m_decoder.emplace(m_channelCount,
            isSupportFrameFormat6x3() ? OrvexDataGrabber::Frame6x3
                                      : OrvexDataGrabber::FrameDefault);
        m_decoder->setName(m_name);
    }
    // Only the losses this packet added are reported: a total going from 4 to 6 reports 2.
    const int lostBefore = m_decoder->lostPackets();
    const QList<QList<float>> block = m_decoder->addData(value);
    reportLostPackets(m_decoder->lostPackets() - lostBefore);
    emitSample(block);
}

void OrvexDevice::innerWatchConnection()
{
    // Without a positive nominal rate the ratio has no meaning, so nothing is watched.
    if (m_samplingRate <= 0)
        return;
    // The ratio is measured over nominal: a measured 60 at a nominal 125 gives 0.48, which is a
    // bad tick.
    if (m_rateWatch.update(counter()->rate() / double(m_samplingRate)))
        emit wrongDataRate();
}

void OrvexDevice::innerStop()
{
    // Only a CONNECTED device is sent the stop command; in any other state the stop counts as
    // confirmed at once.
    m_stopping = connectionState() == CONNECTED;
    if (!m_stopping) {
        m_stopConfirmed = true;
        qCDebug(lcEngine).noquote() << "ALREADY STOPPED" << m_name;
        return;
    }
    m_stopConfirmed = false;
    BleLink *l = link();
    // Stays false when the link refuses the write, for example without a connection, so no
    // acknowledgement is awaited.
    bool commandSent = false;
    if (l && m_dataServiceFound) {
        if (m_notificationSwitchValid)
            l->writeDescriptor(dataServiceUuid(), dataCharacteristicUuid(),
                BleLink::clientConfiguration(), BleLink::notificationsOff());
        if (m_controlValid)
            commandSent = l->writeCharacteristic(dataServiceUuid(), controlCharacteristicUuid(),
                QByteArray(2, '\0'), BleLink::WriteMode::WithResponse);
    }
    awaitStopAcknowledgement();
    if (!commandSent) // nothing to acknowledge: close at once
        stopWaitExpired();
}

void OrvexDevice::onCharacteristicWritten(
    const QBluetoothUuid &service, const QBluetoothUuid &characteristic)
{
    // Only the control write acknowledged during an unconfirmed stop counts; an acknowledgement
    // received while no stop is under way, such as one for the start command, is ignored.
    if (!m_stopping || m_stopConfirmed || service != dataServiceUuid()
        || characteristic != controlCharacteristicUuid())
        return;
    qCDebug(lcEngine) << "STOP CHAR WRITTEn!";
    // Cleared first so that a second acknowledgement cannot confirm the stop twice.
    m_stopping = false;
    acknowledgeStop();
}
