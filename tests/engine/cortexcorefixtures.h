#pragma once

// Shared set-up of the engine tests: an engine configured for a channel count and a rate without
// a device search, and blocks whose samples say where they came from.

#include "engine/cortexcore.h"

#include <QList>
#include <QString>

#include <cmath>

namespace cortexfixtures {

using Block = QList<QList<float>>;

// A Bluetooth LE style description with one channel mode; no device object carries its name,
// so startDevice sets montage, buffers and filters up and then reports that nothing started.
inline DeviceInfo amplifier(int channels, float rate, const QString &name = QStringLiteral("Amp"))
{
    DeviceInfo info;
    info.name = name;
    info.serialNumber = name;
    info.model = QStringLiteral("Orvex");
    info.maxChannels = channels;
    info.channelCount = channels;
    info.channelModes.insert(channels, rate);
    return info;
}

// Channel i reads device channel i; names C0, C1 ...
inline QList<MontageChannel> plainMontage(int channels)
{
    QList<MontageChannel> montage;
    for (int i = 0; i < channels; ++i)
        montage.append(MontageChannel(QStringLiteral("C%1").arg(i), i, -1, 0, 0, 0, 1, 1, 0));
    return montage;
}

// True when the engine now runs a montage of the expected size.
inline bool setUp(CortexCore &core, int channels, float rate,
    const QList<MontageChannel> &montage = {}, const QString &name = QStringLiteral("Amp"))
{
    const QList<MontageChannel> used = montage.isEmpty() ? plainMontage(channels) : montage;
    core.startDevice(amplifier(channels, rate, name), used, channels);
    return core.getCurrentMontage().size() == used.size()
        && core.getCurrentDeviceFrequency() == rate;
}

// Sample k of channel c is first + k + 1000 c: every value names its channel and position.
inline Block ramp(int channels, int samples, int first)
{
    Block block(channels);
    for (int c = 0; c < channels; ++c) {
        block[c].reserve(samples);
        for (int k = 0; k < samples; ++k)
            block[c].append(float(first + k + 1000 * c));
    }
    return block;
}

// Every channel the same sine; first is the index of the block's first sample.
inline Block sine(int channels, int samples, qint64 first, float rate, float hz, float amplitude)
{
    Block block(channels);
    for (int c = 0; c < channels; ++c) {
        block[c].reserve(samples);
        for (int k = 0; k < samples; ++k) {
            const double t = double(first + k) / rate;
            block[c].append(float(amplitude * std::sin(2 * M_PI * hz * t)));
        }
    }
    return block;
}

inline Block zeros(int channels, int samples)
{
    return Block(channels, QList<float>(samples, 0.0f));
}

} // namespace cortexfixtures
