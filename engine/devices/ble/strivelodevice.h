#pragma once

#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/strivelodecoder.h"
#include "engine/devices/strivelolayout.h"
#include "engine/devices/strivelorecords.h"
#include "engine/devices/strivelosigner.h"

class QTimer;

// The belt line (16- and 21-channel EEG belts, one-channel ECG belts) and the one-channel EMG
// sensor "TENDRIX" (which also sends three motion axes). The advertised name decides public name,
// channels, rate and signing type (StriveloLayout). Two services: the data service (sample
// notifications; the belts' impedance record; the sensor's motion notifications) and the control
// service (the command characteristic; the belts' calibration record). Every settings record and
// the stop command travel signed (StriveloSigner); the sensor's LED message goes unsigned.
//
// Lifecycle: the engine calls open() and at once start(rate); the start stays pending until both
// services and their characteristics are known, then runs by itself: notifications on, the
// settings record, a calibration read (belts). The first decoded block makes the device
// CONNECTED. From the start on, the watchdog of AbstractBleDevice declares a silent device lost
// (queued stop(): NOT_CONNECTED and disconnected, which the engine acts on). A device whose
// services turn out incomplete becomes NOT_CONNECTED (disconnected) instead of streaming
// nothing. stop() sends the signed stop command and switches notifications off; the link closes
// when the command is acknowledged or after 2 s.
//
// Impedance (belts that measure it): measureImpedance(true) ends acquisition on the belt (stop
// command, notifications off) but keeps the device CONNECTED, writes the impedance record and
// reads the impedance characteristic once a second (impedanceFetched: 16 values); each answer
// counts as a sign of life for the watchdog. measureImpedance(false) starts acquisition again at
// the last rate. The EMG sensor and the belt "SV2-EEG16-1024" measure none.
//
// customCommand("blink") on the EMG sensor runs the LED pattern (StriveloMessages::blinkSchedule)
// on a timer owned by the device; anything else does nothing.
//
// Threads: the engine's node thread, like every device; all link signals are taken queued.
class StriveloDevice : public AbstractBleDevice
{
    Q_OBJECT
public:
    static constexpr int impedancePollMs = 1000;

    // A device over Qt Bluetooth for a found belt or sensor, signing with signer.
    StriveloDevice(const QBluetoothDeviceInfo &info, QObject *parent,
        const StriveloSigner &signer = StriveloSigner::shared());
    // A device over the given link, named by the link's advertised name; the device owns it.
    StriveloDevice(std::unique_ptr<BleLink> link, QObject *parent,
        const StriveloSigner &signer = StriveloSigner::shared());
    ~StriveloDevice() override;

    // "SV2", "TENDRIX".
    static const QList<QString> &ValidNames() { return StriveloLayout::ValidNames(); }
    static bool isStriveloName(const QString &name) { return StriveloLayout::isStriveloName(name); }
    static DeviceCapability capabilityByDeviceName(const QString &name)
    {
        return StriveloLayout::capabilityByDeviceName(name);
    }

    StriveloType type() const { return m_layout.type; }
    const StriveloLayout &layout() const { return m_layout; }
    // The decoder with its calibration state (read-only view for callers and tests).
    const StriveloDecoder &decoder() const { return m_decoder; }
    bool isAcquiring() const { return m_acquiring; }
    bool isMeasuringImpedance() const { return m_measuringImpedance; }
    // Both services and every characteristic the type needs are known.
    bool allServicesValid() const;
    // LED steps of a running "blink" still to come.
    int pendingLedSteps() const { return int(m_ledSteps.size()); }

public slots:
    // Starts acquisition at rate Hz (125, 250, 500 or 1000; anything else becomes 250). True when
    // the settings record was written; false while the services are not known yet (the start
    // runs by itself once they are) or when they are incomplete.
    bool start(int rate) override;
    bool hasImpedance() override;
    bool hasAccelerometer() override { return true; }
    void measureImpedance(bool enable) override;
    QString deviceType() override { return QStringLiteral("Strivelo"); }
    QString deviceVersion() override { return QStringLiteral("1"); }
    void customCommand(const QString &command) override;

    // One impedance poll (read of the impedance characteristic); the impedance timer runs it
    // every second. Public so tests can drive it tick by tick.
    void pollImpedance();
    // The next LED step of a running "blink" is due; run by the LED timer, public for tests.
    void ledStepDue();

protected:
    void parseDiscoveredService(const QBluetoothUuid &service) override;
    void innerStop() override;

    // Signs message with the device's type and writes it; false when signing or writing failed.
    bool writeSigned(const QByteArray &message);
    // Writes bytes as they are to the command characteristic with response; false without one.
    bool writeSettings(const QByteArray &bytes);

private:
    void applyLayout();
    void onServicesListed();
    void onServiceReady(const QBluetoothUuid &service);
    void onServiceError(const QBluetoothUuid &service, const QString &message);
    void onNotification(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void onCharacteristicRead(const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
        const QByteArray &value);
    void onCharacteristicWritten(
        const QBluetoothUuid &service, const QBluetoothUuid &characteristic);
    // Both services' details are known, or one of them never will be.
    bool servicesSettled() const;
    void runPendingStart();
    void failIncompleteServices();
    // Stop command and notifications off; the state stays as it is. True when the stop command
    // went out.
    bool stopAcquisitionOnBelt();
    void switchNotifications(const QByteArray &value);

    StriveloLayout m_layout;
    StriveloDecoder m_decoder;
    StriveloSigner m_signer;

    bool m_dataServiceFound = false;
    bool m_controlServiceFound = false;
    bool m_dataReady = false;
    bool m_controlReady = false;
    bool m_servicesFailed = false;

    bool m_dataValid = false;
    bool m_dataNotifyValid = false;
    bool m_impedanceValid = false;
    bool m_motionValid = false;
    bool m_motionNotifyValid = false;
    bool m_commandValid = false;
    bool m_calibrationValid = false;

    bool m_acquiring = false;
    bool m_measuringImpedance = false;
    bool m_stopping = false;
    QTimer *m_impedanceTimer = nullptr; // child
    QTimer *m_ledTimer = nullptr; // child, single shot
    QList<StriveloMessages::LedStep> m_ledSteps; // still to come, earliest first
    int m_ledElapsedMs = 0;
};
