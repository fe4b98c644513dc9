/*
 * Checks SimulatedBlePeripheral through the BleLink signals: connection, discovery, reads and
 * write acknowledgements arrive later through the event loop, never inside the call that asked for
 * them. A characteristic is usable only once its service's details have been discovered and only
 * while connected. Notifications go out only after the client configuration descriptor has been
 * written with notificationsOn(). The peripheral can also drop notifications, withhold
 * acknowledgements or disconnect on demand, and Rig hands each test a connected peripheral whose
 * details are already discovered.
 */
#include "engine/devices/ble/simulatedbleperipheral.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QBluetoothUuid service(QStringLiteral("aaaa0001-0000-1000-8000-00805f9b34fb"));
const QBluetoothUuid notifying(QStringLiteral("aaaa0002-0000-1000-8000-00805f9b34fb"));
const QBluetoothUuid command(QStringLiteral("aaaa0003-0000-1000-8000-00805f9b34fb"));

// A connected peripheral whose service details are known.
struct Rig
{
    Rig()
    {
        // notifying is added with the stored value "v" and true, and its notifications can be
        // switched on; command is added bare, and the same descriptor write to it is refused.
        peripheral.addCharacteristic(service, notifying, QByteArray("v"), true);
        peripheral.addCharacteristic(service, command);
        // The spy exists before the requests, so an answer delivered during wait() is counted; ok
        // stays false if none comes within a second, which each test checks first.
        QSignalSpy ready(&peripheral, &BleLink::serviceDetailsDiscovered);
        peripheral.connectToDevice();
        peripheral.discoverServiceDetails(service);
        ok = ready.wait(1000);
    }

    SimulatedBlePeripheral peripheral {QStringLiteral("Sim")};
    bool ok = false;
};

} // namespace

class TestSimulatedBlePeripheral : public QObject
{
    Q_OBJECT

private slots:
    void answersComeFromTheEventLoop()
    {
        SimulatedBlePeripheral peripheral(QStringLiteral("Sim"));
        peripheral.addService(service);
        QSignalSpy connected(&peripheral, &BleLink::connected);
        QSignalSpy discovered(&peripheral, &BleLink::servicesDiscovered);
        peripheral.connectToDevice();
        peripheral.discoverServices();
        // Nothing has been emitted yet; QTRY runs the event loop until the queued answers arrive.
        QCOMPARE(connected.size(), 0);
        QTRY_COMPARE(discovered.size(), 1);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(peripheral.services(), QList<QBluetoothUuid> {service});
    }

    void unknownTargetsAreRefused()
    {
        SimulatedBlePeripheral peripheral(QStringLiteral("Sim"));
        peripheral.addCharacteristic(service, command);
        // Before the service's details are discovered nothing is known.
        peripheral.connectToDevice();
        // The characteristic was added but its service's details are not yet discovered, so the
        // lookup fails and the write is refused at once.
        QVERIFY(!peripheral.hasCharacteristic(service, command));
        QVERIFY(!peripheral.writeCharacteristic(
            service, command, "x", BleLink::WriteMode::WithResponse));
        QSignalSpy errors(&peripheral, &BleLink::serviceError);
        // The refusal for a characteristic's UUID used as a service comes later, as serviceError
        // through the event loop.
        peripheral.discoverServiceDetails(notifying); // not a service
        QTRY_COMPARE(errors.size(), 1);
    }

    void notificationsOnlyWhenSwitchedOn()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QSignalSpy changed(&rig.peripheral, &BleLink::characteristicChanged);
        // Refused while the client configuration is still off, and refused again for command,
        // whose descriptor write fails.
        QVERIFY(!rig.peripheral.notify(service, notifying, "a"));
        QVERIFY(!rig.peripheral.writeDescriptor(
            service, command, BleLink::clientConfiguration(), BleLink::notificationsOn()));
        QVERIFY(rig.peripheral.writeDescriptor(
            service, notifying, BleLink::clientConfiguration(), BleLink::notificationsOn()));
        QVERIFY(rig.peripheral.notify(service, notifying, "b"));
        // notify() still returns true for the dropped one, so only the spy shows that "lost" never
        // arrived; argument 2 of each signal is the value.
        rig.peripheral.dropNextNotifications(1);
        QVERIFY(rig.peripheral.notify(service, notifying, "lost"));
        QVERIFY(rig.peripheral.notify(service, notifying, "c"));
        QTRY_COMPARE(changed.size(), 2);
        QCOMPARE(changed[0][2].toByteArray(), QByteArray("b"));
        QCOMPARE(changed[1][2].toByteArray(), QByteArray("c"));
    }

    void writesAcknowledgedOrWithheld_data()
    {
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("acks");
        QTest::newRow("with response, acknowledged")
            << true << int(BleLink::WriteMode::WithResponse) << 1;
        QTest::newRow("with response, withheld")
            << false << int(BleLink::WriteMode::WithResponse) << 0;
        QTest::newRow("without response") << true << int(BleLink::WriteMode::WithoutResponse) << 0;
    }

    void writesAcknowledgedOrWithheld()
    {
        QFETCH(bool, acknowledge);
        QFETCH(int, mode);
        QFETCH(int, acks);
        Rig rig;
        QVERIFY(rig.ok);
        rig.peripheral.setAcknowledgeWrites(acknowledge);
        QSignalSpy written(&rig.peripheral, &BleLink::characteristicWritten);
        QVERIFY(rig.peripheral.writeCharacteristic(
            service, command, QByteArray::fromHex("0102"), BleLink::WriteMode(mode)));
        // One pass of the event loop delivers any acknowledgement; a write without response is
        // never acknowledged, even with acknowledging on.
        QCoreApplication::processEvents();
        QCOMPARE(written.size(), acks);
        // writes() records the write whether or not it was acknowledged.
        QCOMPARE(rig.peripheral.writes().size(), 1);
        QCOMPARE(rig.peripheral.writes().first().value, QByteArray::fromHex("0102"));
    }

    void readsAnswerStoredValue()
    {
        Rig rig;
        QVERIFY(rig.ok);
        QSignalSpy read(&rig.peripheral, &BleLink::characteristicRead);
        QVERIFY(rig.peripheral.readCharacteristic(service, notifying));
        QTRY_COMPARE(read.size(), 1);
        QCOMPARE(read.first()[2].toByteArray(), QByteArray("v"));
    }

    void disconnectOnDemand()
    {
        Rig rig;
        QVERIFY(rig.ok);
        // Notifications are switched on first, so the refusals below come from the disconnection,
        // not from the descriptor.
        rig.peripheral.writeDescriptor(
            service, notifying, BleLink::clientConfiguration(), BleLink::notificationsOn());
        QSignalSpy disconnected(&rig.peripheral, &BleLink::disconnected);
        rig.peripheral.disconnectNow();
        QTRY_COMPARE(disconnected.size(), 1);
        QVERIFY(!rig.peripheral.notify(service, notifying, "late"));
        QVERIFY(!rig.peripheral.readCharacteristic(service, notifying));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedBlePeripheral)
#include "tst_simulatedbleperipheral.moc"
