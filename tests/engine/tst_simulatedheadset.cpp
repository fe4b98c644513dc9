/*
 * Checks SimulatedHeadset on the headset's data service. Writes to the control characteristic
 * start and stop streaming and set the rate and frame format. sendSamples takes a block of
 * per-channel samples and counts it only while streaming and only if it has a shape the headset
 * carries. sampleBytes encodes one microvolt value into the three bytes a frame holds.
 */
#include "engine/devices/ble/orvexdatagrabber.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/simulatedheadset.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

// Connects and discovers the data service; true once its characteristics are known.
bool connectData(SimulatedHeadset &headset)
{
    // The spy is made before connecting so the asynchronous answer is not missed; the helper
    // returns false after a second without it.
    QSignalSpy ready(&headset, &BleLink::serviceDetailsDiscovered);
    headset.connectToDevice();
    headset.discoverServiceDetails(OrvexDevice::dataServiceUuid());
    return ready.wait(1000);
}

} // namespace

class TestSimulatedHeadset : public QObject
{
    Q_OBJECT

private slots:
    void sampleBytes_data()
    {
        QTest::addColumn<float>("microvolts");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero") << 0.0f << QByteArray::fromHex("000000");
        QTest::newRow("one step") << 0.0477f << QByteArray::fromHex("000001");
        QTest::newRow("minus one step") << -0.0477f << QByteArray::fromHex("ffffff");
        QTest::newRow("largest") << 399999.9375f << QByteArray::fromHex("7fffff");
        // Values beyond the range clamp to the largest or smallest code, while NaN and infinity
        // both encode as zero rather than clamping.
        QTest::newRow("above the range") << 1e9f << QByteArray::fromHex("7fffff");
        QTest::newRow("below the range") << -1e9f << QByteArray::fromHex("800000");
        QTest::newRow("not a number")
            << std::numeric_limits<float>::quiet_NaN() << QByteArray::fromHex("000000");
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity()
                                  << QByteArray::fromHex("000000");
    }

    void sampleBytes()
    {
        QFETCH(float, microvolts);
        QFETCH(QByteArray, bytes);
        QCOMPARE(SimulatedHeadset::sampleBytes(microvolts), bytes);
    }

    void startAndStopCommands()
    {
        SimulatedHeadset headset(QStringLiteral("Orvex-8"));
        QVERIFY(connectData(headset));
        const auto control = [&headset](const QByteArray &command) {
            return headset.writeCharacteristic(OrvexDevice::dataServiceUuid(),
                OrvexDevice::controlCharacteristicUuid(), command,
                BleLink::WriteMode::WithResponse);
        };
        QVERIFY(!headset.isStreaming());
        // Before any start command a block is refused and nothing is counted.
        QCOMPARE(headset.sendSamples({{1.0f}}), 0);
        QVERIFY(control(QByteArray::fromHex("0104")));
        QVERIFY(headset.isStreaming());
        // The rate and frame format follow from the command bytes written just above.
        QCOMPARE(headset.rate(), 500);
        QCOMPARE(headset.frameFormat(), 1);
        // Notifications are still off: the frame is built but nothing leaves.
        QCOMPARE(headset.sendSamples(QList<QList<float>>(8, QList<float>(3, 1.0f))), 3);
        QCOMPARE(headset.nextCounter(), quint8(4));
        QVERIFY(control(QByteArray::fromHex("0000")));
        QVERIFY(!headset.isStreaming());
    }

    void unevenOrUncarriedShapesAreNotSent_data()
    {
        QTest::addColumn<QList<QList<float>>>("block");
        QTest::newRow("three channels") << QList<QList<float>>(3, QList<float>(3, 1.0f));
        QTest::newRow("uneven channels")
            << QList<QList<float>> {QList<float>(3, 1.0f), QList<float>(2, 1.0f)};
        QTest::newRow("no channel") << QList<QList<float>>();
    }

    void unevenOrUncarriedShapesAreNotSent()
    {
        QFETCH(QList<QList<float>>, block);
        SimulatedHeadset headset(QStringLiteral("Orvex-8"));
        QVERIFY(connectData(headset));
        headset.writeCharacteristic(OrvexDevice::dataServiceUuid(),
            OrvexDevice::controlCharacteristicUuid(), QByteArray::fromHex("0101"),
            BleLink::WriteMode::WithResponse);
        // The eight-channel block of the start test is accepted, but these shapes are refused
        // whole: nothing is counted and the frame counter stays at 0.
        QCOMPARE(headset.sendSamples(block), 0);
        QCOMPARE(headset.nextCounter(), quint8(0));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedHeadset)
#include "tst_simulatedheadset.moc"
