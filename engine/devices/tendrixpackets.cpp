/*
 * Turns one notification value from the EMG sensor into float channels. The packet counter is
 * copied out first. readSample then walks a position through the value, reading either an absolute
 * 16-bit field or a delta that it adds to the channel's previous sample, and each count is scaled
 * to its unit.
 */
#include "engine/devices/tendrixpackets.h"

#include "engine/devices/bytefields.h"

namespace {

// An absolute 16-bit field or a one-byte delta to previous; advances position past the field.
qint32 readSample(const QByteArray &value, qsizetype &position, bool absolute, qint32 previous)
{
    if (absolute) {
        const qint32 sample = ByteFields::readInt16LE(value, position);
        position += 2;
        return sample;
    }
    const qint32 sample = previous + ByteFields::readInt8(value, position);
    position += 1;
    return sample;
}

void storeCounter(const QByteArray &value, unsigned short *counter)
{
    if (counter)
        *counter = ByteFields::readUInt16LE(value, 0);
}

} // namespace

QList<QList<float>> TendrixPackets::ParseEMGData(const QByteArray &value, unsigned short *counter)
{
    // One channel even when the packet is too short, so callers always find block[0].
    QList<QList<float>> block(1);
    if (value.size() < EmgMinimumSize)
        return block;
    storeCounter(value, counter);
    const quint32 codeWord = ByteFields::readUInt32LE(value, 2);
    qsizetype position = 6;
    qint32 previous = 0;
    QList<float> &samples = block[0];
    samples.reserve(EmgSamples);
    for (int i = 0; i < EmgSamples; ++i) {
        // Example: with bit 0 set, bytes 6-7 give sample 0; with bit 1 clear, the signed byte at 8
        // is added to it. A count of 1000 gives about 11.447 µV.
        previous = readSample(value, position, (codeWord >> i) & 1u, previous);
        samples.append(float(previous * EmgMicrovoltsPerCount));
    }
    return block;
}

QList<QList<float>> TendrixPackets::ParseEEMG_X_Y_Z_Data(
    const QByteArray &value, unsigned short *counter)
{
    QList<QList<float>> block(3);
    if (value.size() <= 10)
        return block;
    storeCounter(value, counter);
    qint32 previous[3] = {0, 0, 0};
    qsizetype position = 2;
    for (int group = 0; group < MotionGroups; ++group) {
        const quint32 header = ByteFields::readUnsignedLE(value, position, 1);
        position += 1;
        for (int axis = 0; axis < 3; ++axis) {
            // Bit 0 of the header is never read. x, y and z use bits 1, 2 and 3, and each keeps
            // its own previous value.
            const bool absolute = (header >> (axis + 1)) & 1u;
            previous[axis] = readSample(value, position, absolute, previous[axis]);
            block[axis].append(float(previous[axis] * MotionPerCount));
        }
    }
    QList<float> &z = block[2];
    // Only an exact 0.0 is replaced, copied from the seventh z sample.
    if (z.size() >= 3 && z.last() == 0.0f)
        z.last() = z.at(z.size() - 2);
    return block;
}
