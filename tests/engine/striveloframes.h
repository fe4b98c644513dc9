#pragma once

// Builders of byte fixtures for the belt and EMG sensor decoder tests.

#include <QByteArray>
#include <QtEndian>

namespace StriveloFrames {

inline QByteArray be24(int value)
{
    QByteArray bytes(3, 0);
    bytes[0] = char((value >> 16) & 0xFF);
    bytes[1] = char((value >> 8) & 0xFF);
    bytes[2] = char(value & 0xFF);
    return bytes;
}

template <typename T> QByteArray le(T value)
{
    QByteArray bytes(sizeof(T), 0);
    qToLittleEndian<T>(value, bytes.data());
    return bytes;
}

inline QByteArray int8(int value)
{
    return QByteArray(1, char(qint8(value)));
}

} // namespace StriveloFrames
