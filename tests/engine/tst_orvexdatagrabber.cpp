/*
 * Checks OrvexDataGrabber, which turns notification payloads into per-channel blocks of microvolt
 * samples. Its input packets come from SimulatedHeadset::packet, built from a counter and an
 * 18-byte payload of big-endian 24-bit words. The default frame format gathers four packets whose
 * counters start on a multiple of four and yields one block for them. The 6x3 format decodes each
 * packet by itself, once a first packet has set the counter. The tests cover channel-to-word
 * mapping, sample scaling, counter gaps, repeats, wraps at 255, lost-packet counts, console drop
 * lines and independent copies.
 */
#include "engine/devices/ble/orvexdatagrabber.h"
#include "engine/devices/ble/simulatedheadset.h"
#include "foundation/globalconsole.h"

#include <QTest>

using Block = QList<QList<float>>;

namespace {

// Microvolts of one 24-bit step.
constexpr double step = OrvexDataGrabber::scale * 256.0;

// Encodes the low 24 bits of raw as three big-endian bytes. A negative raw keeps its
// two's-complement bits, so -1 gives FF FF FF.
QByteArray wordBytes(qint32 raw)
{
    QByteArray bytes(3, '\0');
    bytes[0] = char((raw >> 16) & 0xFF);
    bytes[1] = char((raw >> 8) & 0xFF);
    bytes[2] = char(raw & 0xFF);
    return bytes;
}

// The four packets of a default frame whose word k (0..23) holds the raw value k + 1.
QList<QByteArray> numberedFrame(quint8 firstCounter)
{
    // 24 words of three bytes make a 72-byte payload. mid(18 * p, 18) slices it into the four
    // packet payloads, six words each, so word k lands in packet k / 6.
    QByteArray payload;
    for (int k = 0; k < 24; ++k)
        payload.append(wordBytes(k + 1));
    QList<QByteArray> packets;
    for (int p = 0; p < 4; ++p)
        packets.append(SimulatedHeadset::packet(quint8(firstCounter + p), payload.mid(18 * p, 18)));
    return packets;
}

QByteArray packetWithCounter(quint8 counter)
{
    return SimulatedHeadset::packet(counter, QByteArray(18, '\x01'));
}

// Feeds packets, returns the non-empty blocks.
QList<Block> feed(OrvexDataGrabber &grabber, const QList<QByteArray> &packets)
{
    QList<Block> blocks;
    for (const QByteArray &packet : packets) {
        const Block block = grabber.addData(packet);
        if (!block.isEmpty())
            blocks.append(block);
        // A default frame is complete at its fourth packet, so after any addData at most three
        // packets may wait. Every test that feeds through here enforces this bound.
        if (grabber.queuedPackets() > 3)
            qFatal("decoder queue grew beyond three packets");
    }
    return blocks;
}

QList<QByteArray> counters(std::initializer_list<int> values)
{
    QList<QByteArray> packets;
    for (int value : values)
        packets.append(packetWithCounter(quint8(value)));
    return packets;
}

int consoleLinesContaining(const QString &text)
{
    // Counts occurrences of text in the whole console log. init() clears the console, so each test
    // function starts from zero.
    return int(GlobalConsole::currentText().count(text));
}

} // namespace

class TestOrvexDataGrabber : public QObject
{
    Q_OBJECT

private slots:
    void init() { GlobalConsole::freeData(); }
    void cleanupTestCase() { GlobalConsole::freeData(); }

