#pragma once

#include "engine/devices/ble/simulatedbleperipheral.h"

#include <array>

// A simulated headset on the Bluetooth LE link: the Battery Service with a level, and the data
// service with its data characteristic (notifications) and control characteristic. The start
// command [frame format, rate / 125] switches it to streaming, 00 00 back; sendSamples turns
// channel-wise microvolts into the 20-byte packets the headset sends (running packet counter,
// four-packet frames or 6x3 packets) and notifies them.
//
// Same thread rules as SimulatedBlePeripheral.
class SimulatedHeadset : public SimulatedBlePeripheral
{
    Q_OBJECT
public:
    explicit SimulatedHeadset(
        const QString &name, int batteryPercent = 87, QObject *parent = nullptr);

    bool isStreaming() const { return m_streaming; }
    // Frame format of the last start command (1 default, 2 for 6x3); 0 before any.
    int frameFormat() const { return m_frameFormat; }
    // Rate of the last start command in Hz; 0 before any.
    int rate() const { return m_rate; }
    // Counter of the next packet.
    quint8 nextCounter() const { return m_counter; }
    void setNextCounter(quint8 counter) { m_counter = counter; }

    // Sends the samples (one list per channel, all equally long) in whole frames of the current
    // frame format: 24, 12 or 3 samples per channel per default frame for 1, 2 and 4, 6 or 8
    // channels, one sample of six channels per 6x3 packet. Returns the samples per channel sent
    // (a remainder that fills no frame is not sent); 0 while not streaming or for a shape the
    // format cannot carry.
    int sendSamples(const QList<QList<float>> &channelWise);

    // The three payload bytes of a sample (microvolts, rounded to the nearest 24-bit step and
    // limited to its range; a value that is not finite gives 0).
    static QByteArray sampleBytes(float microvolts);
    // The packet [counter, 0, payload]; payload padded or cut to 18 bytes.
    static QByteArray packet(quint8 counter, const QByteArray &payload);
    // The eight words of each of the three sets of a default frame (24 words) for the given
    // channels; index s * 8 + w.
    static std::array<float, 24> defaultFrameWords(
        const QList<QList<float>> &channelWise, int firstSample);

protected:
    void onWrite(const Write &write) override;

private:
    int m_frameFormat = 0;
    int m_rate = 0;
    bool m_streaming = false;
    quint8 m_counter = 0;
};
