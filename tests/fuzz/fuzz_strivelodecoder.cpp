// Feeds arbitrary bytes to the belt decoder: the first byte picks the belt (one, 16 or 21
// channels) and whether a calibration record (the next 256 bytes) comes before the notification.
// Whatever arrives, the block keeps its shape and every sample and gain stays finite.

#include "engine/devices/strivelodecoder.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    static const int belts[] = {1, 16, 21, 16};
    const int channels = belts[data[0] & 3];
    const bool calibrate = data[0] & 4;

    StriveloDecoder decoder(channels);
    QByteArray notification = input.mid(1);
    if (calibrate) {
        decoder.applyCalibration(notification.left(StriveloDecoder::CalibrationBlockSize));
        notification = notification.mid(StriveloDecoder::CalibrationBlockSize);
        for (int c = 0; c < StriveloDecoder::MaxChannels; ++c) {
            if (!std::isfinite(decoder.channelGains[c]) || decoder.channelGains[c] == 0.0
                || !std::isfinite(decoder.channelOffsets[c]))
                __builtin_trap();
        }
    }

    const QList<QList<float>> block = decoder.receiveData(notification);
    const int samples = channels == 21 ? 3 : 4;
    if (block.size() != channels)
        __builtin_trap();
    for (const QList<float> &channel : block) {
        if (channel.size() != samples)
            __builtin_trap();
        for (float value : channel) {
            if (!std::isfinite(value))
                __builtin_trap();
        }
    }

    const QList<double> impedances = StriveloDecoder::convertImpedance(notification);
    if (!impedances.isEmpty() && impedances.size() != StriveloDecoder::ImpedanceChannels)
        __builtin_trap();
    return 0;
}
