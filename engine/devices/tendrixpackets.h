#pragma once

#include <QByteArray>
#include <QList>

// The EMG sensor's two packet formats. Both start with a little-endian 16-bit packet counter
// and code their samples as absolute signed 16-bit little-endian values or signed one-byte
// deltas to the previous sample (0 before the first); fields that do not fit read as 0.
// Plain functions, any thread.
class TendrixPackets
{
public:
    static constexpr double EmgMicrovoltsPerCount = 0.011447318226901655; // 750.2 / 65535
    static constexpr double MotionPerCount = 0.061036087586785685; // 4000 / 65535
    static constexpr int EmgMinimumSize = 31;
    static constexpr int EmgSamples = 32;
    static constexpr int MotionGroups = 8;

    // One channel: 32 samples (sample i absolute when bit i of the 32-bit code word at byte 2
    // is set); no samples for a value under 31 bytes. counter, when given, receives the packet
    // counter of a long enough packet.
    static QList<QList<float>> ParseEMGData(const QByteArray &value, unsigned short *counter);

    // Three channels x, y, z of 8 samples (8 groups of a header byte whose bits 1, 2, 3 mark the
    // absolute axes, then one field per axis); no samples for a value of 10 bytes or less.
    // A last z sample of exactly 0 is replaced by the one before it.
    static QList<QList<float>> ParseEEMG_X_Y_Z_Data(
        const QByteArray &value, unsigned short *counter);
};
