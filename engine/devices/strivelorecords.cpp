/*
 * Builds the command bytes for the belts and the EMG sensor. Each settings record gets its leading
 * kind byte and its big-endian fields from bigEndianMessage, which hands a QDataStream to the
 * record's toBytes lambda. The factory functions pick the field values, and rateCode turns any
 * requested rate into one of four codes through normalizedRate. The stop and LED messages are
 * built byte by byte and carry no kind byte.
 */
#include "engine/devices/strivelorecords.h"

#include <QDataStream>
#include <QIODevice>

namespace {

constexpr quint8 settingsMessageKind = 0x01;

// QDataStream writes most significant byte first, the records' default byte order.
template <typename Fill> QByteArray bigEndianMessage(Fill fill)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    stream << settingsMessageKind;
    fill(stream);
    return bytes;
}

} // namespace

int StriveloRates::normalizedRate(int rate)
{
    switch (rate) {
    case 125:
    case 250:
    case 500:
    case 1000:
        return rate;
    default:
        return 250;
    }
}

quint8 StriveloRates::rateCode(int rate)
{
    switch (normalizedRate(rate)) {
    case 125:
        return 0;
    case 500:
        return 2;
    case 1000:
        return 3;
    default:
        return 1;
    }
}

StriveloSettings StriveloSettings::forAcquisition(int rate, bool oneChannelBelt)
{
    StriveloSettings settings;
    settings.mode = 0;
    settings.rateCode = StriveloRates::rateCode(rate);
    // Example: forAcquisition(300, true) normalises 300 to 250, so rateCode is 1, and 768 goes out
    // as the two bytes 03 00; all channels, -1, goes out as FF FF.
    settings.channelSetting = oneChannelBelt ? 768 : -1;
    return settings;
}

StriveloSettings StriveloSettings::forImpedance()
{
    StriveloSettings settings;
    settings.mode = 1;
    settings.rateCode = 1;
    settings.channelSetting = -1;
    return settings;
}

QByteArray StriveloSettings::toBytes() const
{
    return bigEndianMessage([this](QDataStream &stream) {
        // The kind byte plus these 17 bytes of fields make the 18-byte record. The 21-channel form
        // below drops the 25 and the 32-bit field but widens channelSetting to 4 bytes, which
        // gives 15.
        stream << mode << quint8(0) << rateCode << quint8(0) << channelSetting << quint8(0)
               << quint8(2) << quint8(25) << qint32(30) << quint16(0) << qint16(2);
    });
}

StriveloSettings21 StriveloSettings21::forAcquisition(int rate)
{
    StriveloSettings21 settings;
    settings.rateCode = StriveloRates::rateCode(rate);
    return settings;
}

QByteArray StriveloSettings21::toBytes() const
{
    return bigEndianMessage([this](QDataStream &stream) {
        stream << mode << quint8(0) << rateCode << quint8(0) << channelSetting << quint8(0)
               << quint8(2) << quint16(0) << qint16(2);
    });
}

TendrixSettings TendrixSettings::forAcquisition(int samplingRate)
{
    TendrixSettings settings;
    settings.highRateMode = samplingRate == 2000 ? 1 : 0;
    return settings;
}

QByteArray TendrixSettings::toBytes() const
{
    QByteArray bytes = bigEndianMessage([this](QDataStream &stream) {
        stream << highRateMode << quint8(10) << quint8(0) << quint8(29);
    });
    // The sensor reads its two 16-bit fields low byte first: 0, then 2.
    bytes.append("\x00\x00\x02\x00", 4);
    return bytes;
}

QByteArray StriveloMessages::stopMessage()
{
    return QByteArray(1, char(0x02));
}

QByteArray StriveloMessages::ledBytes(
    unsigned char first, unsigned char second, unsigned char third)
{
    QByteArray bytes(1, char(0x00));
    bytes.append(char(first));
    bytes.append(char(second));
    bytes.append(char(third));
    return bytes;
}

QList<StriveloMessages::LedStep> StriveloMessages::blinkSchedule()
{
    QList<LedStep> steps;
    // Eleven steps at 0, 500, ..., 5000 ms: (0, 255, 0) on whole seconds and (0, 0, 0) between
    // them. The step at 5500 ms makes twelve.
    for (int at = 0; at <= 5000; at += 500)
        steps.append({at, at % 1000 == 0 ? ledBytes(0, 255, 0) : ledBytes(0, 0, 0)});
    steps.append({5500, ledBytes(0, 0, 255)});
    return steps;
}
