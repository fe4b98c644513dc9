// Feeds arbitrary notifications to the headset packet decoder: bytes from the air decide the
// packet lengths and counters; every block must have the promised shape and bounded values.
//
// Input: byte 0 picks the channel count (0-9), byte 1 the frame format (odd: 6x3); then packets,
// each a length byte (0-22) followed by that many bytes.

#include "engine/devices/ble/orvexdatagrabber.h"
#include "foundation/globalconsole.h"
#include "fuzzinput.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::quietLogging();
    // Loss lines would pile up in the console's memory over millions of runs.
    GlobalConsole::FullOptimization = true;
    if (size < 2)
        return 0;
    const int channelCount = data[0] % 10;
    const bool sixByThree = data[1] % 2 == 1;
    OrvexDataGrabber grabber(
        channelCount, sixByThree ? OrvexDataGrabber::Frame6x3 : OrvexDataGrabber::FrameDefault);

    size_t at = 2;
    int lastLost = 0;
    while (at < size) {
        const size_t wanted = data[at] % 23;
        ++at;
        const size_t length = std::min(wanted, size - at);
        const QByteArray packet(reinterpret_cast<const char *>(data + at), qsizetype(length));
        at += length;
        const QList<QList<float>> block = grabber.addData(packet);

        if (grabber.queuedPackets() > 3 || grabber.lostPackets() < lastLost)
            __builtin_trap();
        lastLost = grabber.lostPackets();
        if (block.isEmpty())
            continue;
        if (packet.size() != OrvexDataGrabber::packetSize)
            __builtin_trap();
        const int channels = sixByThree ? 6 : channelCount;
        const int samples = sixByThree ? 1 : OrvexDataGrabber::samplesPerFrame(channelCount);
        if (block.size() != channels)
            __builtin_trap();
        for (const QList<float> &channel : block) {
            if (channel.size() != samples)
                __builtin_trap();
            for (float value : channel)
                if (!std::isfinite(value) || std::fabs(value) > 400000.0f)
                    __builtin_trap();
        }
    }
    return 0;
}
