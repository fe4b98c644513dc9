/*
 * Checks that the device name alone decides which class the factory builds: names that
 * isBeltOrSensorName accepts must give a StriveloDevice, every other row an OrvexDevice, and in
 * each case the device is owned by the parent passed in.
 */
#include "engine/devices/ble/bledevicefactory.h"
#include "engine/devices/ble/orvexdevice.h"
#include "engine/devices/ble/strivelodevice.h"

#include <QBluetoothAddress>
#include <QTest>

class TestBleDeviceFactory : public QObject
{
    Q_OBJECT
private slots:
    void classByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("headset");
        QTest::addColumn<bool>("beltOrSensor");
        QTest::newRow("headset in lower case") << "orvex-8 (A1B2)" << true << false;
        QTest::newRow("other headset line") << "Halvex-6" << true << false;
        // Belt and sensor names match whatever their letter case, as the lower-case sv2 row and
        // the upper-case TENDRIX row show.
        QTest::newRow("belt") << "sv2-EEG21 (77)" << false << true;
        QTest::newRow("EMG sensor") << "TENDRIX-1" << false << true;
    }
    void classByName()
    {
        QFETCH(QString, name);
        QFETCH(bool, headset);
        QFETCH(bool, beltOrSensor);
        QCOMPARE(isBeltOrSensorName(name), beltOrSensor);
        QObject parent;
        const QBluetoothDeviceInfo info(
            QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), name, 0);
        // The address and the last argument are the same in every row, so only the name can steer
        // which class comes back.
        AbstractDevice *device = createBleDevice(info, &parent);
        QVERIFY(device);
        QCOMPARE(qobject_cast<OrvexDevice *>(device) != nullptr, headset);
        QCOMPARE(qobject_cast<StriveloDevice *>(device) != nullptr, beltOrSensor);
        QCOMPARE(device->parent(), &parent);
    }
};

QTEST_GUILESS_MAIN(TestBleDeviceFactory)
#include "tst_bledevicefactory.moc"
