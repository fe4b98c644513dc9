/*
 * Tests for StriveloDecoder, built from hand-made byte frames. A notification starts with one
 * absolute 24-bit sample per channel, followed by up to three sets of a code word and per-channel
 * fields. receiveData turns a notification into per-channel sample lists, scaled by
 * MicrovoltsPerCount and with a reference channel subtracted. Missing bytes read as zero, so a cut
 * notification still yields a full, finite block. Further cases cover the EMG sensor packet form,
 * the 3-byte reader, calibration records, which change the decoder's channelGains and
 * channelOffsets for later notifications, and impedance conversion.
 */
#include "engine/devices/strivelodecoder.h"
#include "striveloframes.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace StriveloFrames;

class TestStriveloDecoder : public QObject
{
    Q_OBJECT

private slots:
    void sixteenChannelsWithZeroCodeWords();
    void deltaCodes_data();
    void deltaCodes();
    void truncatedNotifications_data();
    void truncatedNotifications();
    void referenceRemoval();
    void twentyOneChannels();
    void oneChannelBelt();
    void emgSensorPackets();
    void read3BytesToInt_data();
    void read3BytesToInt();
    void calibration_data();
    void calibration();
    void brokenCalibrationKeepsGainsFinite_data();
    void brokenCalibrationKeepsGainsFinite();
    void impedance_data();
    void impedance();
};

namespace {

// Shortened name for the counts-to-microvolts factor, so the expected values read as counts times
// K.
constexpr double K = StriveloDecoder::MicrovoltsPerCount;

// Set 0 of a 16-channel notification: channel c holds base + step * c.
QByteArray absoluteSet(int channels, int base, int step)
{
    QByteArray bytes;
    for (int c = 0; c < channels; ++c)
        bytes += be24(base + step * c);
    return bytes;
}

// A further set with all codes 0: the code word and one delta per channel.
QByteArray deltaSet(int channels, int delta)
{
    QByteArray bytes = le<quint32>(0);
    for (int c = 0; c < channels; ++c)
        bytes += int8(delta);
    return bytes;
}

// Lays out a calibration record: the reference float at bytes 4 to 7, and one qint16 offset per
// channel from byte 8. The 24-bit readings follow straight after the offsets, at 8 + 2 × 16 = 40
// for 16 channels or 8 + 2 × 21 = 50 for 21 channels. The rest of the block stays zero.
QByteArray calibrationRecord(
    int channels, float reference, const QList<qint16> &offsets, const QList<qint32> &readings)
{
    QByteArray record(StriveloDecoder::CalibrationBlockSize, 0);
    const QByteArray ref = le<float>(reference);
    record.replace(4, 4, ref);
    const int readingsAt = channels == 21 ? 50 : 40;
    for (int c = 0; c < offsets.size(); ++c)
        record.replace(8 + 2 * c, 2, le<qint16>(offsets.at(c)));
    for (int c = 0; c < readings.size(); ++c)
        record.replace(readingsAt + 3 * c, 3, be24(readings.at(c)));
    return record;
}

// Checks the block's size against channels and samples and requires every value to be finite,
// since NaN or infinity would spread through later filtering.
void verifyShape(const QList<QList<float>> &block, int channels, int samples)
{
    QCOMPARE(block.size(), channels);
    for (const QList<float> &channel : block) {
        QCOMPARE(channel.size(), samples);
        for (float value : channel)
            QVERIFY(std::isfinite(value));
    }
}

} // namespace

void TestStriveloDecoder::sixteenChannelsWithZeroCodeWords()
{
    // 48 bytes of absolute samples, then three sets of a 4-byte code word and 16 deltas.
    QByteArray value = absoluteSet(16, 100, 10);
    value += deltaSet(16, 1) + deltaSet(16, -2) + deltaSet(16, 5);
    // 48 absolute bytes plus 3 × (4 + 16) bytes of sets make 108.
    QCOMPARE(value.size(), 108);

    const QList<QList<float>> block = StriveloDecoder(16).receiveData(value);
    verifyShape(block, 16, 4);
    // Aux (reference) runs 250, 251, 249, 254; channel c runs 100 + 10c with the same deltas, so
    // after reference removal it is constant.
    const QList<int> aux {250, 251, 249, 254};
    for (int i = 0; i < 4; ++i) {
        // Channel 15 is the reference and is not subtracted from itself. Every other channel is
        // 100 + 10c − 250 = 10c − 150 at each sample.
        QCOMPARE(block[15][i], float(aux[i] * K));
        for (int c = 0; c < 15; ++c)
            QCOMPARE(block[c][i], float((10 * c - 150) * K));
    }
}

