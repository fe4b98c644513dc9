#pragma once

#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/ble/headsetratewatch.h"
#include "engine/devices/ble/orvexdatagrabber.h"

#include <optional>

// The headset line (and the physiological belts that speak its protocol): 1 to 8 channels at 125,
// 250, 500 or 1000 Hz, delivered as 20-byte notifications of the data characteristic that
// OrvexDataGrabber decodes. The advertised name decides channels and nominal rate; a two-byte
// command on the control characteristic starts ([frame format, rate / 125]) and stops (00 00)
// acquisition; the measured rate is watched during the first 100 s (wrongDataRate).
//
// Lifecycle: the engine calls open() and at once start(rate); the start stays pending until the
// data service is discovered and then runs by itself. The first decoded block makes the device
// CONNECTED. stop() sends the stop command and returns at once; the link closes when the command
// is acknowledged or after 2 s. Lost packets leave through packetsLost.
//
// Threads: the engine's node thread, like every device.
class OrvexDevice : public AbstractBleDevice
{
    Q_OBJECT
public:
    static const QList<QString> OV_ChanNames1;
    static const QList<QString> OV_ChanNames2;
    static const QList<QString> OV_ChanNames4;
    static const QList<QString> OV_ChanNames6;
    static const QList<QString> OV_ChanNames8;
    static const QList<QString> KN_ChanNames1;
    static const QList<QString> KN_ChanNames2;

    static QBluetoothUuid dataServiceUuid();
    static QBluetoothUuid dataCharacteristicUuid();
    static QBluetoothUuid controlCharacteristicUuid();

    // A device over Qt Bluetooth for a found headset.
    OrvexDevice(const QBluetoothDeviceInfo &info, QObject *parent);
    // A device over the given link, named by the link's advertised name; the device owns it.
    OrvexDevice(std::unique_ptr<BleLink> link, QObject *parent);

    // "Orvex", "OV", "Kinbrel".
    static const QList<QString> &ValidNames();
    // True when name starts, ignoring case, with one of ValidNames().
    static bool isOrvexName(const QString &name);
    // Channels, nominal rate and type by the advertised name (first matching rule wins).
    static DeviceCapability capabilityByDeviceName(const QString &name);
    // The start command for a rate (Hz) and frame format: [format, rate / 125]; a rate other than
    // 125, 250, 500 or 1000 is sent as 125.
    static QByteArray startCommand(int rate, bool frame6x3);
    static int supportedRate(int rate);

    // True when the advertised name starts, ignoring case, with "Orvex-6G".
    bool isSupportFrameFormat6x3() const;

public slots:
    // Starts acquisition at rate Hz: switches notifications on and sends the start command when
    // the data service is ready (true), else remembers the start for later (false).
    bool start(int rate) override;
    bool hasImpedance() override { return false; }
    bool hasAccelerometer() override { return false; }
    QString deviceType() override { return QStringLiteral("Orvex"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

protected:
    void parseDiscoveredService(const QBluetoothUuid &service) override;
    void innerWatchConnection() override;
    void innerStop() override;

private:
    void applyCapability();
    void onServiceReady(const QBluetoothUuid &service);
    void onNotification(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void onCharacteristicWritten(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic);

    bool m_dataServiceFound = false;
    bool m_controlValid = false;
    bool m_dataValid = false;
    bool m_notificationSwitchValid = false;
    HeadsetRateWatch m_rateWatch;
    std::optional<OrvexDataGrabber> m_decoder;
    bool m_stopping = false;
};
