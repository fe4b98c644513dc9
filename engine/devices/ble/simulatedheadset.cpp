/*
 * Builds on the simulated peripheral: the constructor adds a battery level, a data characteristic
 * with a notify switch and a control characteristic. onWrite turns two-byte control writes into
 * the streaming state. sendSamples encodes microvolts into 24-bit samples, packs them into packets
 * with a running 8-bit counter and notifies them. Notifications still pass through the base class
 * checks, so nothing is sent until the client has switched them on.
 */
#include "engine/devices/ble/simulatedheadset.h"

#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/ble/orvexdatagrabber.h"
#include "engine/devices/ble/orvexdevice.h"

#include <algorithm>
#include <cmath>

SimulatedHeadset::SimulatedHeadset(const QString &name, int batteryPercent, QObject *parent)
    : SimulatedBlePeripheral(name, parent)
{
    // The battery level is one byte; batteryPercent is cut to its low 8 bits, so 87 becomes 0x57.
    addCharacteristic(AbstractBleDevice::batteryServiceUuid(),
        AbstractBleDevice::batteryLevelUuid(), QByteArray(1, char(quint8(batteryPercent))));
    addCharacteristic(
        OrvexDevice::dataServiceUuid(), OrvexDevice::dataCharacteristicUuid(), {}, true);
    addCharacteristic(OrvexDevice::dataServiceUuid(), OrvexDevice::controlCharacteristicUuid());
}

void SimulatedHeadset::onWrite(const Write &write)
{
    // Only two-byte characteristic writes to the control characteristic are commands; descriptor
    // writes and other lengths are ignored.
    if (write.characteristic != OrvexDevice::controlCharacteristicUuid()
        || !write.descriptor.isNull() || write.value.size() != 2)
        return;
    const int format = quint8(write.value.at(0));
    const int code = quint8(write.value.at(1));
    // A zero in either byte stops streaming; format and rate keep the values of the last start.
    m_streaming = format != 0 && code != 0;
    if (m_streaming) {
        m_frameFormat = format;
        // The second byte counts steps of 125 Hz, so [1, 4] starts format 1 at 500 Hz.
        m_rate = code * 125;
    }
}

QByteArray SimulatedHeadset::sampleBytes(float microvolts)
{
    // One 24-bit step spans OrvexDataGrabber::scale * 256 microvolts, since raw is the value
    // divided by it.
    const double step = OrvexDataGrabber::scale * 256.0;
    // A value that is not finite is sent as 0; any other is limited to the 24-bit range.
    const double value = std::isfinite(microvolts) ? double(microvolts) : 0.0;
    // The limits are the signed 24-bit range.
    const double raw = std::clamp(std::round(value / step), -8388608.0, 8388607.0);
    // The low 24 bits of the two's-complement value are sent most significant first, so raw -1
    // becomes FF FF FF.
    const quint32 bits = quint32(qint32(raw));
    QByteArray bytes(3, '\0');
    bytes[0] = char((bits >> 16) & 0xFF);
    bytes[1] = char((bits >> 8) & 0xFF);
    bytes[2] = char(bits & 0xFF);
    return bytes;
}

QByteArray SimulatedHeadset::packet(quint8 counter, const QByteArray &payload)
{
    // Byte 1 stays zero; a payload shorter than 18 bytes leaves trailing zeros.
    QByteArray bytes(OrvexDataGrabber::packetSize, '\0');
    bytes[0] = char(counter);
    std::copy_n(payload.constData(), std::min<qsizetype>(payload.size(), 18), bytes.data() + 2);
    return bytes;
}

std::array<float, 24> SimulatedHeadset::defaultFrameWords(
    const QList<QList<float>> &channelWise, int firstSample)
{
    // The inverse of the decoder's spreading of each set of eight words over the channels.
    static const QList<QList<int>> wordOfChannel {
        {}, {}, {}, {}, {0, 3, 4, 7}, {}, {0, 2, 3, 4, 5, 7}, {}, {0, 1, 2, 3, 4, 5, 6, 7}};
    // Words no channel occupies stay 0.
    std::array<float, 24> words {};
    const int channels = int(channelWise.size());
    for (int set = 0; set < 3; ++set) {
        for (int w = 0; w < 8; ++w) {
            float value = 0;
            // One channel fills 24 consecutive samples; two channels alternate, even words channel
            // 0 and odd words channel 1, four samples each per set, so set 1, word 5 carries
            // channel 1's sample firstSample + 6.
            if (channels == 1)
                value = channelWise[0][firstSample + set * 8 + w];
            else if (channels == 2)
                value = channelWise[w % 2][firstSample + set * 4 + w / 2];
            else if (channels <= 8) {
                // For 4, 6 or 8 channels each channel gets one word per set at the position listed
                // for it, so with 4 channels channel 2 sits in word 4; counts with an empty list
                // leave every word 0.
                const int c = int(wordOfChannel[channels].indexOf(w));
                if (c >= 0)
                    value = channelWise[c][firstSample + set];
            }
            words[set * 8 + w] = value;
        }
    }
    return words;
}

int SimulatedHeadset::sendSamples(const QList<QList<float>> &channelWise)
{
    // Every channel must be as long as the first; otherwise nothing is sent.
    if (!m_streaming || channelWise.isEmpty())
        return 0;
    const qsizetype length = channelWise.first().size();
    for (const QList<float> &channel : channelWise)
        if (channel.size() != length)
            return 0;

    // The counter advances for every packet, whether notify sent it, dropped it or refused it.
    const auto sendPacket = [this](const QByteArray &payload) {
        notify(OrvexDevice::dataServiceUuid(), OrvexDevice::dataCharacteristicUuid(),
            packet(m_counter, payload));
        ++m_counter;
    };

    // Format 2 carries six channels at three bytes each, exactly the 18-byte payload, one sample
    // per packet.
    if (m_frameFormat == 2) {
        if (channelWise.size() != 6)
            return 0;
        for (qsizetype k = 0; k < length; ++k) {
            QByteArray payload;
            for (const QList<float> &channel : channelWise)
                payload.append(sampleBytes(channel[k]));
            sendPacket(payload);
        }
        return int(length);
    }

    const int perFrame = OrvexDataGrabber::samplesPerFrame(int(channelWise.size()));
    if (perFrame == 0)
        return 0;
    // A remainder short of a whole frame is not sent: 50 samples per channel at 12 per frame give
    // 4 frames and a return of 48.
    const int frames = int(length / perFrame);
    for (int f = 0; f < frames; ++f) {
        const std::array<float, 24> words = defaultFrameWords(channelWise, f * perFrame);
        QByteArray payload;
        for (float word : words)
            payload.append(sampleBytes(word));
        // The 24 words of three bytes make 72 bytes, split into four 18-byte payloads.
        for (int p = 0; p < 4; ++p)
            sendPacket(payload.mid(p * 18, 18));
    }
    return frames * perFrame;
}
