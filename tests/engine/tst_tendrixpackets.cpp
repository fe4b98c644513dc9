/*
 * Checks how TendrixPackets decodes EMG packets and three-axis motion packets into float samples,
 * and how both parsers report the packet counter. Packets are built byte by byte with helpers from
 * striveloframes.h. Expected values are written as raw counts and scaled by the parser's own
 * per-count factors.
 */
#include "engine/devices/tendrixpackets.h"
#include "striveloframes.h"

#include <QTest>

using namespace StriveloFrames;

class TestTendrixPackets : public QObject
{
    Q_OBJECT

private slots:
    void emg_data();
    void emg();
    void emgCounter();
    void motion_data();
    void motion();
};

namespace {
// Scaling expectations by the parser's own factors means only the decoding of counts is under
// test, not the factors themselves.
constexpr double E = TendrixPackets::EmgMicrovoltsPerCount;
constexpr double M = TendrixPackets::MotionPerCount;
using Samples = QList<double>; // raw counts, scaled by the test
} // namespace

void TestTendrixPackets::emg_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<Samples>("expected"); // empty: no samples at all

    const QByteArray counter = le<quint16>(513);

    // A zero mask marks all 32 samples as one-byte deltas, the first added to 0: 5, 2, 7, 4 and so
    // on.
    QByteArray deltas = counter + le<quint32>(0);
    Samples accumulated;
    for (int i = 0; i < 32; ++i) {
        deltas += int8(i % 2 ? -3 : 5);
        accumulated.append((accumulated.isEmpty() ? 0 : accumulated.last()) + (i % 2 ? -3 : 5));
    }
    QTest::newRow("all deltas, the first from 0") << deltas << accumulated;

    // A mask with every bit set makes all 32 samples two-byte absolute values: 2 + 4 + 32 × 2 = 70
    // bytes.
    QByteArray absolute = counter + le<quint32>(0xFFFFFFFFu);
    Samples values;
    for (int i = 0; i < 32; ++i) {
        absolute += le<qint16>(qint16(-1000 * i));
        values.append(-1000 * i);
    }
    QCOMPARE(absolute.size(), 70);
    QTest::newRow("all 32 absolute: 70 bytes") << absolute << values;

    Samples cut = values;
    cut.last() = 0;
    // With one byte missing, the last absolute sample cannot be read whole and comes out as 0
    // rather than being dropped.
    QTest::newRow("all absolute, last one cut") << absolute.left(69) << cut;

    // Mask bits 0 and 2 make samples 0 and 2 absolute; sample 1 is -32768 plus the delta -1, so
    // sums leave the 16-bit range. The 26 deltas of 1 fill samples 3 to 28, and samples 29 to 31,
    // with no bytes left, repeat the last value.
    QByteArray mixed = counter + le<quint32>(0b101u) + le<qint16>(-32768) + int8(-1)
        + le<qint16>(32767) + QByteArray(26, char(1));
    Samples mixedValues {-32768, -32769, 32767};
    for (int i = 3; i < 32; ++i)
        mixedValues.append(mixedValues.last() + (i < 29 ? 1 : 0));
    QTest::newRow("mixed, deltas after an absolute and a short tail") << mixed << mixedValues;

    // Short input still yields one channel, just with no samples.
    QTest::newRow("30 bytes: too short") << deltas.left(30) << Samples {};
    QTest::newRow("empty") << QByteArray() << Samples {};
}

