#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The unsigned command messages of the belts and the EMG sensor. Each settings record starts
// with the message kind 01 and is signed (StriveloSigner) before it goes to the command
// characteristic; the stop message is signed too, the LED message is written as it is.
// Multi-byte fields are written most significant byte first unless a record says otherwise.
// Plain value types, any thread.

// Selects the signing key and the characteristics a device needs.
enum StriveloType { TypeBelt = 0, TypeTendrix = 1 };

// Sampling rates the belts accept (Hz) and their codes in the settings records.
namespace StriveloRates {
// 125, 250, 500 and 1000 stay; any other rate becomes 250.
int normalizedRate(int rate);
// 125 -> 0, 250 -> 1, 500 -> 2, 1000 -> 3; any other rate gives the code of 250.
quint8 rateCode(int rate);
} // namespace StriveloRates

// Settings record of the 16-channel and one-channel belts: 18 bytes.
struct StriveloSettings
{
    quint8 mode = 0; // 0 acquisition, 1 impedance measurement
    quint8 rateCode = 1;
    qint16 channelSetting = -1; // -1 all channels; 768 for a one-channel belt

    // What start(rate) writes: mode 0, the rate's code, the channel setting of the belt.
    static StriveloSettings forAcquisition(int rate, bool oneChannelBelt);
    // What switching to impedance measurement writes: mode 1, code 1, all channels.
    static StriveloSettings forImpedance();
    QByteArray toBytes() const;
};

// Settings record of the 21-channel belts: 15 bytes.
struct StriveloSettings21
{
    quint8 mode = 0;
    quint8 rateCode = 1;
    qint32 channelSetting = -1;

    static StriveloSettings21 forAcquisition(int rate);
    QByteArray toBytes() const;
};

// Settings record of the EMG sensor: 9 bytes; its two 16-bit fields go low byte first.
struct TendrixSettings
{
    quint8 highRateMode = 0; // 1 only for exactly 2000 Hz, a rate start never sets

    static TendrixSettings forAcquisition(int samplingRate);
    QByteArray toBytes() const;
};

namespace StriveloMessages {
// The stop command (one byte, 02), to be signed like a record.
QByteArray stopMessage();
// The sensor's LED colour: 00 and the three colour values; written unsigned.
QByteArray ledBytes(unsigned char first, unsigned char second, unsigned char third);

struct LedStep
{
    int atMs; // after the command, in ms
    QByteArray message; // an LED message
};
// The sensor's "blink" pattern: (0, 255, 0) at once, then (0, 0, 0) and (0, 255, 0) by turns
// every 500 ms up to 5000 ms, and (0, 0, 255) at 5500 ms.
QList<LedStep> blinkSchedule();
} // namespace StriveloMessages
