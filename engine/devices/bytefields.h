#pragma once

#include <QByteArray>

#include <cstdint>

// Readers of the fixed-width fields in belt and EMG sensor notifications. Positions are byte
// offsets into the value; a field that does not lie wholly inside the value (a negative
// position included) reads as 0, so a truncated notification decodes with zeros and never
// reads past its end. Plain functions, any thread.
namespace ByteFields {

inline bool fits(const QByteArray &value, qsizetype position, qsizetype width)
{
    return position >= 0 && width <= value.size() && position <= value.size() - width;
}

inline uint8_t byteAt(const QByteArray &value, qsizetype position)
{
    return static_cast<uint8_t>(value.at(position));
}

// Unsigned little-endian field of 1 to 8 bytes.
inline uint64_t readUnsignedLE(const QByteArray &value, qsizetype position, int width)
{
    if (!fits(value, position, width))
        return 0;
    uint64_t result = 0;
    for (int i = width - 1; i >= 0; --i)
        result = (result << 8) | byteAt(value, position + i);
    return result;
}

inline int32_t readInt8(const QByteArray &value, qsizetype position)
{
    return fits(value, position, 1) ? static_cast<int8_t>(byteAt(value, position)) : 0;
}

inline int32_t readInt16LE(const QByteArray &value, qsizetype position)
{
    return static_cast<int16_t>(static_cast<uint16_t>(readUnsignedLE(value, position, 2)));
}

inline uint16_t readUInt16LE(const QByteArray &value, qsizetype position)
{
    return static_cast<uint16_t>(readUnsignedLE(value, position, 2));
}

inline uint32_t readUInt32LE(const QByteArray &value, qsizetype position)
{
    return static_cast<uint32_t>(readUnsignedLE(value, position, 4));
}

// Signed 24-bit big-endian field (most significant byte first, sign from its top bit).
inline int32_t readInt24BE(const QByteArray &value, qsizetype position)
{
    if (!fits(value, position, 3))
        return 0;
    const uint32_t raw = (uint32_t(byteAt(value, position)) << 16)
        | (uint32_t(byteAt(value, position + 1)) << 8) | uint32_t(byteAt(value, position + 2));
    return (raw & 0x800000u) ? int32_t(raw) - 0x1000000 : int32_t(raw);
}

} // namespace ByteFields
