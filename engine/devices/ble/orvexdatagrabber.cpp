/*
 * Decodes headset notifications by the path chosen at construction. The 6x3 path turns each packet
 * into one sample for each of six channels. The default path queues packets until four consecutive
 * ones, starting at a counter divisible by 4, form a frame; doFrameAsDefault then splits it into
 * three sets of eight words, which distribute spreads over the channels. Each path keeps its own
 * counter state, and both add to one lost-packet total.
 */
#include "engine/devices/ble/orvexdatagrabber.h"

#include "engine/enginelog.h"
#include "foundation/globalconsole.h"

#include <algorithm>

namespace {

quint8 counterOf(const QByteArray &packet)
{
    return quint8(packet.at(0));
}

float sampleAt(const char *bytes)
{
    return OrvexDataGrabber::sampleFromBytes(quint8(bytes[0]), quint8(bytes[1]), quint8(bytes[2]));
}

} // namespace

// A negative count becomes 0, so the block sizes used later are never negative.
OrvexDataGrabber::OrvexDataGrabber(int channelCount, enumOrvexFrameFormat format)
    : m_channelCount(std::max(channelCount, 0))
    , m_frameFormat(format)
{ }

float OrvexDataGrabber::sampleFromBytes(quint8 b0, quint8 b1, quint8 b2)
{
    // Putting the 24-bit word in the top of a 32-bit value makes its top bit the sign: FF FF FF
    // gives 0xFFFFFF00 = -256, which times scale is about -0.0477 uV, while 00 00 01 gives +256,
    // about +0.0477 uV.
    const quint32 bits = (quint32(b0) << 24) | (quint32(b1) << 16) | (quint32(b2) << 8);
    return float(double(qint32(bits)) * scale);
}

int OrvexDataGrabber::samplesPerFrame(int channelCount)
{
    // A default frame holds 24 words: one channel takes all 24, two take 12 each, and four, six or
    // eight take one word from each of the three sets.
    switch (channelCount) {
    case 1:
        return 24;
    case 2:
        return 12;
    case 4:
    case 6:
    case 8:
        return 3;
    default:
        return 0;
    }
}

QList<QList<float>> OrvexDataGrabber::addData(const QByteArray &packet, int *lost)
{
    if (packet.size() != packetSize)
        return {};
    if (m_frameFormat == Frame6x3)
        return addData6x3(packet, lost);
    return addDataDefault(packet);
}

QList<QList<float>> OrvexDataGrabber::addData6x3(const QByteArray &packet, int *lost)
{
    const quint8 counter = counterOf(packet);
    // The first packet only sets the counter; its six samples are not returned.
    if (m_firstPacket) {
        m_firstPacket = false;
        m_lastCounter = counter;
        return {};
    }
    const int step = counterStep(m_lastCounter, counter);
    if (step == 0) {
        // The same notification again: its sample was delivered already.
        qCDebug(lcEngine) << "REPEATED PACKET from" << m_name << counter;
        return {};
    }
    if (step < 0) {
        // The counter went back (the headset restarted it, or the air reordered packets):
        // follow it from here; nothing is known to be missing.
        qCDebug(lcEngine) << "PACKET COUNTER RESYNCHRONISED for" << m_name << counter
                          << m_lastCounter;
    } else if (step > 1) {
        const quint8 expected = quint8(m_lastCounter + 1);
        qCDebug(lcEngine) << "LOST PACKETS from" << m_name << counter << expected;
        // Every counter skipped is one packet whose samples are missing.
        m_lostPackets += step - 1;
        // lost only marks that a gap occurred: a step from 10 to 13 adds 2 to the total but sets
        // lost to 1.
        if (lost)
            *lost = 1;
        GlobalConsole::writeLine(QStringLiteral("Lost packet [6ch] %1 n%2 o%3")
                                     .arg(m_name)
                                     .arg(counter)
                                     .arg(m_lastCounter));
    }
    m_lastCounter = counter;

    QList<QList<float>> block(6);
    // The payload starts after the counter and the unused byte; six three-byte words fill its 18
    // bytes exactly.
    const char *payload = packet.constData() + 2;
    for (int c = 0; c < 6; ++c)
        block[c].append(sampleAt(payload + 3 * c));
    return block;
}

int OrvexDataGrabber::counterStep(quint8 last, quint8 next)
{
    // The subtraction wraps at 256 and the byte is read as signed: last 250 and next 3 give 9,
    // while last 10 and next 5 give 251, read as -5.
    return int(qint8(quint8(next - last)));
}

