// Feeds arbitrary bytes to the EMG sensor's sample packet decoder: one channel of 32 finite
// samples, or none for a short packet.

#include "engine/devices/tendrixpackets.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray packet
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    unsigned short counter = 0;
    const QList<QList<float>> block = TendrixPackets::ParseEMGData(packet, &counter);
    const qsizetype expected = size < size_t(TendrixPackets::EmgMinimumSize) ? 0 : 32;
    if (block.size() != 1 || block[0].size() != expected)
        __builtin_trap();
    for (float value : block[0]) {
        if (!std::isfinite(value))
            __builtin_trap();
    }
    return 0;
}
