#pragma once

// A real engine for the recogniser tests, set up for a channel count and a rate without a
// device search and fed from the test thread on a manual clock: blocks of sines whose frequency
// the test switches, as a user switches from one mental state to another.

#include "engine/cortexcore.h"
#include "foundation/manualclock.h"

#include <QList>

#include <cmath>
#include <memory>

class NodeFeed
{
public:
    // listedChannels: the device's channel count as a search listed it (channels when 0); the
    // device runs channels of them.
    NodeFeed(int channels, float rate, const QString &dataFolder, int listedChannels = 0)
        : channels(channels)
        , rate(rate)
        , clock(std::make_shared<ManualClock>())
    {
        core.setClock(clock);
        core.setDataFolder(dataFolder);
        QList<MontageChannel> montage;
        for (int i = 0; i < channels; ++i)
            montage.append(MontageChannel(QStringLiteral("C%1").arg(i), i, -1, 0, 0, 0, 1, 1, 0));
        DeviceInfo info;
        info.name = info.serialNumber = QStringLiteral("Amp");
        info.model = QStringLiteral("Orvex");
        info.maxChannels = info.channelCount = info.preferredChannelCount
            = listedChannels > 0 ? listedChannels : channels;
        info.channelModes.insert(info.channelCount, rate);
        info.channelModes.insert(channels, rate);
        core.startDevice(info, montage, channels);
        ready = core.getCurrentMontage().size() == channels
            && core.getCurrentDeviceFrequency() == rate;
    }

    // Seconds of data in blocks of blockSamples, every channel a sine of hz (phase c) plus a
    // little deterministic noise.
    void feed(double seconds, double hz, int blockSamples = 25, float amplitude = 50)
    {
        const int blocks = int(std::lround(seconds * rate / blockSamples));
        for (int b = 0; b < blocks; ++b) {
            QList<QList<float>> block(channels);
            for (int c = 0; c < channels; ++c) {
                block[c].reserve(blockSamples);
                for (int k = 0; k < blockSamples; ++k) {
                    const double t = double(position + k) / rate;
                    noise = noise * 1103515245u + 12345u;
                    block[c].append(float(amplitude * std::sin(2 * M_PI * hz * t + c)
                        + 5.0 * ((noise >> 16) % 2001 / 1000.0 - 1.0)));
                }
            }
            clock->advance(qint64(std::llround(1000.0 * blockSamples / rate)));
            core.addDataChannelWise(block);
            position += blockSamples;
        }
    }

    CortexCore core;
    int channels;
    float rate;
    std::shared_ptr<ManualClock> clock;
    qint64 position = 0;
    quint32 noise = 1;
    bool ready = false;
};