    void channelMapping_data()
    {
        QTest::addColumn<int>("channels");
        // Word numbers (1-based raw values) expected in each channel, in order.
        QTest::addColumn<QList<QList<int>>>("expected");
        QList<int> all;
        for (int k = 1; k <= 24; ++k)
            all.append(k);
        QTest::newRow("1 channel: every word") << 1 << QList<QList<int>> {all};
        QTest::newRow("2 channels alternate")
            << 2
            << QList<QList<int>> {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23},
                   {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}};
        // Four channels take words 0, 3, 4 and 7 of each group of eight. With raw values 1 to 24,
        // channel 0 therefore gets 1, 9 and 17.
        QTest::newRow("4 channels: w0 w3 w4 w7")
            << 4 << QList<QList<int>> {{1, 9, 17}, {4, 12, 20}, {5, 13, 21}, {8, 16, 24}};
        QTest::newRow("6 channels: w1 and w6 unused")
            << 6
            << QList<QList<int>> {
                   {1, 9, 17}, {3, 11, 19}, {4, 12, 20}, {5, 13, 21}, {6, 14, 22}, {8, 16, 24}};
        QTest::newRow("8 channels: one word each")
            << 8
            << QList<QList<int>> {{1, 9, 17}, {2, 10, 18}, {3, 11, 19}, {4, 12, 20}, {5, 13, 21},
                   {6, 14, 22}, {7, 15, 23}, {8, 16, 24}};
        // An unsupported count still yields a block of three channels, all of them empty.
        QTest::newRow("3 channels: empty channels") << 3 << QList<QList<int>> {{}, {}, {}};
    }

    void channelMapping()
    {
        QFETCH(int, channels);
        QFETCH(QList<QList<int>>, expected);
        OrvexDataGrabber grabber(channels, OrvexDataGrabber::FrameDefault);
        const QList<Block> blocks = feed(grabber, numberedFrame(4));
        QCOMPARE(blocks.size(), 1);
        const Block &block = blocks.first();
        QCOMPARE(block.size(), expected.size());
        for (int c = 0; c < block.size(); ++c) {
            // Dividing by one step recovers the raw word number, e.g. a value of 9 × step rounds
            // back to 9.
            QList<int> words;
            for (float value : block[c])
                words.append(int(std::lround(value / step)));
            QCOMPARE(words, expected[c]);
        }
        QCOMPARE(grabber.lostPackets(), 0);
    }

    void sampleConversion_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("microvolts");
        QTest::addColumn<double>("tolerance");
        // 0x7FFFFF is 2^23 - 1 steps and 0x800000 is -2^23 steps. So the scale maps the signed
        // 24-bit range onto just under ±400000 µV.
        QTest::newRow("7F FF FF largest") << QByteArray::fromHex("7fffff") << 399999.9375 << 0.0;
        QTest::newRow("80 00 00 smallest") << QByteArray::fromHex("800000") << -400000.0 << 0.0;
        QTest::newRow("00 00 01 one step") << QByteArray::fromHex("000001") << 0.0477 << 1e-4;
        QTest::newRow("FF FF FF minus one step")
            << QByteArray::fromHex("ffffff") << -0.0477 << 1e-4;
        QTest::newRow("00 00 00 zero") << QByteArray::fromHex("000000") << 0.0 << 0.0;
    }

    void sampleConversion()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, microvolts);
        QFETCH(double, tolerance);
        const float value = OrvexDataGrabber::sampleFromBytes(
            quint8(bytes[0]), quint8(bytes[1]), quint8(bytes[2]));
        // The two range bounds and zero must match bit for bit. Single steps are compared within
        // 1e-4, because 0.0477 is a rounded figure.
        if (tolerance == 0.0)
            QCOMPARE(value, float(microvolts));
        else
            QVERIFY2(std::fabs(value - microvolts) < tolerance, qPrintable(QString::number(value)));

        // The same bytes through a whole 6x3 packet (second packet: the first only syncs).
        OrvexDataGrabber grabber(6, OrvexDataGrabber::Frame6x3);
        // repeated(6) fills all six words of the 18-byte payload with the same sample.
        grabber.addData(SimulatedHeadset::packet(1, bytes.repeated(6)));
        const Block block = grabber.addData(SimulatedHeadset::packet(2, bytes.repeated(6)));
        QCOMPARE(block.size(), 6);
        // Channel 5 reads the last word, so the whole packet path must give the same float as
        // sampleFromBytes.
        QCOMPARE(block[5], QList<float> {value});
    }

    void defaultCounters_data()
    {
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("dropLines");
        QTest::newRow("4 5 6 7 aligned") << counters({4, 5, 6, 7}) << 1 << 0 << 0;
        // Counters 5, 6 and 7 sit mid-frame and are each dropped with a console line. 8 to 11 then
        // form the frame, so lost counts the three drops.
        QTest::newRow("5..11 realigns on 8") << counters({5, 6, 7, 8, 9, 10, 11}) << 1 << 3 << 3;
        QTest::newRow("252..255 before the wrap") << counters({252, 253, 254, 255}) << 1 << 0 << 0;
        // 254 and 255 would begin a frame that ends past the wrap, so both are dropped. 0 to 3
        // then forms the only frame.
        QTest::newRow("frame never spans 255 to 0")
            << counters({254, 255, 0, 1, 2, 3}) << 1 << 2 << 2;
        QTest::newRow("two frames across the wrap")
            << counters({248, 249, 250, 251, 252, 253, 254, 255, 0, 1, 2, 3}) << 3 << 0 << 0;
        // 0 to 3 decode and 4 never arrives. 5 to 7 are dropped with lines, and 8 to 11 decode, so
        // lost is three drops plus one missing packet.
        QTest::newRow("one packet missing inside a frame")
            << counters({0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11}) << 2 << 4 << 3;
        // A frame that never arrives is no misaligned packet, so only the counters show it.
        // Counting drops alone reported no loss at all here.
        QTest::newRow("whole frame missing") << counters({0, 1, 2, 3, 8, 9, 10, 11}) << 2 << 4 << 0;
        // 0, 1 and 2 give three drop lines, and together with the missing 3 that makes four lost.
        // 4 to 7 form the only frame.
        QTest::newRow("three packets then restart")
            << counters({0, 1, 2, 4, 5, 6, 7}) << 1 << 4 << 3;
    }

    void defaultCounters()
    {
        QFETCH(QList<QByteArray>, packets);
        QFETCH(int, frames);
        QFETCH(int, lost);
        QFETCH(int, dropLines);
        OrvexDataGrabber grabber(8, OrvexDataGrabber::FrameDefault);
        grabber.setName(QStringLiteral("OV8"));
        const QList<Block> blocks = feed(grabber, packets);
        QCOMPARE(blocks.size(), frames);
        for (const Block &block : blocks) {
            QCOMPARE(block.size(), 8);
            QCOMPARE(block[7].size(), 3);
        }
        QCOMPARE(grabber.lostPackets(), lost);
        QCOMPARE(consoleLinesContaining(QStringLiteral("Lost packet [6ch] OV8 1:")), dropLines);
    }

    void dropLineNamesTheFourCounters()
    {
        OrvexDataGrabber grabber(8, OrvexDataGrabber::FrameDefault);
        grabber.setName(QStringLiteral("OV8"));
        feed(grabber, counters({5, 6, 7, 8}));
        QCOMPARE(
            consoleLinesContaining(QStringLiteral("Lost packet [6ch] OV8 1:5 2:6 3:7 4:8")), 1);
    }

    void wrongLengthIgnored_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("empty") << 0;
        QTest::newRow("19 bytes") << 19;
        QTest::newRow("21 bytes") << 21;
        QTest::newRow("one byte") << 1;
    }

    void wrongLengthIgnored()
    {
        QFETCH(int, length);
        for (auto format : {OrvexDataGrabber::FrameDefault, OrvexDataGrabber::Frame6x3}) {
            OrvexDataGrabber grabber(8, format);
            // Counter 0 starts a default frame, and it sets the 6x3 reference counter before the
            // bad notification arrives.
            grabber.addData(packetWithCounter(0));
            QCOMPARE(grabber.addData(QByteArray(length, '\x05')), Block());
            // The bad notification leaves the queue as it was: one waiting packet for the default
            // format and none for 6x3, which decodes per packet.
            QCOMPARE(grabber.queuedPackets(), format == OrvexDataGrabber::Frame6x3 ? 0 : 1);
            QCOMPARE(grabber.lostPackets(), 0);
            // The stream goes on as if the bad notification never came.
            const QList<Block> blocks = feed(grabber, counters({1, 2, 3}));
            // The default format completes frame 0 to 3 as one block, while 6x3 decodes 1, 2 and 3
            // separately.
            QCOMPARE(blocks.size(), format == OrvexDataGrabber::Frame6x3 ? 3 : 1);
        }
    }

    void sixByThreeCounters_data()
    {
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<QList<int>>("lostFlags"); // per packet after the first
        QTest::addColumn<int>("lost");
        QTest::newRow("10 11 12 no gap") << QList<int> {10, 11, 12} << QList<int> {0, 0} << 0;
        QTest::newRow("10 then 12: one gap") << QList<int> {10, 12} << QList<int> {1} << 1;
        QTest::newRow("255 then 0: no gap") << QList<int> {254, 255, 0} << QList<int> {0, 0} << 0;
        // A jump over several counters lost several packets, each a sample of every channel.
        // Counting one per gap understated what the recording misses.
        QTest::newRow("10 then 14: three lost") << QList<int> {10, 14} << QList<int> {1} << 3;
        // From 254 to 1 the counters 255 and 0 are missing, so the step is counted across the wrap
        // and two are lost.
        QTest::newRow("gap across the wrap") << QList<int> {254, 1} << QList<int> {1} << 2;
    }

    void sixByThreeCounters()
    {
        QFETCH(QList<int>, sequence);
        QFETCH(QList<int>, lostFlags);
        QFETCH(int, lost);
        OrvexDataGrabber grabber(6, OrvexDataGrabber::Frame6x3);
        grabber.setName(QStringLiteral("Orvex-6G"));
        QCOMPARE(grabber.addData(packetWithCounter(quint8(sequence.first()))), Block());
        for (int i = 1; i < sequence.size(); ++i) {
            int flag = 0;
            // The optional flag reports, per packet, whether a gap preceded it. lostPackets()
            // accumulates how many counters were skipped.
            const Block block = grabber.addData(packetWithCounter(quint8(sequence[i])), &flag);
            QCOMPARE(flag, lostFlags[i - 1]);
            QCOMPARE(block.size(), 6); // decoded even after a gap
            QCOMPARE(block[0].size(), 1);
        }
        QCOMPARE(grabber.lostPackets(), lost);
    }

    void repeatedOrBackwardCounterIsNoLoss_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<int>>("sequence");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<int>("lost");
        // The counter step was taken modulo 256: a repeated counter counted 255 lost packets, a
        // step back 254 or more, and the "Packets lost" mark of the recording said so.
        const int byDefault = OrvexDataGrabber::FrameDefault;
        const int sixByThree = OrvexDataGrabber::Frame6x3;
        QTest::newRow("default: a packet repeated inside a frame")
            << byDefault << QList<int> {0, 1, 1, 2, 3, 4, 5, 6, 7} << 2 << 0;
        QTest::newRow("default: a frame repeated")
            << byDefault << QList<int> {0, 1, 2, 3, 3, 4, 5, 6, 7} << 2 << 0;
        QTest::newRow("default: counter restarts behind")
            << byDefault << QList<int> {0, 1, 2, 3, 4, 5, 0, 1, 2, 3} << 2 << 0;
        QTest::newRow("default: steps back to an odd counter")
            << byDefault << QList<int> {8, 9, 10, 11, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << 3 << 0;
        // 4 to 7 decode, then 0 to 3 decode after the step back without loss. The jump from 3 to 8
        // still misses four packets.
        QTest::newRow("default: a gap after the resynchronisation still counts")
            << byDefault << QList<int> {4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11} << 3 << 4;
        QTest::newRow("6x3: a packet repeated")
            << sixByThree << QList<int> {10, 11, 11, 12} << 2 << 0;
        QTest::newRow("6x3: a step back in the counter")
            << sixByThree << QList<int> {10, 11, 12, 11, 12, 13} << 5 << 0;
        // After the step back to 5, the next 7 skips 6, so one is lost. The first packet only
        // syncs, so 11, 12, 5 and 7 give the four blocks.
        QTest::newRow("6x3: a gap after the step back")
            << sixByThree << QList<int> {10, 11, 12, 5, 7} << 4 << 1;
    }

    void repeatedOrBackwardCounterIsNoLoss()
    {
        QFETCH(int, format);
        QFETCH(QList<int>, sequence);
        QFETCH(int, blocks);
        QFETCH(int, lost);
        OrvexDataGrabber grabber(8, OrvexDataGrabber::enumOrvexFrameFormat(format));
        QList<QByteArray> packets;
        for (int counter : sequence)
            packets.append(packetWithCounter(quint8(counter)));
        QCOMPARE(feed(grabber, packets).size(), blocks);
        QCOMPARE(grabber.lostPackets(), lost);
    }

    void sixByThreeGapLine()
    {
        OrvexDataGrabber grabber(6, OrvexDataGrabber::Frame6x3);
        grabber.setName(QStringLiteral("Orvex-6G"));
        grabber.addData(packetWithCounter(10));
        grabber.addData(packetWithCounter(12));
        // The gap line names the new counter after n and the previous one after o.
        QCOMPARE(consoleLinesContaining(QStringLiteral("Lost packet [6ch] Orvex-6G n12 o10")), 1);
    }

    void sixByThreeWordPositions()
    {
        // Channel c holds raw 100 (c + 1), so a wrong word position shows up as a wrong multiple
        // of 100.
        QByteArray payload;
        for (int c = 0; c < 6; ++c)
            payload.append(wordBytes(100 * (c + 1)));
        OrvexDataGrabber grabber(6, OrvexDataGrabber::Frame6x3);
        grabber.addData(SimulatedHeadset::packet(0, payload));
        const Block block = grabber.addData(SimulatedHeadset::packet(1, payload));
        for (int c = 0; c < 6; ++c)
            QCOMPARE(std::lround(block[c][0] / step), 100L * (c + 1));
    }

    void negativeChannelCountGivesNoChannels()
    {
        // A negative count clamps to zero channels. A whole frame then yields only empty blocks,
        // which feed() leaves out.
        OrvexDataGrabber grabber(-3, OrvexDataGrabber::FrameDefault);
        QCOMPARE(grabber.channelCount(), 0);
        QVERIFY(feed(grabber, numberedFrame(0)).isEmpty());
    }

    void copiesKeepTheirOwnState()
    {
        OrvexDataGrabber grabber(8, OrvexDataGrabber::FrameDefault);
        feed(grabber, counters({0, 1, 2}));
        // The copy is taken with packets 0 to 2 queued. The copy completes the frame while the
        // original still holds its three, so the queue is not shared.
        OrvexDataGrabber copy = grabber;
        QCOMPARE(copy.addData(packetWithCounter(3)).size(), 8);
        QCOMPARE(grabber.queuedPackets(), 3);
    }
};

QTEST_GUILESS_MAIN(TestOrvexDataGrabber)
#include "tst_orvexdatagrabber.moc"