bool OrvexDataGrabber::followCounter(quint8 counter)
{
    if (!m_seenPacket) {
        m_seenPacket = true;
        m_lastSeenCounter = counter;
        return true;
    }
    const int step = counterStep(m_lastSeenCounter, counter);
    if (step == 0) {
        qCDebug(lcEngine) << "REPEATED PACKET from" << m_name << counter;
        return false;
    }
    if (step < 0) {
        // A counter that went back starts the stream anew: the packets queued before it
        // belong to no frame that can still complete, and realigning on the next frame start
        // drops packets that were received, not lost on the air.
        qCDebug(lcEngine) << "PACKET COUNTER RESYNCHRONISED for" << m_name << counter
                          << m_lastSeenCounter;
        m_queue.clear();
        m_realigning = true;
    } else {
        // A step of 1 adds nothing; last 20 and next 24 add 3 packets that never arrived.
        m_lostPackets += step - 1;
    }
    m_lastSeenCounter = counter;
    return true;
}

QList<QList<float>> OrvexDataGrabber::addDataDefault(const QByteArray &packet)
{
    if (!followCounter(counterOf(packet)))
        return {};
    m_queue.append(packet);
    // Each call adds one packet and then either takes four or drops one, so the queue never holds
    // more than four when checked.
    if (m_queue.size() < packetsPerFrame)
        return {};

    const quint8 b0 = counterOf(m_queue.at(0));
    const quint8 b1 = counterOf(m_queue.at(1));
    const quint8 b2 = counterOf(m_queue.at(2));
    const quint8 b3 = counterOf(m_queue.at(3));
    // Counters 8, 9, 10, 11 start a frame. With 7, 8, 9, 10, packet 7 is dropped, and 8 is tried
    // again once 11 arrives.
    if (b0 % 4 == 0 && b1 == quint8(b0 + 1) && b2 == quint8(b1 + 1) && b3 == quint8(b2 + 1)) {
        m_realigning = false;
        return doFrameAsDefault();
    }

    // Not the start of a frame: drop the oldest packet and try the next one against the rest.
    m_queue.removeFirst();
    GlobalConsole::writeLine(QStringLiteral("Lost packet [6ch] %1 1:%2 2:%3 3:%4 4:%5")
                                 .arg(m_name)
                                 .arg(b0)
                                 .arg(b1)
                                 .arg(b2)
                                 .arg(b3));
    qCDebug(lcEngine) << "Data grabber lost packet" << m_name << b0 << b1 << b2 << b3;
    // Realigning ends only when a whole frame is found, so every packet dropped before then goes
    // uncounted.
    if (!m_realigning)
        ++m_lostPackets;
    return {};
}

void OrvexDataGrabber::distribute(
    const std::array<float, 8> &w, QList<QList<float>> &channels) const
{
    // Any other count, 0 included, leaves every channel list empty.
    switch (m_channelCount) {
    case 1:
        for (float value : w)
            channels[0].append(value);
        break;
    case 2:
        for (int i = 0; i < 8; i += 2) {
            channels[0].append(w[i]);
            channels[1].append(w[i + 1]);
        }
        break;
    case 4: {
        // Four channels use w0, w3, w4, w7; six leave out w1 and w6.
        static constexpr int used[4] = {0, 3, 4, 7};
        for (int c = 0; c < 4; ++c)
            channels[c].append(w[used[c]]);
        break;
    }
    case 6: {
        static constexpr int used[6] = {0, 2, 3, 4, 5, 7};
        for (int c = 0; c < 6; ++c)
            channels[c].append(w[used[c]]);
        break;
    }
    case 8:
        for (int c = 0; c < 8; ++c)
            channels[c].append(w[c]);
        break;
    default:
        break;
    }
}

QList<QList<float>> OrvexDataGrabber::doFrameAsDefault()
{
    QList<QList<float>> channels(m_channelCount);
    QByteArray payload;
    // Four payloads of 18 bytes make 72 bytes, and takeFirst removes exactly the frame's four
    // packets from the queue.
    payload.reserve(72);
    for (int i = 0; i < packetsPerFrame; ++i)
        payload.append(m_queue.takeFirst().mid(2));

    const char *bytes = payload.constData();
    for (int set = 0; set < 3; ++set) {
        std::array<float, 8> words {};
        // Set s covers payload bytes 24*s to 24*s+23, and word w of it starts at byte 24*s + 3*w.
        for (int w = 0; w < 8; ++w)
            words[w] = sampleAt(bytes + 24 * set + 3 * w);
        distribute(words, channels);
    }
    return channels;
}
