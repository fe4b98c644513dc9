/*
 * Simulates a sensor whose characteristics depend on the layout parsed from its advertised name,
 * minus the UUIDs given as omitted. Commands written to the command characteristic must end with a
 * signature from the signer for the layout type; only the 4-byte LED message goes unsigned.
 * Accepted commands switch streaming, impedance measurement and rate, while rejections are
 * counted. The send helpers encode samples in the sensor's delta-compressed packet formats and
 * notify them, and calibrationRecord builds the fixed-size record served by the calibration
 * characteristic.
 */
#include "engine/devices/ble/simulatedstrivelo.h"

#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/striveloservices.h"

#include <QtEndian>

#include <limits>

namespace Sv = StriveloServices;

namespace {

// Writes the low 24 bits most significant first, so -2 becomes FE in all three... specifically FF
// FF FE.
void appendBe24(QByteArray &bytes, qint32 value)
{
    bytes.append(char((value >> 16) & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
    bytes.append(char(value & 0xFF));
}

// Writes sizeof(T) bytes, least significant first.
template <typename T> void appendLe(QByteArray &bytes, T value)
{
    char buffer[sizeof(T)];
    qToLittleEndian<T>(value, buffer);
    bytes.append(buffer, sizeof(T));
}

bool fitsIn8(qint64 v)
{
    return v >= std::numeric_limits<qint8>::min() && v <= std::numeric_limits<qint8>::max();
}

bool fitsIn16(qint64 v)
{
    return v >= std::numeric_limits<qint16>::min() && v <= std::numeric_limits<qint16>::max();
}

// Codes 0 to 3 give 125, 250, 500 and 1000 Hz; any other code gives 0.
int rateOfCode(int code)
{
    static const int rates[] = {125, 250, 500, 1000};
    return code >= 0 && code < 4 ? rates[code] : 0;
}

} // namespace

SimulatedStrivelo::SimulatedStrivelo(const QString &name, const StriveloSigner &signer,
    const QSet<QBluetoothUuid> &omitted, int batteryPercent, QObject *parent)
    : SimulatedBlePeripheral(name, parent)
    , m_layout(StriveloLayout::fromAdvertisedName(name))
    , m_signer(signer)
{
    // The service is added even when its characteristic is omitted, so the service is offered
    // without that characteristic.
    const auto add
        = [this, &omitted](const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
              const QByteArray &value, bool notifies) {
              addService(service);
              if (!omitted.contains(characteristic))
                  addCharacteristic(service, characteristic, value, notifies);
          };
    add(AbstractBleDevice::batteryServiceUuid(), AbstractBleDevice::batteryLevelUuid(),
        QByteArray(1, char(quint8(batteryPercent))), false);
    // Omitting a service UUID skips all of that service's characteristics.
    if (!omitted.contains(Sv::dataService())) {
        add(Sv::dataService(), Sv::dataCharacteristic(), {}, true);
        // Belt layouts get a 64-byte zeroed impedance record; other layouts get a notifying motion
        // characteristic instead.
        if (m_layout.type == TypeBelt)
            add(Sv::dataService(), Sv::impedanceCharacteristic(), QByteArray(64, '\0'), false);
        else
            add(Sv::dataService(), Sv::motionCharacteristic(), {}, true);
    }
    if (!omitted.contains(Sv::controlService())) {
        add(Sv::controlService(), Sv::commandCharacteristic(), {}, false);
        if (m_layout.type == TypeBelt)
            add(Sv::controlService(), Sv::calibrationCharacteristic(), {}, false);
    }
}

int SimulatedStrivelo::decodedChannels() const
{
    // Single-channel layouts other than Tendrix decode as two channels.
    if (m_layout.type == TypeTendrix)
        return 1;
    return m_layout.channelCount() == 1 ? 2 : m_layout.channelCount();
}

void SimulatedStrivelo::setCalibration(const QByteArray &record)
{
    // setValue ignores the record when the calibration characteristic was omitted or never added.
    setValue(Sv::controlService(), Sv::calibrationCharacteristic(), record);
}

void SimulatedStrivelo::setImpedanceRecord(const QByteArray &record)
{
    setValue(Sv::dataService(), Sv::impedanceCharacteristic(), record);
}

void SimulatedStrivelo::onWrite(const Write &write)
{
    // Only characteristic writes to the command characteristic are commands; its descriptor writes
    // are ignored.
    if (write.service == Sv::controlService() && write.characteristic == Sv::commandCharacteristic()
        && write.descriptor.isNull())
        onCommand(write.value);
}

void SimulatedStrivelo::onCommand(const QByteArray &bytes)
{
    // The LED message is the one command that travels unsigned.
    if (bytes.size() == 4 && bytes.at(0) == 0) {
        m_ledMessages.append(bytes);
        return;
    }
    // The signature is the last SignatureSize bytes. A command too short to leave at least one
    // message byte is rejected, and left() is clamped at 0 so a short command cannot give a
    // negative length.
    const qsizetype messageSize = bytes.size() - StriveloSigner::SignatureSize;
    const QByteArray message = bytes.left(qMax<qsizetype>(0, messageSize));
    if (messageSize < 1 || m_signer.signData(message, m_layout.type) != bytes.mid(messageSize)) {
        ++m_rejected;
        return;
    }
    // Stop is the single byte 0x02; it ends streaming and impedance measurement but keeps the last
    // rate.
    if (message == QByteArray(1, char(0x02))) {
        ++m_stopCommands;
        m_streaming = false;
        m_measuringImpedance = false;
        return;
    }
    // A start needs 0x01 and at least three more bytes; any other signed message is rejected.
    if (message.at(0) != 0x01 || message.size() < 4) {
        ++m_rejected;
        return;
    }
    m_lastRecord = message;
    if (m_layout.type == TypeTendrix) {
        // Tendrix always streams: byte 1 equal to 1 selects 2000 Hz, any other value 1000 Hz.
        m_rate = message.at(1) == 1 ? 2000 : 1000;
        m_streaming = true;
        return;
    }
    // Byte 1 equal to 1 measures impedance instead of streaming and keeps the old rate; otherwise
    // byte 3 is the rate code, so [01 00 xx 02] streams at 500 Hz.
    const bool impedance = message.at(1) == 1;
    m_measuringImpedance = impedance;
    m_streaming = !impedance;
    if (!impedance)
        m_rate = rateOfCode(message.at(3));
}

int SimulatedStrivelo::sendRaw(const QList<QList<qint32>> &raw)
{
    // The channel count must match the decoded count. Samples go out in groups of
    // setsPerNotification taken from the first channel's length and the rest is held back, so with
    // 4 sets 10 samples give two notifications and a return of 8.
    if (!m_streaming || raw.size() != decodedChannels() || raw.isEmpty())
        return 0;
    const int sets = setsPerNotification();
    const int samples = int(raw.first().size());
    int sent = 0;
    for (; sent + sets <= samples; sent += sets) {
        QList<QList<qint32>> part;
        for (const QList<qint32> &channel : raw)
            part.append(channel.mid(sent, sets));
        notify(Sv::dataService(), Sv::dataCharacteristic(), beltNotification(part));
    }
    return sent;
}

bool SimulatedStrivelo::sendEmg(const QList<qint16> &samples)
{
    if (!m_streaming)
        return false;
    // The counter is shared by EMG and motion packets and advances even when notify sends nothing.
    return notify(Sv::dataService(), Sv::dataCharacteristic(), emgPacket(m_counter++, samples));
}

bool SimulatedStrivelo::sendMotion(const QList<QList<qint16>> &xyz)
{
    if (!m_streaming)
        return false;
    return notify(Sv::dataService(), Sv::motionCharacteristic(), motionPacket(m_counter++, xyz));
}

// The first set holds each channel as an absolute 24-bit value. Each later set holds a code word
// with two bits per channel at bits 2c and 2c + 1, then one field per channel. Code 0 is a 1-byte
// delta, code 1 a 2-byte little-endian delta, code 2 the absolute 24-bit value. A delta of 100
// gives 0x64; 300 gives 2C 01.
QByteArray SimulatedStrivelo::beltNotification(const QList<QList<qint32>> &raw)
{
    const int channels = int(raw.size());
    const int sets = channels ? int(raw.first().size()) : 0;
    // The code word takes 4 bytes for up to 16 channels and 8 bytes above.
    const int codeWidth = channels > 16 ? 8 : 4;
    QByteArray bytes;
    for (int c = 0; c < channels; ++c)
        appendBe24(bytes, raw[c].value(0));
    for (int s = 1; s < sets; ++s) {
        quint64 codeWord = 0;
        QByteArray fields;
        for (int c = 0; c < channels; ++c) {
            const qint64 delta = qint64(raw[c][s]) - raw[c][s - 1];
            quint64 code = 2;
            if (fitsIn8(delta)) {
                code = 0;
                fields.append(char(qint8(delta)));
            } else if (fitsIn16(delta)) {
                code = 1;
                appendLe<qint16>(fields, qint16(delta));
            } else {
                appendBe24(fields, raw[c][s]);
            }
            codeWord |= code << (2 * c);
        }
        if (codeWidth == 8)
            appendLe<quint64>(bytes, codeWord);
        else
            appendLe<quint32>(bytes, quint32(codeWord));
        bytes += fields;
    }
    return bytes;
}

// After the 2-byte counter, a 32-bit code word sets bit i when sample i is stored whole as 16-bit
// little-endian; other samples are 1-byte deltas from the previous one, starting from 0. Missing
// samples count as 0, so samples 10, 400 give 0A, then bit 1 and 90 01.
QByteArray SimulatedStrivelo::emgPacket(quint16 counter, const QList<qint16> &samples)
{
    QByteArray bytes;
    appendLe<quint16>(bytes, counter);
    quint32 codeWord = 0;
    QByteArray fields;
    qint32 previous = 0;
    for (int i = 0; i < 32; ++i) {
        const qint16 sample = samples.value(i);
        const qint32 delta = sample - previous;
        if (fitsIn8(delta)) {
            fields.append(char(qint8(delta)));
        } else {
            codeWord |= 1u << i;
            appendLe<qint16>(fields, sample);
        }
        previous = sample;
    }
    appendLe<quint32>(bytes, codeWord);
    bytes += fields;
    // The sensor's packets are at least 31 bytes long.
    if (bytes.size() < 31)
        bytes.append(QByteArray(31 - bytes.size(), '\0'));
    return bytes;
}

// Eight groups of three axes follow the 2-byte counter. Each group has a header byte with bit axis
// + 1 set when that axis is stored whole as 16-bit little-endian, otherwise as a 1-byte delta from
// the axis's previous sample; bit 0 is never set.
QByteArray SimulatedStrivelo::motionPacket(quint16 counter, const QList<QList<qint16>> &xyz)
{
    QByteArray bytes;
    appendLe<quint16>(bytes, counter);
    qint32 previous[3] = {0, 0, 0};
    for (int g = 0; g < 8; ++g) {
        quint8 header = 0;
        QByteArray fields;
        for (int axis = 0; axis < 3; ++axis) {
            const qint16 sample = xyz.value(axis).value(g);
            const qint32 delta = sample - previous[axis];
            if (fitsIn8(delta)) {
                fields.append(char(qint8(delta)));
            } else {
                header |= quint8(1u << (axis + 1));
                appendLe<qint16>(fields, sample);
            }
            previous[axis] = sample;
        }
        bytes.append(char(header));
        bytes += fields;
    }
    return bytes;
}

// Builds a 256-byte zeroed record with the float reference at byte 4 and int16 offsets from byte
// 8, two bytes per channel. 24-bit big-endian readings start at byte 50 for 21 channels and byte
// 40 otherwise; channel 2 of a 21-channel record has its offset at 12 and its reading at 56 to 58.
QByteArray SimulatedStrivelo::calibrationRecord(
    int channels, float reference, const QList<qint16> &offsets, const QList<qint32> &readings)
{
    QByteArray record(256, '\0');
    qToLittleEndian<float>(reference, record.data() + 4);
    const int readingsAt = channels == 21 ? 50 : 40;
    for (int c = 0; c < channels; ++c) {
        qToLittleEndian<qint16>(offsets.value(c), record.data() + 8 + 2 * c);
        const qint32 reading = readings.value(c);
        record[readingsAt + 3 * c] = char((reading >> 16) & 0xFF);
        record[readingsAt + 3 * c + 1] = char((reading >> 8) & 0xFF);
        record[readingsAt + 3 * c + 2] = char(reading & 0xFF);
    }
    return record;
}