void TestStriveloDecoder::deltaCodes_data()
{
    QTest::addColumn<quint32>("codeWord");
    QTest::addColumn<QByteArray>("channel0Field");
    QTest::addColumn<int>("channel0Raw");

    // Each channel has a 2-bit code in the code word, with channel 0 in bits 0 to 1. The delta is
    // added to the earlier value: 100 − 3 = 97, and in the next row 100 − 300 = −200.
    QTest::newRow("code 0: one-byte delta") << 0u << int8(-3) << 97;
    QTest::newRow("code 1: two-byte little-endian delta") << 1u << le<qint16>(-300) << -200;
    QTest::newRow("code 2: absolute 3-byte value") << 2u << be24(0x800001) << -8388607;
    // Channel 0 expects 0 here, while its set-0 value was 100.
    QTest::newRow("code 3: no sample, four bytes skipped")
        << 3u << QByteArray::fromHex("DEADBEEF") << 0;
    // 4u sets bits 2 to 3, giving channel 1 code 1 and channel 0 code 0, so channel 0 reads 100 +
    // 7 = 107.
    QTest::newRow("code 1 on channel 1 only leaves channel 0 a one-byte delta")
        << 4u << int8(7) << 107;
}

void TestStriveloDecoder::deltaCodes()
{
    QFETCH(quint32, codeWord);
    QFETCH(QByteArray, channel0Field);
    QFETCH(int, channel0Raw);

    // Set 0: channel 0 = 100, channel 1 = 200, the rest (Aux included) 0.
    QByteArray value = be24(100) + be24(200) + absoluteSet(14, 0, 0);
    value += le<quint32>(codeWord) + channel0Field;
    // Channel 1 follows right after channel 0's field: +5 as one byte, or 5 as two bytes.
    value += ((codeWord >> 2) & 3u) == 1 ? le<qint16>(5) : int8(5);
    value += QByteArray(14, 0);
    // Sets 2 and 3 are missing: their code words read as 0 and their deltas as 0.

    const QList<QList<float>> block = StriveloDecoder(16).receiveData(value);
    verifyShape(block, 16, 4);
    QCOMPARE(block[0][1], float(channel0Raw * K));
    QCOMPARE(block[1][1], float(205 * K));
    // Sets 2 and 3 add nothing, so sample 3 repeats sample 1.
    QCOMPARE(block[0][3], block[0][1]);
}

void TestStriveloDecoder::truncatedNotifications_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<float>("auxFirst");
    QTest::addColumn<float>("auxLast");

    // Full notification: Aux starts at 250 and gains 1 per set.
    QTest::newRow("empty") << 0 << 0.0f << 0.0f;
    QTest::newRow("one byte") << 1 << 0.0f << 0.0f;
    // Aux's absolute sample takes bytes 45 to 47, so 47 bytes leave it, and every channel, at
    // zero.
    QTest::newRow("Aux's absolute sample cut") << 47 << 0.0f << 0.0f;
    QTest::newRow("first set only") << 48 << float(250 * K) << float(250 * K);
    // With the code word cut, set 1 adds nothing: Aux stays at 250 through the last sample.
    QTest::newRow("code word cut in the middle") << 50 << float(250 * K) << float(250 * K);
    // Only Aux's final delta is lost: 250, 251, 252, then 252 again instead of 253.
    QTest::newRow("last delta missing") << 107 << float(250 * K) << float(252 * K);
    QTest::newRow("complete") << 108 << float(250 * K) << float(253 * K);
}

