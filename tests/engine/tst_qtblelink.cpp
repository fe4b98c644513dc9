/*
 * Checks that the Qt Bluetooth LE link and the Orvex headset built on it fail quickly and tidily
 * on a machine with no Bluetooth adapter. Before discovery, the link knows the device's name but
 * no services, so every characteristic check, read and write answers false. Connecting must report
 * a non-empty error and never signal connected. The headset must end not connected, refuse to
 * start, and still stop and close.
 */
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/qtblelink.h"

#include <QBluetoothAddress>
#include <QSignalSpy>
#include <QTest>

namespace {

QBluetoothDeviceInfo foundHeadset()
{
    QBluetoothDeviceInfo info(
        QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), QStringLiteral("Orvex-8 (12)"), 0);
    // The Low Energy core configuration marks the record as a BLE device, like one found by a
    // scan.
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
}

} // namespace

// These machines have no Bluetooth adapter: the real stack must fail fast and cleanly.
class TestQtBleLink : public QObject
{
    Q_OBJECT

private slots:
    void nothingKnownBeforeDiscovery()
    {
        QtBleLink link(foundHeadset());
        QCOMPARE(link.deviceName(), QStringLiteral("Orvex-8 (12)"));
        QVERIFY(link.services().isEmpty());
        const QBluetoothUuid service = OrvexDevice::dataServiceUuid();
        const QBluetoothUuid control = OrvexDevice::controlCharacteristicUuid();
        QVERIFY(!link.hasCharacteristic(service, control));
        QVERIFY(!link.readCharacteristic(service, control));
        QVERIFY(!link.writeCharacteristic(
            service, control, QByteArray(2, '\0'), BleLink::WriteMode::WithResponse));
        QVERIFY(!link.writeDescriptor(service, OrvexDevice::dataCharacteristicUuid(),
            BleLink::clientConfiguration(), BleLink::notificationsOn()));
    }

    void connectWithoutAdapterFailsFast()
    {
        QtBleLink link(foundHeadset());
        QSignalSpy errors(&link, &BleLink::errorOccurred);
        QSignalSpy connected(&link, &BleLink::connected);
        link.connectToDevice();
        // The failure arrives asynchronously, so the spy is polled for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        // The first argument of the first emission is the error's message.
        QVERIFY(!errors.first().first().toString().isEmpty());
        QCOMPARE(connected.size(), 0);
    }

    void headsetWithoutAdapterEndsNotConnected()
    {
        OrvexDevice device(foundHeadset(), nullptr);
        QCOMPARE(device.bluetoothDeviceInfo().name(), QStringLiteral("Orvex-8 (12)"));
        QCOMPARE(device.channelCount(), 8);
        QSignalSpy disconnected(&device, &AbstractDevice::disconnected);
        device.open();
        // Start is refused while the device has no connection.
        QVERIFY(!device.start(250));
        QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
        QCOMPARE(device.connectionState(), AbstractDevice::NOT_CONNECTED);
        // Stop answers true even though acquisition never started.
        QVERIFY(device.stop());
        device.close();
    }
};

QTEST_GUILESS_MAIN(TestQtBleLink)
#include "tst_qtblelink.moc"
