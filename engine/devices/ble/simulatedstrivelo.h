#pragma once

#include "engine/devices/ble/simulatedbleperipheral.h"
#include "engine/devices/strivelolayout.h"
#include "engine/devices/strivelosigner.h"

#include <QSet>

// A simulated belt or EMG sensor on the Bluetooth LE link, built from the byte layouts the
// devices speak: the Battery Service; the data service with the data characteristic
// (notifications), the impedance characteristic (belts, a 64-byte record) and the motion
// characteristic (sensor, notifications); the control service with the command characteristic
// and the calibration characteristic (belts). The advertised name decides which (StriveloLayout).
//
// Commands on the command characteristic must carry a valid signature under the peripheral's
// signer, as the real firmware checks; others are counted as rejected and ignored. A settings
// record in mode 0 switches to streaming at the record's rate, mode 1 to impedance measurement;
// the stop command (02) ends both. Unsigned four-byte LED messages are recorded.
//
// The encoders turn raw counts into the packets the devices send (belt notifications with the
// shortest delta code per sample, EMG and motion packets), so tests can check the decoder end to
// end. Same thread rules as SimulatedBlePeripheral.
class SimulatedStrivelo : public SimulatedBlePeripheral
{
    Q_OBJECT
public:
    // omitted: characteristics left out (incomplete peripherals for tests).
    explicit SimulatedStrivelo(const QString &name, const StriveloSigner &signer = StriveloSigner(),
        const QSet<QBluetoothUuid> &omitted = {}, int batteryPercent = 80,
        QObject *parent = nullptr);

    const StriveloLayout &layout() const { return m_layout; }
    // Channels a belt notification carries (2 for the one-channel belt; 1 for the sensor).
    int decodedChannels() const;
    // Sample sets per belt notification: 4 (up to 16 channels) or 3 (21 channels).
    int setsPerNotification() const { return decodedChannels() > 16 ? 3 : 4; }

    bool isStreaming() const { return m_streaming; }
    bool isMeasuringImpedance() const { return m_measuringImpedance; }
    // Rate of the last accepted settings record in Hz (belts: by its code); 0 before any.
    int rate() const { return m_rate; }
    // The last accepted settings record without its signature.
    QByteArray lastRecord() const { return m_lastRecord; }
    int stopCommands() const { return m_stopCommands; }
    int rejectedCommands() const { return m_rejected; }
    QList<QByteArray> ledMessages() const { return m_ledMessages; }

    void setCalibration(const QByteArray &record);
    void setImpedanceRecord(const QByteArray &record);

    // Sends raw counts (one list per decoded channel, equally long) as belt notifications while
    // streaming; returns the samples per channel sent (whole notifications only).
    int sendRaw(const QList<QList<qint32>> &raw);
    // Sends one EMG packet of 32 raw samples (16-bit) while streaming.
    bool sendEmg(const QList<qint16> &samples);
    // Sends one motion packet of 8 raw samples per axis (x, y, z; 16-bit) while streaming.
    bool sendMotion(const QList<QList<qint16>> &xyz);

    // One belt notification of the sets of raw (channels x sets): set 0 absolute, then a code
    // word and the shortest field for each sample.
    static QByteArray beltNotification(const QList<QList<qint32>> &raw);
    static QByteArray emgPacket(quint16 counter, const QList<qint16> &samples);
    static QByteArray motionPacket(quint16 counter, const QList<QList<qint16>> &xyz);
    // A calibration block of 256 bytes for channels (16 or 21) channels.
    static QByteArray calibrationRecord(
        int channels, float reference, const QList<qint16> &offsets, const QList<qint32> &readings);

protected:
    void onWrite(const Write &write) override;

private:
    void onCommand(const QByteArray &bytes);

    StriveloLayout m_layout;
    StriveloSigner m_signer;
    bool m_streaming = false;
    bool m_measuringImpedance = false;
    int m_rate = 0;
    QByteArray m_lastRecord;
    int m_stopCommands = 0;
    int m_rejected = 0;
    QList<QByteArray> m_ledMessages;
    quint16 m_counter = 0;
};