void TestStriveloDecoder::truncatedNotifications()
{
    QFETCH(int, length);
    QFETCH(float, auxFirst);
    QFETCH(float, auxLast);

    const QByteArray full
        = absoluteSet(16, 100, 10) + deltaSet(16, 1) + deltaSet(16, 1) + deltaSet(16, 1);
    const QList<QList<float>> block = StriveloDecoder(16).receiveData(full.left(length));
    verifyShape(block, 16, 4);
    QCOMPARE(block[15].first(), auxFirst);
    QCOMPARE(block[15].last(), auxLast);
}

void TestStriveloDecoder::referenceRemoval()
{
    QByteArray value = be24(1000) + absoluteSet(14, 0, 0) + be24(200);
    const QList<QList<float>> block = StriveloDecoder(16).receiveData(value);
    verifyShape(block, 16, 4);
    QCOMPARE(block[0][0], float(800 * K));
    // 800 counts is about 19.366 µV, which pins K near 0.0242 µV per count.
    QVERIFY(std::fabs(block[0][0] - 19.366f) < 0.001f);
    QCOMPARE(block[15][0], float(200 * K));
    QVERIFY(std::fabs(block[15][0] - 4.842f) < 0.001f);
    QCOMPARE(block[1][0], float(-200 * K));
}

void TestStriveloDecoder::twentyOneChannels()
{
    // Set 0: channel c = 10c, so A1 (index 16) is 160. Set 1: an 8-byte code word giving Pz
    // (index 20, bits 40-41) code 2 and every other channel code 0.
    QByteArray value = absoluteSet(21, 0, 10);
    // The 8-byte code word puts code 2 at bits 40 to 41 for channel 20. Channels 0 to 19 then take
    // one-byte deltas of 1, and channel 20 takes a 3-byte absolute value of −1000.
    value += le<quint64>(quint64(2) << 40) + QByteArray(20, char(1)) + be24(-1000);
    const QList<QList<float>> block = StriveloDecoder(21).receiveData(value);
    verifyShape(block, 21, 3);
    // With 21 channels the reference is index 16. It keeps its own value, 160 and then 161, and is
    // subtracted from the others: channel 0 gives 0 − 160.
    QCOMPARE(block[16][0], float(160 * K));
    QCOMPARE(block[16][1], float(161 * K));
    QCOMPARE(block[0][0], float(-160 * K));
    // Channel 17 goes 170 + 1 = 171, minus the reference's 161.
    QCOMPARE(block[17][1], float((171 - 161) * K));
    QCOMPARE(block[20][1], float((-1000 - 161) * K));
    // Set 2 is missing: everything repeats set 1.
    QCOMPARE(block[20][2], block[20][1]);
}

void TestStriveloDecoder::oneChannelBelt()
{
    // Decoded as two channels; the result is the first minus the second.
    QByteArray value = be24(1000) + be24(200) + le<quint32>(0) + int8(10) + int8(-10);
    const QList<QList<float>> block = StriveloDecoder(1).receiveData(value);
    verifyShape(block, 1, 4);
    QCOMPARE(block[0][0], float(800 * K));
    QCOMPARE(block[0][1], float(820 * K));
    QCOMPARE(block[0][3], float(820 * K));
}

void TestStriveloDecoder::emgSensorPackets()
{
    const StriveloDecoder sensor(1, TypeTendrix);
    // A 2-byte field, a 4-byte field, then 32 bytes of 2. The expected last sample, 64, equals 32
    // × 2.
    QByteArray packet = le<quint16>(7) + le<quint32>(0) + QByteArray(32, char(2));
    const QList<QList<float>> block = sensor.receiveData(packet);
    verifyShape(block, 1, 32);
    QCOMPARE(block[0][31], float(64 * 0.011447318226901655));
    // 30 bytes are too few for the 38-byte packet, so the result is one channel with no samples.
    verifyShape(sensor.receiveData(packet.left(30)), 1, 0);
}

void TestStriveloDecoder::read3BytesToInt_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("expected");

    QTest::newRow("positive") << QByteArray::fromHex("01 02 03") << 0 << 0x010203;
    QTest::newRow("negative from the top bit") << QByteArray::fromHex("FF FF FE") << 0 << -2;
    // The top bit of the first byte is the sign, so 80 00 00 is the most negative 24-bit value.
    QTest::newRow("most negative") << QByteArray::fromHex("80 00 00") << 0 << -8388608;
    QTest::newRow("at an offset") << QByteArray::fromHex("AA 00 00 2A") << 1 << 42;
    // Any read that would leave the array, from a start too late or below zero, returns 0.
    QTest::newRow("one byte short") << QByteArray::fromHex("01 02 03") << 1 << 0;
    QTest::newRow("negative position") << QByteArray::fromHex("01 02 03") << -1 << 0;
}

