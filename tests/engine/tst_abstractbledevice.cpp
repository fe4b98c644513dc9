/*
 * Tests AbstractBleDevice through ProbeDevice, which only records the services the base hands it
 * and counts the inner watch and stop hooks the base calls. Each Rig wires the device to a
 * SimulatedBlePeripheral and a ManualDeviceClock, so a test can advance time and call watchdogTick
 * by hand. Discovery, battery reads and stops reach the device through the event loop, so the
 * tests wait for them with QTRY_ or processEvents before checking.
 */
#include "engine/devices/ble/abstractbledevice.h"
#include "engine/devices/ble/simulatedbleperipheral.h"
#include "engine/devices/manualdeviceclock.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The Rig places these on either side of the battery service, and openWalksServicesInOrder expects
// only these two handed to parseDiscoveredService, in that order: the base reads the battery
// service itself.
const QBluetoothUuid serviceA(QStringLiteral("11111111-0000-1000-8000-00805f9b34fb"));
const QBluetoothUuid serviceB(QStringLiteral("22222222-0000-1000-8000-00805f9b34fb"));

// The smallest Bluetooth LE device: records what the base hands it.
class ProbeDevice : public AbstractBleDevice
{
public:
    using AbstractBleDevice::AbstractBleDevice;

    // The sampling rate is ignored. watchConnection arms the watchdog and restarts the sample
    // counter at the clock's current time, as watchdogDeclaresSilentDeviceLost and
    // watchConnectionRestartsCounter check.
    bool start(int) override
    {
        watchConnection();
        return true;
    }
    bool hasImpedance() override { return false; }
    QString deviceType() override { return QStringLiteral("Probe"); }
    QString deviceVersion() override { return QStringLiteral("1"); }

    // One channel of two samples, so each call adds 2 to the counter's total and marks the device
    // connected on the first block.
    void deliver() { emitSample({{1.0f, 2.0f}}); }
    // One second of the watchdog with data flowing.
    void tickWithData(ManualDeviceClock &clock)
    {
        // The clock moves before the block is emitted, so the block carries the new time and the
        // tick that follows measures no silence.
        clock.advance(1000);
        deliver();
        watchdogTick();
    }

    using AbstractBleDevice::reportLostPackets;

    // Written by the overrides below, so tests can check which hooks the base called, how often
    // and in what order.
    QList<QBluetoothUuid> parsed;
    int innerStops = 0;
    int innerWatches = 0;

protected:
    void parseDiscoveredService(const QBluetoothUuid &service) override { parsed.append(service); }
    void innerWatchConnection() override { ++innerWatches; }
    void innerStop() override { ++innerStops; }
};

// A peripheral offering serviceA, the battery service holding the given level bytes (55 by
// default), then serviceB.
struct Rig
{
    explicit Rig(const QByteArray &battery = QByteArray(1, char(55)))
    {
        // The link's ownership passes to the device, and the raw pointer kept below stays valid
        // only as long as the device lives.
        auto link = std::make_unique<SimulatedBlePeripheral>(QStringLiteral("Probe-1"));
        peripheral = link.get();
        peripheral->addService(serviceA);
        peripheral->addCharacteristic(AbstractBleDevice::batteryServiceUuid(),
            AbstractBleDevice::batteryLevelUuid(), battery);
        peripheral->addService(serviceB);
        device = std::make_unique<ProbeDevice>(std::move(link), nullptr);
        // Set before any open or start, so the watchdog and the sample counter read only the
        // manual clock.
        device->setClock(clock);
    }

    std::shared_ptr<ManualDeviceClock> clock = std::make_shared<ManualDeviceClock>();
    SimulatedBlePeripheral *peripheral = nullptr; // owned by the device
    std::unique_ptr<ProbeDevice> device;
};

} // namespace

class TestAbstractBleDevice : public QObject
{
    Q_OBJECT

private slots:
    // open switches to AWAITING_CONNECTION at once with exactly one state change, while service
    // parsing and the battery read arrive later through the event loop.
    void openWalksServicesInOrder()
    {
        Rig rig;
        QSignalSpy states(rig.device.get(), &AbstractDevice::connectionStateChanged);
        rig.device->open();
        QCOMPARE(rig.device->connectionState(), AbstractDevice::AWAITING_CONNECTION);
        QCOMPARE(states.size(), 1);
        QTRY_COMPARE(rig.device->parsed, (QList<QBluetoothUuid> {serviceA, serviceB}));
        QTRY_COMPARE(rig.device->batteryLevel(), 55);
        QVERIFY(rig.device->hasBattery());
    }

