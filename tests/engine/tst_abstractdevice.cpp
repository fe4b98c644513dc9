/*
 * Tests AbstractDevice's shared logic through FakeDevice, which answers every virtual member
 * trivially and exposes the protected connection setters and name fields. Tests cover sample
 * emission and counting, the connection state signals, battery level clamping and change
 * detection, the data rate taken from the sample counter on a manual clock, accelerometer blocks,
 * and delivery of dataReady across a queued connection.
 */
#include "engine/devices/abstractdevice.h"
#include "engine/devices/manualdeviceclock.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The smallest device: everything the interface leaves open answers trivially.
class FakeDevice : public AbstractDevice
{
public:
    using AbstractDevice::AbstractDevice;
    using AbstractDevice::setConnected;
    using AbstractDevice::setConnectedState;

    void open() override { }
    void close() override { }
    bool start(int) override { return true; }
    bool stop() override { return true; }
    bool hasBattery() override { return false; }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Fake"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

    // Writes the protected fields directly. initialState shows that privateName falls back to name
    // when the private name is empty.
    void setNames(const QString &name, const QString &privateName)
    {
        m_name = name;
        m_privateName = privateName;
    }
};

} // namespace

using Block = QList<QList<float>>;

class TestAbstractDevice : public QObject
{
    Q_OBJECT

private slots:
    void initialState();
    void emitSample_data();
    void emitSample();
    void connectionStates_data();
    void connectionStates();
    void batteryLevel_data();
    void batteryLevel();
    void dataRateFollowsCounter();
    void accelerometerBlocks();
    void dataReadyCrossesQueuedConnection();
};

// Defaults before any data: not connected, battery -1, no channels, rate 0, empty name, no
// accelerometer.
void TestAbstractDevice::initialState()
{
    FakeDevice device;
    QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
    QCOMPARE(device.batteryLevel(), -1);
    QCOMPARE(device.channelCount(), 0);
    QCOMPARE(device.samplingRate(), 0.0f);
    QVERIFY(device.name().isEmpty());
    QVERIFY(!device.hasAccelerometer());

    device.setNames(QStringLiteral("Headset"), QString());
    QCOMPARE(device.privateName(), QStringLiteral("Headset"));
    device.setNames(QStringLiteral("Headset"), QStringLiteral("OV-8(123)"));
    QCOMPARE(device.privateName(), QStringLiteral("OV-8(123)"));

    device.setReceiverId(QStringLiteral("node 1"));
    QCOMPARE(device.receiverId(), QStringLiteral("node 1"));
    // ConnectionState is visible to the meta-object system, where value 2 has the key
    // AWAITING_CONNECTION.
    QCOMPARE(QMetaEnum::fromType<AbstractDevice::ConnectionState>().valueToKey(2),
        "AWAITING_CONNECTION");
}

// The counter counts the first channel's samples, not the whole block: three channels of five add
// 5, not 15. A block whose first channel is empty is still emitted and connects the device, but
// counts 0. A block with no channels does nothing.
void TestAbstractDevice::emitSample_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<int>("dataReadyCount");
    QTest::addColumn<qint64>("counted");
    QTest::addColumn<bool>("becomesConnected");

    QTest::newRow("no channel: nothing at all") << Block {} << 0 << qint64(0) << false;
    QTest::newRow("empty first channel: emitted, not counted")
        << Block {{}, {}} << 1 << qint64(0) << true;
    QTest::newRow("three channels of five samples")
        << Block {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}} << 1 << qint64(5) << true;
}

void TestAbstractDevice::emitSample()
{
    QFETCH(Block, block);
    QFETCH(int, dataReadyCount);
    QFETCH(qint64, counted);
    QFETCH(bool, becomesConnected);

    FakeDevice device;
    QSignalSpy data(&device, &AbstractDevice::dataReady);
    QSignalSpy connected(&device, &AbstractDevice::connected);
    QSignalSpy changed(&device, &AbstractDevice::connectionStateChanged);

    device.emitSample(block);
    QCOMPARE(data.count(), dataReadyCount);
    if (dataReadyCount)
        QCOMPARE(data.first().first().value<Block>(), block);
    QCOMPARE(device.counter()->total(), counted);
    QCOMPARE(device.connectionState(),
        becomesConnected ? AbstractDevice::CONNECTED : AbstractDevice::NOT_CONNECTED);
    QCOMPARE(connected.count(), becomesConnected ? 1 : 0);
    QCOMPARE(changed.count(), becomesConnected ? 1 : 0);

    // Later blocks do not announce the connection again.
    device.emitSample(block);
    QCOMPARE(connected.count(), becomesConnected ? 1 : 0);
}

using States = QList<AbstractDevice::ConnectionState>;