void TestStriveloDecoder::read3BytesToInt()
{
    QFETCH(QByteArray, value);
    QFETCH(int, position);
    QFETCH(int, expected);
    QCOMPARE(StriveloDecoder::read3BytesToInt(value, position), expected);
}

void TestStriveloDecoder::calibration_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("calibrated"); // N: channels the record covers

    QTest::newRow("16 channels") << 16 << 16;
    QTest::newRow("21 channels") << 21 << 21;
    QTest::newRow("one-channel belt reads the 16-channel layout") << 1 << 16;
}

void TestStriveloDecoder::calibration()
{
    QFETCH(int, channels);
    QFETCH(int, calibrated);

    QList<qint16> offsets;
    QList<qint32> readings;
    for (int c = 0; c < calibrated; ++c) {
        offsets.append(qint16(c - 3));
        readings.append(1000000 + 1000 * c);
    }
    const float reference = 0.15f;
    StriveloDecoder decoder(channels);
    // The covered channels count is N, so for the belt the record holds 16 offsets and readings.
    QVERIFY(decoder.applyCalibration(calibrationRecord(calibrated, reference, offsets, readings)));
    QCOMPARE(decoder.calibrationReference, double(reference));
    for (int c = 0; c < StriveloDecoder::MaxChannels; ++c) {
        if (c >= calibrated) {
            QCOMPARE(decoder.channelGains[c], 1.0);
            QCOMPARE(decoder.channelOffsets[c], 0.0);
            continue;
        }
        // Each stored offset is four times the raw qint16. The gain is reference /
        // 1.7881394498431353e-08 / (reading − offset). For c = 0 that is 0.15 / 1.788e-8 /
        // (1000000 + 12).
        const double offset = 4.0 * (c - 3);
        QCOMPARE(decoder.channelOffsets[c], offset);
        QCOMPARE(decoder.channelGains[c],
            double(reference) / 1.7881394498431353e-08 / (1000000 + 1000 * c - offset));
    }

    // The factors apply to the next notification: channel 0 raw 5000, reference raw 0.
    const int reference16 = channels == 21 ? 16 : (channels == 1 ? 1 : 15);
    // The belt decodes two channels, so two absolute samples are sent, and the second one (index
    // 1) is its reference.
    QByteArray value;
    for (int c = 0; c < (channels == 1 ? 2 : channels); ++c)
        value += be24(c == 0 ? 5000 : 0);
    const QList<QList<float>> block = decoder.receiveData(value);
    const double channel0 = (5000 - decoder.channelOffsets[0]) * K * decoder.channelGains[0];
    const double ref
        = (0 - decoder.channelOffsets[reference16]) * K * decoder.channelGains[reference16];
    QCOMPARE(block[0][0], float(channel0 - ref));
}