void TestTendrixPackets::emg()
{
    QFETCH(QByteArray, packet);
    QFETCH(Samples, expected);

    const QList<QList<float>> block = TendrixPackets::ParseEMGData(packet, nullptr);
    QCOMPARE(block.size(), 1);
    QCOMPARE(block[0].size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(block[0][i], float(expected[i] * E));
}

void TestTendrixPackets::emgCounter()
{
    unsigned short counter = 0;
    QByteArray packet = le<quint16>(0xBEEF) + QByteArray(40, 0);
    // The counter is written through the pointer only when the packet is long enough to decode;
    // the other tests pass nullptr.
    TendrixPackets::ParseEMGData(packet, &counter);
    QCOMPARE(counter, 0xBEEF);

    counter = 1;
    TendrixPackets::ParseEMGData(packet.left(30), &counter);
    QCOMPARE(counter, 1); // a short packet leaves it alone

    TendrixPackets::ParseEEMG_X_Y_Z_Data(le<quint16>(0x1234) + QByteArray(32, 0), &counter);
    QCOMPARE(counter, 0x1234);
}

void TestTendrixPackets::motion_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QList<Samples>>("expected"); // x, y, z

    QByteArray deltas = le<quint16>(1);
    for (int g = 0; g < 8; ++g)
        deltas += QByteArray(1, char(0xF1)) + int8(1) + int8(-2) + int8(3); // bits 1-3 clear
    QCOMPARE(deltas.size(), 34);
    QTest::newRow("all deltas: 34 bytes")
        << deltas
        << QList<Samples> {{1, 2, 3, 4, 5, 6, 7, 8}, {-2, -4, -6, -8, -10, -12, -14, -16},
               {3, 6, 9, 12, 15, 18, 21, 24}};

    QByteArray mixed = le<quint16>(1);
    for (int g = 0; g < 8; ++g) {
        // x absolute (bit 1), y delta, z absolute (bit 3).
        mixed += QByteArray(1, char(0x0A)) + le<qint16>(qint16(100 * g)) + int8(g)
            + le<qint16>(qint16(-g));
    }
    QTest::newRow("absolute x and z, delta y")
        << mixed
        << QList<Samples> {{0, 100, 200, 300, 400, 500, 600, 700}, {0, 1, 3, 6, 10, 15, 21, 28},
               {0, -1, -2, -3, -4, -5, -6, -7}};

    QByteArray zeroZ = mixed;
    // An absolute z of exactly 0 is not stored as 0 but repeats the previous z, -6.
    zeroZ.replace(zeroZ.size() - 2, 2, le<qint16>(0));
    QTest::newRow("last z exactly 0 repeats the one before")
        << zeroZ
        << QList<Samples> {{0, 100, 200, 300, 400, 500, 600, 700}, {0, 1, 3, 6, 10, 15, 21, 28},
               {0, -1, -2, -3, -4, -5, -6, -6}};

    // Eleven bytes hold the counter, two whole groups and the third group's flag byte; every
    // missing delta reads as 0, so groups 2 to 7 repeat group 1.
    QTest::newRow("11 bytes: groups past the end read zeros")
        << deltas.left(11)
        << QList<Samples> {{1, 2, 2, 2, 2, 2, 2, 2}, {-2, -4, -4, -4, -4, -4, -4, -4},
               {3, 6, 6, 6, 6, 6, 6, 6}};
    // Ten bytes hold two whole groups yet count as too short, so a packet needs at least eleven
    // bytes; the result still has three empty axes.
    QTest::newRow("10 bytes: too short") << deltas.left(10) << QList<Samples> {{}, {}, {}};
}

void TestTendrixPackets::motion()
{
    QFETCH(QByteArray, packet);
    QFETCH(QList<Samples>, expected);

    const QList<QList<float>> block = TendrixPackets::ParseEEMG_X_Y_Z_Data(packet, nullptr);
    // The motion block has three lists, x, y and z, in every row, even when they are empty.
    QCOMPARE(block.size(), 3);
    for (int axis = 0; axis < 3; ++axis) {
        QCOMPARE(block[axis].size(), expected[axis].size());
        for (int i = 0; i < expected[axis].size(); ++i)
            QCOMPARE(block[axis][i], float(expected[axis][i] * M));
    }
}

QTEST_APPLESS_MAIN(TestTendrixPackets)
#include "tst_tendrixpackets.moc"
