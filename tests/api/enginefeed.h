#pragma once

// A real engine for the command tests, fed with sine blocks on a manual clock: the engine of a
// fake context set up for a channel count and a rate, without a device search. The device
// started flag comes only with a found device object, so tests call node handlers directly for
// data and go through the server for the node and device checks.

#include "../engine/cortexcorefixtures.h"

#include "api/basecortexcorenodecommand.h"
#include "engine/cortexcore.h"
#include "foundation/manualclock.h"

#include <cmath>
#include <memory>

class EngineFeed
{
public:
    EngineFeed(CortexCore *core, int channels, float rate)
        : core(core)
        , channels(channels)
        , rate(rate)
        , clock(std::make_shared<ManualClock>())
    {
        core->setClock(clock);
        ready = cortexfixtures::setUp(*core, channels, rate);
    }

    // blocks of blockSamples samples each, every channel a sine of hz at amplitude uV.
    void feed(int blocks, int blockSamples, float hz = 10, float amplitude = 20)
    {
        for (int b = 0; b < blocks; ++b) {
            clock->advance(qint64(std::llround(1000.0 * blockSamples / rate)));
            core->addDataChannelWise(
                cortexfixtures::sine(channels, blockSamples, position, rate, hz, amplitude));
            position += blockSamples;
        }
    }

    CortexCore *core;
    int channels;
    float rate;
    std::shared_ptr<ManualClock> clock;
    qint64 position = 0;
    bool ready = false;
};

// Runs a node command's handler on core directly (past the node and device checks); result
// receives what it returned.
inline QJsonObject runNodeCommand(BaseCortexCoreNodeCommand &command, CortexCore *core,
    bool *result = nullptr, Referrer referrer = Referrer::HTTP)
{
    QJsonObject reply;
    QMap<QString, QString> args;
    const bool ok = command.processNodeCommand(core, referrer, reply, args);
    if (result)
        *result = ok;
    return reply;
}
