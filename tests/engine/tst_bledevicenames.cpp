/*
 * Tests BleDeviceNames: isAllowedName against a list of name prefixes, and describe, which turns a
 * device name and a channel count into a DeviceInfo. The describe rows pin down how the serial
 * number is cut out of parentheses, which channel count a name prefers, and which channel mode
 * goes with a count.
 */
#include "engine/devices/bledevicenames.h"

#include <QTest>

class TestBleDeviceNames : public QObject
{
    Q_OBJECT

private slots:
    void acceptedNames_data();
    void acceptedNames();
    void describe_data();
    void describe();
};

using Modes = QMap<int, float>;

void TestBleDeviceNames::acceptedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("headset in lower case") << "orvex-8 (A1B2)" << true;
    QTest::newRow("21-channel belt, mixed case") << "sv2-EEG21-0042" << true;
    QTest::newRow("EMG sensor in lower case") << "tendrix-7" << true;
    QTest::newRow("Halvex headset") << "Halvex-6 (77AB)" << true;
    QTest::newRow("ECG belt shown as KIB") << "KIB-1033" << true;
    // A prefix counts only at the very start of the name; letter case is ignored, as the
    // lower-case rows above show.
    QTest::newRow("prefix inside the name only") << "my orvex" << false;
    QTest::newRow("unknown vendor") << "Polar H10" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBleDeviceNames::acceptedNames()
{
    QFETCH(QString, name);
    QFETCH(bool, allowed);

    // The same list the CortexCore tests expect as its allowed devices.
    const QList<QString> prefixes {
        "orvex", "ov", "tendrix", "kinbrel", "halvex", "corvel", "cor-vel", "sv2", "kib", "ov16"};
    QCOMPARE(BleDeviceNames::isAllowedName(name, prefixes), allowed);
}

void TestBleDeviceNames::describe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("preferred");
    QTest::addColumn<Modes>("modes");

    // The serial is the text from the first opening to the last closing parenthesis, kept only
    // when it has at least two characters and the opening parenthesis is not the name's first
    // character; otherwise the whole name is the serial.
    QTest::newRow("serial in parentheses")
        << "orvex-8 (A1B2)" << 8 << "A1B2" << 8 << Modes {{8, 125.0f}};
    QTest::newRow("one character in parentheses keeps the name")
        << "Orvex(1)" << 4 << "Orvex(1)" << 4 << Modes {{4, 125.0f}};
    QTest::newRow("two characters in parentheses")
        << "Orvex(12)" << 6 << "12" << 6 << Modes {{6, 125.0f}};
    QTest::newRow("name beginning with a parenthesis")
        << "(A1B2) orvex" << 8 << "(A1B2) orvex" << 8 << Modes {{8, 125.0f}};
    // First opening at index 3, last closing at index 9, so the serial is a(b)c with its inner
    // parentheses kept.
    QTest::newRow("first opening, last closing")
        << "OV (a(b)c)" << 16 << "a(b)c" << 16 << Modes {{16, 250.0f}};
    QTest::newRow("closing before opening")
        << "OV )x(" << 16 << "OV )x(" << 16 << Modes {{16, 250.0f}};
    QTest::newRow("no closing parenthesis")
        << "OV (A1B2" << 16 << "OV (A1B2" << 16 << Modes {{16, 250.0f}};
    QTest::newRow("renamed belt") << "OV16-Cap (0001)" << 16 << "0001" << 16
                                  << Modes {{16, 250.0f}};
    QTest::newRow("21-channel belt")
        << "SV2-EEG21-0042" << 21 << "SV2-EEG21-0042" << 21 << Modes {{21, 250.0f}};
    // Only Kinbrel-2, in any letter case, prefers two channels; other names beginning with Ki
    // prefer one; all remaining names prefer the channel count given. Modes follow the given
    // count, not the name: kinbrel-2 with 8 channels still gets the 8-channel mode.
    QTest::newRow("Kinbrel-2 prefers two channels")
        << "Kinbrel-2 (C3D4)" << 2 << "C3D4" << 2 << Modes {{2, 500.0f}};
    QTest::newRow("kinbrel-2 in lower case")
        << "kinbrel-2" << 8 << "kinbrel-2" << 2 << Modes {{8, 125.0f}};
    QTest::newRow("ECG belt prefers one channel")
        << "KIB-1033" << 1 << "KIB-1033" << 1 << Modes {{1, 1000.0f}};
    QTest::newRow("other Ki names prefer one channel")
        << "Kinbrel-4" << 4 << "Kinbrel-4" << 1 << Modes {{4, 125.0f}};
    // Modes exist only for the counts in these rows (1, 2, 4, 6, 8, 16, 21); 3 and 0 get none.
    QTest::newRow("three channels have no mode") << "orvex-3" << 3 << "orvex-3" << 3 << Modes {};
    QTest::newRow("no channels") << "orvex" << 0 << "orvex" << 0 << Modes {};
}

void TestBleDeviceNames::describe()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(QString, serial);
    QFETCH(int, preferred);
    QFETCH(Modes, modes);

    // Whatever the name, the rows expect the given count in both maxChannels and channelCount, the
    // model Orvex and a battery of -1.
    const DeviceInfo info = BleDeviceNames::describe(name, channels);
    QCOMPARE(info.name, name);
    QCOMPARE(info.serialNumber, serial);
    QCOMPARE(info.model, QStringLiteral("Orvex"));
    QCOMPARE(info.maxChannels, channels);
    QCOMPARE(info.channelCount, channels);
    QCOMPARE(info.preferredChannelCount, preferred);
    QCOMPARE(info.battery, -1);
    QCOMPARE(info.channelModes, modes);
}

QTEST_APPLESS_MAIN(TestBleDeviceNames)
#include "tst_bledevicenames.moc"