// connectionStateChanged fires only when the state differs, followed by connected on entering
// CONNECTED and disconnected on entering NOT_CONNECTED. In the last row the first NOT_CONNECTED
// equals the initial state and the repeated AWAITING_CONNECTION is ignored.
void TestAbstractDevice::connectionStates_data()
{
    QTest::addColumn<States>("states");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("awaiting emits only the change")
        << States {AbstractDevice::AWAITING_CONNECTION} << QStringList {"changed"};
    QTest::newRow("connect then lose")
        << States {AbstractDevice::CONNECTED, AbstractDevice::NOT_CONNECTED}
        << QStringList {"changed", "connected", "changed", "disconnected"};
    QTest::newRow("unchanged state is silent") << States {AbstractDevice::NOT_CONNECTED,
        AbstractDevice::AWAITING_CONNECTION, AbstractDevice::AWAITING_CONNECTION}
                                               << QStringList {"changed"};
}

void TestAbstractDevice::connectionStates()
{
    QFETCH(States, states);
    QFETCH(QStringList, expected);

    FakeDevice device;
    QStringList log;
    connect(&device, &AbstractDevice::connectionStateChanged, this,
        [&] { log.append(QStringLiteral("changed")); });
    connect(&device, &AbstractDevice::connected, this,
        [&] { log.append(QStringLiteral("connected")); });
    connect(&device, &AbstractDevice::disconnected, this,
        [&] { log.append(QStringLiteral("disconnected")); });
    for (AbstractDevice::ConnectionState state : states)
        device.setConnectedState(state);
    QCOMPARE(log, expected);
    QCOMPARE(device.connectionState(), states.last());

    // From any of the rows' final states, setConnected(false) then true ends with connected as the
    // last signal.
    log.clear();
    device.setConnected(false);
    device.setConnected(true);
    QCOMPARE(log.last(), QStringLiteral("connected"));
}

// Values above 100 are stored as 100 before comparing, so 150 then 100 is one change. -1 equals
// the initial level and stays silent. Nothing clamps from below, so -7 is stored and emitted.
void TestAbstractDevice::batteryLevel_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QList<int>>("emitted");
    QTest::addColumn<int>("stored");

    QTest::newRow("above 100 becomes 100") << QList<int> {150} << QList<int> {100} << 100;
    QTest::newRow("same level twice emits once") << QList<int> {80, 80} << QList<int> {80} << 80;
    QTest::newRow("150 then 100 is no change") << QList<int> {150, 100} << QList<int> {100} << 100;
    QTest::newRow("-1 stays silent at start") << QList<int> {-1} << QList<int> {} << -1;
    QTest::newRow("no lower bound") << QList<int> {-7} << QList<int> {-7} << -7;
}

void TestAbstractDevice::batteryLevel()
{
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, emitted);
    QFETCH(int, stored);

    FakeDevice device;
    QSignalSpy spy(&device, &AbstractDevice::batteryLevelUpdated);
    for (int value : values)
        device.setBatteryLevel(value);
    QList<int> seen;
    for (const QList<QVariant> &arguments : spy)
        seen.append(arguments.first().toInt());
    QCOMPARE(seen, emitted);
    QCOMPARE(device.batteryLevel(), stored);
}

void TestAbstractDevice::dataRateFollowsCounter()
{
    auto clock = std::make_shared<ManualDeviceClock>();
    FakeDevice device;
    device.setClock(clock);
    // Blocks at 0, 100, 200 and 300 ms, then the clock reaches 400 ms: 100 samples over 0.4 s
    // gives 250 per second. lastTime stays at the last block's time, 100 ms before now.
    for (int i = 0; i < 4; ++i) {
        device.emitSample({QList<float>(25, 1.0f)});
        clock->advance(100);
    }
    // 100 samples over the 400 ms since the oldest block.
    QCOMPARE(device.dataRate(), 250.0f);
    QCOMPARE(device.counter()->lastTime(), clock->epochMs() - 100);
}

// An empty accelerometer block is dropped. A non-empty one is emitted but adds nothing to the
// sample counter and does not connect the device.
void TestAbstractDevice::accelerometerBlocks()
{
    FakeDevice device;
    QSignalSpy spy(&device, &AbstractDevice::accelerometerDataReady);
    device.emitAccelerometerSample({});
    QCOMPARE(spy.count(), 0);
    device.emitAccelerometerSample({{0.1f}, {0.2f}, {9.8f}});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(device.counter()->total(), 0);
    QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
}

// With a queued connection the slot sees nothing until the event loop runs, and Block must pass
// through the copy that a queued connection makes of its arguments.
void TestAbstractDevice::dataReadyCrossesQueuedConnection()
{
    FakeDevice device;
    Block received;
    connect(
        &device, &AbstractDevice::dataReady, this, [&](const Block &block) { received = block; },
        Qt::QueuedConnection);
    device.emitSample({{1.0f, 2.0f}, {3.0f, 4.0f}});
    QVERIFY(received.isEmpty());
    QTRY_COMPARE(received, (Block {{1.0f, 2.0f}, {3.0f, 4.0f}}));
}

QTEST_GUILESS_MAIN(TestAbstractDevice)
#include "tst_abstractdevice.moc"
