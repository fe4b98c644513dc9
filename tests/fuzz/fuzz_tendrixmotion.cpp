// Feeds arbitrary bytes to the EMG sensor's motion packet decoder: three axes of 8 finite
// samples, or none for a short packet.

#include "engine/devices/tendrixpackets.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray packet
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    unsigned short counter = 0;
    const QList<QList<float>> block = TendrixPackets::ParseEEMG_X_Y_Z_Data(packet, &counter);
    const qsizetype expected = size <= 10 ? 0 : TendrixPackets::MotionGroups;
    if (block.size() != 3)
        __builtin_trap();
    for (const QList<float> &axis : block) {
        if (axis.size() != expected)
            __builtin_trap();
        for (float value : axis) {
            if (!std::isfinite(value))
                __builtin_trap();
        }
    }
    return 0;
}
