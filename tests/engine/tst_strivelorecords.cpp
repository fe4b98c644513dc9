/*
 * Checks the byte records that start acquisition on 16-channel belts, 21-channel belts and EMG
 * sensors, the rate normalisation behind them, and the fixed stop, LED and blink messages. Each
 * record row builds its bytes through a settings factory and toBytes. records compares them as
 * spaced hex text so that failures show the differing bytes.
 */
#include "engine/devices/strivelorecords.h"

#include <QTest>

class TestStriveloRecords : public QObject
{
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void rates_data();
    void rates();
    void commandMessages();
    void blinkSchedule();
};

void TestStriveloRecords::records_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    // 300 Hz is not supported, so the record equals the one a 250 Hz request would build.
    QTest::newRow("16 channels at 300 Hz (becomes 250)")
        << StriveloSettings::forAcquisition(300, false).toBytes()
        << QByteArray::fromHex("01 00 00 01 00 FF FF 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("one-channel belt at 1000 Hz")
        << StriveloSettings::forAcquisition(1000, true).toBytes()
        << QByteArray::fromHex("01 00 00 03 00 03 00 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("16 channels at 125 Hz")
        << StriveloSettings::forAcquisition(125, false).toBytes()
        << QByteArray::fromHex("01 00 00 00 00 FF FF 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("impedance measurement")
        << StriveloSettings::forImpedance().toBytes()
        << QByteArray::fromHex("01 01 00 01 00 FF FF 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("21 channels at 500 Hz")
        << StriveloSettings21::forAcquisition(500).toBytes()
        << QByteArray::fromHex("01 00 00 02 00 FF FF FF FF 00 02 00 00 00 02");
    // Unsupported rates on the 21-channel belt also fall back to 250 Hz.
    QTest::newRow("21 channels at 7 Hz (becomes 250)")
        << StriveloSettings21::forAcquisition(7).toBytes()
        << QByteArray::fromHex("01 00 00 01 00 FF FF FF FF 00 02 00 00 00 02");
    QTest::newRow("EMG sensor at 1000 Hz") << TendrixSettings::forAcquisition(1000).toBytes()
                                           << QByteArray::fromHex("01 00 0A 00 1D 00 00 02 00");
    // A request of exactly 2000 Hz changes the sensor record, although the rate table below maps
    // 2000 to 250.
    QTest::newRow("EMG sensor high-rate mode only at exactly 2000 Hz")
        << TendrixSettings::forAcquisition(2000).toBytes()
        << QByteArray::fromHex("01 01 0A 00 1D 00 00 02 00");
}

void TestStriveloRecords::records()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(message.toHex(' '), expected.toHex(' '));
}

void TestStriveloRecords::rates_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("normalized");
    QTest::addColumn<int>("code");

    // Supported rates keep their value and map to codes 0 to 3 in rising order; every other value,
    // including 0 and negatives, normalises to 250 with code 1.
    QTest::newRow("125") << 125 << 125 << 0;
    QTest::newRow("250") << 250 << 250 << 1;
    QTest::newRow("500") << 500 << 500 << 2;
    QTest::newRow("1000") << 1000 << 1000 << 3;
    QTest::newRow("300 -> 250") << 300 << 250 << 1;
    QTest::newRow("0 -> 250") << 0 << 250 << 1;
    QTest::newRow("negative -> 250") << -1000 << 250 << 1;
    QTest::newRow("2000 -> 250") << 2000 << 250 << 1;
}

void TestStriveloRecords::rates()
{
    QFETCH(int, rate);
    QFETCH(int, normalized);
    QFETCH(int, code);
    QCOMPARE(StriveloRates::normalizedRate(rate), normalized);
    QCOMPARE(int(StriveloRates::rateCode(rate)), code);
}

void TestStriveloRecords::commandMessages()
{
    QCOMPARE(StriveloMessages::stopMessage(), QByteArray::fromHex("02"));
    // ledBytes puts a zero byte before its three arguments, kept in the order given.
    QCOMPARE(StriveloMessages::ledBytes(0, 255, 0), QByteArray::fromHex("00 00 FF 00"));
    QCOMPARE(StriveloMessages::ledBytes(1, 2, 3), QByteArray::fromHex("00 01 02 03"));
}

void TestStriveloRecords::blinkSchedule()
{
    const QByteArray on = QByteArray::fromHex("00 00 FF 00");
    const QByteArray off = QByteArray::fromHex("00 00 00 00");
    // blinkSchedule gives twelve steps 500 ms apart: the on message and the all-zero message
    // alternate over the first eleven, and the last step at 5500 ms sets only the final byte.
    const QList<StriveloMessages::LedStep> steps = StriveloMessages::blinkSchedule();
    QList<int> times;
    QList<QByteArray> messages;
    for (const StriveloMessages::LedStep &step : steps) {
        times.append(step.atMs);
        messages.append(step.message);
    }
    QCOMPARE(
        times, (QList<int> {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500}));
    QCOMPARE(messages,
        (QList<QByteArray> {
            on, off, on, off, on, off, on, off, on, off, on, QByteArray::fromHex("00 00 00 FF")}));
}

QTEST_APPLESS_MAIN(TestStriveloRecords)
#include "tst_strivelorecords.moc"