    // Rows show the battery value is capped at 100 and that only the first byte is read: 0x3c then
    // 0x63 gives 60.
    void batteryValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("level");
        QTest::newRow("42 percent") << QByteArray(1, char(42)) << 42;
        QTest::newRow("0xFF capped at 100") << QByteArray(1, char(0xFF)) << 100;
        QTest::newRow("only the first byte counts") << QByteArray::fromHex("3c63") << 60;
    }

    void batteryValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, level);
        Rig rig(value);
        rig.device->open();
        QTRY_COMPARE(rig.device->batteryLevel(), level);
    }

    // An empty battery value leaves the level at its initial -1.
    void emptyBatteryValueIgnored()
    {
        Rig rig {QByteArray()};
        QSignalSpy parsed(rig.peripheral, &BleLink::characteristicRead);
        rig.device->open();
        QTRY_COMPARE(parsed.size(), 1);
        // A single pass delivers the queued answer, so the unchanged level is checked only after
        // the device has handled it.
        QCoreApplication::processEvents(); // the device takes the answer queued
        QCOMPARE(rig.device->batteryLevel(), -1);
    }

    // No data is delivered after start, so silence is counted from the counter's restart. Three
    // ticks (3000 ms) are tolerated and each calls innerWatchConnection once. The fourth tick
    // (4000 ms) declares the device lost, but innerStop runs only from the event loop.
    void watchdogDeclaresSilentDeviceLost()
    {
        Rig rig;
        rig.device->open();
        QTRY_COMPARE(rig.device->parsed.size(), 2);
        rig.device->start(125);
        QVERIFY(rig.device->isWatchdogActive());
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        for (int tick = 1; tick <= 3; ++tick) {
            rig.clock->advance(1000);
            rig.device->watchdogTick();
        }
        QCoreApplication::processEvents();
        QCOMPARE(rig.device->innerStops, 0);
        QCOMPARE(rig.device->innerWatches, 3);
        // The fourth tick finds 4000 ms of silence: the stop follows from the event loop.
        rig.clock->advance(1000);
        rig.device->watchdogTick();
        QCOMPARE(rig.device->innerStops, 0);
        QTRY_COMPARE(rig.device->innerStops, 1);
        QCOMPARE(rig.device->innerWatches, 3);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
        QCOMPARE(disconnected.size(), 1);
        QTRY_VERIFY(!rig.device->isWatchdogActive());
    }

    void silenceIsMeasuredOnTheMonotonicClock_data()
    {
        QTest::addColumn<qint64>("wallStepMs");
        QTest::newRow("wall clock stepped back an hour") << qint64(-3'600'000);
        QTest::newRow("wall clock stepped forward an hour") << qint64(3'600'000);
    }

    void silenceIsMeasuredOnTheMonotonicClock()
    {
        // The watchdog compared the wall clock with the last block's wall time: stepped back an
        // hour, 10 s of silence stayed "negative" and the device was never declared lost;
        // stepped forward, a device streaming normally would be dropped at the next tick.
        QFETCH(qint64, wallStepMs);
        // Two seconds of flowing data come first, so the silence is counted from the last block
        // and not from start.
        Rig rig;
        rig.device->open();
        QTRY_COMPARE(rig.device->parsed.size(), 2);
        rig.device->start(125);
        rig.device->tickWithData(*rig.clock);
        rig.device->tickWithData(*rig.clock);
        // The silence begins; a second into it the wall clock is stepped.
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        rig.clock->advance(1000);
        rig.device->watchdogTick();
        // The wall time is stepped by plus or minus one hour while advance keeps moving the
        // monotonic time. The loss must still fall on the fourth silent second.
        rig.clock->setEpochMs(rig.clock->epochMs() + wallStepMs);
        for (int tick = 2; tick <= 3; ++tick) {
            rig.clock->advance(1000);
            rig.device->watchdogTick();
        }
        QCoreApplication::processEvents();
        QCOMPARE(rig.device->innerStops, 0);
        // 4000 ms of silence on the monotonic clock: lost.
        rig.clock->advance(1000);
        rig.device->watchdogTick();
        QTRY_COMPARE(rig.device->innerStops, 1);
        QCOMPARE(disconnected.size(), 1);
    }

    // Twenty seconds with a block every second: no stop, and exactly one innerWatchConnection per
    // tick.
    void flowingDataKeepsDeviceAlive()
    {
        Rig rig;
        rig.device->start(125);
        for (int tick = 0; tick < 20; ++tick)
            rig.device->tickWithData(*rig.clock);
        QCoreApplication::processEvents();
        QCOMPARE(rig.device->innerStops, 0);
        QCOMPARE(rig.device->innerWatches, 20);
    }

    // The peripheral's value changes to 44 after the first read, so the level only changes when a
    // new read happens. 300 ticks plus 299 after a restart make 599 ticks with no read, and the
    // 600th tick brings 44.
    void batteryReadEvery600Ticks()
    {
        Rig rig;
        rig.device->open();
        QTRY_COMPARE(rig.device->batteryLevel(), 55);
        rig.peripheral->setValue(AbstractBleDevice::batteryServiceUuid(),
            AbstractBleDevice::batteryLevelUuid(), QByteArray(1, char(44)));
        rig.device->start(125);
        for (int tick = 0; tick < 300; ++tick)
            rig.device->tickWithData(*rig.clock);
        // A restart keeps the tick count: the read still comes at tick 600 in all.
        rig.device->start(125);
        for (int tick = 0; tick < 299; ++tick)
            rig.device->tickWithData(*rig.clock);
        QCoreApplication::processEvents();
        // Two passes let a queued read and its queued answer both run, if either were pending,
        // before checking that the level is still 55.
        QCoreApplication::processEvents();
        QCOMPARE(rig.device->batteryLevel(), 55);
        rig.device->tickWithData(*rig.clock);
        QTRY_COMPARE(rig.device->batteryLevel(), 44);
    }

    // deliver brings the total to 2, and a second start 500 ms later resets the total to 0 and
    // sets lastTime to the current time.
    void watchConnectionRestartsCounter()
    {
        Rig rig;
        rig.device->start(125);
        rig.device->deliver();
        QCOMPARE(rig.device->counter()->total(), 2);
        rig.clock->advance(500);
        rig.device->start(125);
        QCOMPARE(rig.device->counter()->total(), 0);
        QCOMPARE(rig.device->counter()->lastTime(), rig.clock->epochMs());
    }

    // A refused connection ends in exactly one disconnected signal and NOT_CONNECTED.
    void refusedConnectionDisconnects()
    {
        Rig rig;
        rig.peripheral->setConnectionRefused(true);
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        rig.device->open();
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    // The first delivered block is what sets CONNECTED here. A link drop from the peripheral then
    // yields one disconnected signal.
    void lostLinkDisconnects()
    {
        Rig rig;
        rig.device->open();
        QTRY_COMPARE(rig.device->parsed.size(), 2);
        rig.device->deliver();
        QCOMPARE(rig.device->connectionState(), AbstractDevice::CONNECTED);
        QSignalSpy disconnected(rig.device.get(), &AbstractDevice::disconnected);
        rig.peripheral->disconnectNow();
        QTRY_COMPARE(disconnected.size(), 1);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    // stop on a device that was never opened still returns true and calls innerStop once, and
    // emits no state change because the state is already NOT_CONNECTED.
    void stopNeverOpened()
    {
        Rig rig;
        QSignalSpy states(rig.device.get(), &AbstractDevice::connectionStateChanged);
        QVERIFY(rig.device->stop());
        QCOMPARE(rig.device->innerStops, 1);
        QCOMPARE(states.size(), 0);
        QCOMPARE(rig.device->connectionState(), AbstractDevice::NOT_CONNECTED);
    }

    // close drops the link, and the peripheral's disconnection follows asynchronously. An open
    // after close creates no new link.
    void openAfterCloseDoesNothing()
    {
        Rig rig;
        rig.device->open();
        QTRY_COMPARE(rig.device->parsed.size(), 2);
        rig.device->close();
        QVERIFY(!rig.device->link());
        QTRY_VERIFY(!rig.peripheral->isConnected());
        rig.device->open();
        rig.device->close();
        QVERIFY(!rig.device->link());
    }

    // A report of zero lost packets emits nothing and leaves the count unchanged. Only the report
    // of 3 is signalled and counted.
    void reportedLossesAreCounted()
    {
        Rig rig;
        QSignalSpy lost(rig.device.get(), &AbstractBleDevice::packetsLost);
        rig.device->reportLostPackets(3);
        rig.device->reportLostPackets(0);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.first().first().toInt(), 3);
        QCOMPARE(rig.device->lostPacketCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestAbstractBleDevice)
#include "tst_abstractbledevice.moc"
