#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

// Turns the headset's 20-byte Bluetooth LE notifications into channel-wise blocks of microvolt
// samples. Every packet is [counter, unused, 18 payload bytes]; a sample word is three payload
// bytes, most significant first, a 24-bit two's-complement value (0.0477 uV per step).
//
// FrameDefault: four packets with counters c..c+3 (c divisible by 4) carry 72 payload bytes, three
// sets of eight words, spread over 1, 2, 4, 6 or 8 channels. Frame6x3: every packet carries one
// sample of each of six channels.
//
// Losses: a packet dropped because it does not fit a frame, and a packet that never arrived (a
// gap in the counters of the packets received), each count as one lost packet. The first 6x3
// packet only synchronises the counter and is not counted as lost. Counters wrap at 256; a step
// of 1 to 127 ahead is the next packet after step - 1 lost ones. A repeated counter is the same
// notification again and is ignored; a counter behind the last one (a step back of up to 128) is
// a resynchronisation, never a loss: the 6x3 stream follows it, and the default frame drops its
// queued packets and realigns on the next frame start without counting the packets it skips.
//
// A plain value class with no thread of its own; input may be any bytes from the air.
class OrvexDataGrabber
{
public:
    enum enumOrvexFrameFormat { FrameDefault = 0, Frame6x3 = 18 };

    static constexpr int packetSize = 20;
    static constexpr int packetsPerFrame = 4;
    // Microvolts per unit of the 32-bit sample word (0.8e6 / 2^32).
    static constexpr double scale = 0.00018626451492309568;

    // A channelCount below 0 counts as 0 (blocks of no channel).
    OrvexDataGrabber(int channelCount, enumOrvexFrameFormat format);

    // Feeds one notification. Returns a block of channelCount channels (six for Frame6x3) when the
    // packet completed a frame, else an empty list (no channel). A packet that is not exactly 20
    // bytes long is ignored and changes nothing; one that repeats the last counter is ignored.
    // lost, when given, is set to 1 when this packet showed a gap in the 6x3 counters and left
    // alone otherwise.
    QList<QList<float>> addData(const QByteArray &packet, int *lost = nullptr);

    // Lost packets since construction (see the class comment).
    int lostPackets() const { return m_lostPackets; }
    int channelCount() const { return m_channelCount; }
    enumOrvexFrameFormat frameFormat() const { return m_frameFormat; }
    // The device name used in the loss messages.
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }
    // Packets waiting to complete a default frame (never more than three between calls).
    int queuedPackets() const { return int(m_queue.size()); }

    // Samples per channel in one default frame: 24, 12 and 3 for 1, 2 and 4, 6 or 8 channels; 0
    // for a channel count the frame does not carry.
    static int samplesPerFrame(int channelCount);

    // The microvolts of the sample word at bytes b[0], b[1], b[2] (most significant first).
    static float sampleFromBytes(quint8 b0, quint8 b1, quint8 b2);

protected:
    // Takes the first four queued packets and returns their frame.
    QList<QList<float>> doFrameAsDefault();

private:
    QList<QList<float>> addData6x3(const QByteArray &packet, int *lost);
    QList<QList<float>> addDataDefault(const QByteArray &packet);
    // The step from counter last to next in -128..127 (1: the next packet).
    static int counterStep(quint8 last, quint8 next);
    // Default frame: counts the packets missing before `counter`, or resynchronises on a counter
    // that went back; false for a repeated counter (the packet is to be ignored).
    bool followCounter(quint8 counter);
    // Spreads one set of eight words over the channels by the channel count.
    void distribute(const std::array<float, 8> &words, QList<QList<float>> &channels) const;

    int m_channelCount;
    enumOrvexFrameFormat m_frameFormat;
    int m_lostPackets = 0;
    QString m_name;
    QList<QByteArray> m_queue;
    bool m_firstPacket = true;
    quint8 m_lastCounter = 0;
    // Default frame: counter of the last packet received, for the gap count.
    bool m_seenPacket = false;
    quint8 m_lastSeenCounter = 0;
    // After a resynchronisation, until the next whole frame: dropped packets are not losses.
    bool m_realigning = false;
};