void TestStriveloDecoder::brokenCalibrationKeepsGainsFinite_data()
{
    // A record of zeros (or one cut short and padded with zeros) used to give every channel the
    // gain 0 / 0 = NaN, and a reading equal to its offset a division by zero: one such gain
    // turned every later sample of the channel, and every filter state it reached, into NaN.
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("keptChannel"); // -1: all channels keep their factors

    const QList<qint16> offsets(16, 10);
    const QList<qint32> readings(16, 500000);
    const QByteArray good = calibrationRecord(16, 0.15f, offsets, readings);

    QTest::newRow("all zero") << QByteArray(256, 0) << false << -1;
    QTest::newRow("empty") << QByteArray() << false << -1;
    QTest::newRow("20 bytes") << good.left(20) << false << -1;
    // The last of the 16 readings takes bytes 85 to 87, so 87 bytes end one byte short.
    QTest::newRow("one byte short of the last reading") << good.left(87) << false << -1;
    QTest::newRow("reference NaN") << calibrationRecord(16, std::numeric_limits<float>::quiet_NaN(),
        offsets, readings) << false << -1;
    QTest::newRow("reference infinite")
        << calibrationRecord(16, std::numeric_limits<float>::infinity(), offsets, readings) << false
        << -1;
    QList<qint32> equal = readings;
    // Reading 40 minus offset 4 × 10 leaves a zero divisor, so channel 3 alone keeps gain 1 and
    // offset 0 while the record is still accepted.
    equal[3] = 40; // 4 * offset 10
    QTest::newRow("reading equal to its offset")
        << calibrationRecord(16, 0.15f, offsets, equal) << true << 3;
    QList<qint32> close = readings;
    // A divisor of 41 − 40 = 1 with reference 1e25 gives a gain of about 5.6e32, too large for
    // float samples, so channel 5 keeps its defaults.
    close[5] = 41;
    QTest::newRow("gain beyond the float range of the samples")
        << calibrationRecord(16, 1.0e25f, offsets, close) << true << 5;
}

void TestStriveloDecoder::brokenCalibrationKeepsGainsFinite()
{
    QFETCH(QByteArray, record);
    QFETCH(bool, accepted);
    QFETCH(int, keptChannel);

    StriveloDecoder decoder(16);
    QCOMPARE(decoder.applyCalibration(record), accepted);
    for (int c = 0; c < StriveloDecoder::MaxChannels; ++c) {
        QVERIFY(std::isfinite(decoder.channelGains[c]));
        QVERIFY(decoder.channelGains[c] != 0.0);
        QVERIFY(std::isfinite(decoder.channelOffsets[c]));
        // Channels from 16 up to MaxChannels lie outside a 16-channel record and always keep the
        // defaults.
        if (!accepted || c == keptChannel || c >= 16) {
            QCOMPARE(decoder.channelGains[c], 1.0);
            QCOMPARE(decoder.channelOffsets[c], 0.0);
        }
    }
    QVERIFY(std::isfinite(decoder.calibrationReference));

    // The absolute samples start at the most negative 24-bit value and climb by 1000000 per
    // channel, reaching 6611392 at channel 15. The deltas are the largest positive one-byte value,
    // so decoding must stay finite at both ends of the range.
    const QByteArray value = absoluteSet(16, -8388608, 1000000) + deltaSet(16, 127);
    verifyShape(decoder.receiveData(value), 16, 4);
}

void TestStriveloDecoder::impedance_data()
{
    QTest::addColumn<quint32>("reading");
    QTest::addColumn<double>("expected");

    QTest::newRow("0") << 0u << -23703.325309687512;
    QTest::newRow("1000000") << 1000000u << 1000000 * 0.020457980851329924 - 23703.325309687512;
    QTest::newRow("4294966999, the last valid reading")
        << 4294966999u << 4294966999.0 * 0.020457980851329924 - 23703.325309687512;
    // From 4294967000 up, the conversion returns −1 instead of the linear value.
    QTest::newRow("4294967000, no contact") << 4294967000u << -1.0;
    QTest::newRow("FFFFFFFF") << 0xFFFFFFFFu << -1.0;
}

void TestStriveloDecoder::impedance()
{
    QFETCH(quint32, reading);
    QFETCH(double, expected);

    // The reading sits in the last of the 16 slots; the others hold 1000000.
    QByteArray record;
    for (int c = 0; c < 15; ++c)
        record += le<quint32>(1000000);
    record += le<quint32>(reading);
    const QList<double> values = StriveloDecoder::convertImpedance(record);
    QCOMPARE(values.size(), 16);
    QCOMPARE(values.last(), expected);
    QCOMPARE(values.first(), 1000000 * 0.020457980851329924 - 23703.325309687512);

    // The record must be exactly 64 bytes, 16 four-byte slots: one byte fewer or one byte more
    // gives an empty list.
    QVERIFY(StriveloDecoder::convertImpedance(record.left(63)).isEmpty());
    QVERIFY(StriveloDecoder::convertImpedance(record + '\0').isEmpty());
}

QTEST_APPLESS_MAIN(TestStriveloDecoder)
#include "tst_strivelodecoder.moc"
