/*
 * Checks how StriveloLayout turns an advertised device name into a layout, with its public name,
 * channels, rate, type and impedance flag. It also checks the fixed list of ECG serials, the
 * start-record bytes a layout builds for a requested rate, and the two name lookups
 * capabilityByDeviceName and isStriveloName. Each _data function adds columns and named rows.
 * QTest then runs the test of the same name once per row, and QFETCH reads the columns in.
 */
#include "engine/devices/strivelolayout.h"

#include <QTest>

class TestStriveloLayout : public QObject
{
    Q_OBJECT

private slots:
    void fromAdvertisedName_data();
    void fromAdvertisedName();
    void ecgSerials();
    void startRecord_data();
    void startRecord();
    void capabilityByDeviceName_data();
    void capabilityByDeviceName();
    void isStriveloName_data();
    void isStriveloName();
};

void TestStriveloLayout::fromAdvertisedName_data()
{
    QTest::addColumn<QString>("advertised");
    QTest::addColumn<QString>("publicName");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("impedance");

    // Only this exact upper-case serial gets a different public name and loses impedance; the next
    // row shows the same serial in lower case is treated as an ordinary belt.
    QTest::newRow("renamed belt") << "SV2-EEG16-1024"
                                  << "OV16-Cap (0001)" << 16 << 0 << int(TypeBelt) << false;
    QTest::newRow("renamed belt only by its exact name")
        << "sv2-eeg16-1024"
        << "sv2-eeg16-1024" << 16 << 0 << int(TypeBelt) << true;
    // A 16-channel belt reports a sampling rate of 0 here, while the 21-channel row reports 250;
    // the test only pins these values.
    QTest::newRow("16-channel belt") << "SV2-EEG16-1000"
                                     << "SV2-EEG16-1000" << 16 << 0 << int(TypeBelt) << true;
    QTest::newRow("21-channel prefix in lower case")
        << "sv2-eeg21-0007"
        << "sv2-eeg21-0007" << 21 << 250 << int(TypeBelt) << true;
    QTest::newRow("EMG sensor") << "Tendrix-12"
                                << "Tendrix-12" << 1 << 1000 << int(TypeTendrix) << true;
    // Serials in the ECG list become one-channel, 1000 Hz layouts whose public name is KIB-
    // followed by the serial's last four digits, while the type stays TypeBelt.
    QTest::newRow("ECG belt shown as KIB") << "SV2-EEG16-1033"
                                           << "KIB-1033" << 1 << 1000 << int(TypeBelt) << true;
    QTest::newRow("ECG belt at the end of the second range")
        << "SV2-EEG16-1171"
        << "KIB-1171" << 1 << 1000 << int(TypeBelt) << true;
    // In lower case the serial still gets the one-channel ECG layout but keeps its advertised text
    // as public name.
    QTest::newRow("lower-case ECG serial keeps its name")
        << "sv2-eeg16-1108"
        << "sv2-eeg16-1108" << 1 << 1000 << int(TypeBelt) << true;
    // 1112 is not among the ECG serials, so it gets the ordinary 16-channel layout.
    QTest::newRow("just outside the ECG ranges")
        << "SV2-EEG16-1112"
        << "SV2-EEG16-1112" << 16 << 0 << int(TypeBelt) << true;
}

void TestStriveloLayout::fromAdvertisedName()
{
    QFETCH(QString, advertised);
    QFETCH(QString, publicName);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, type);
    QFETCH(bool, impedance);

    const StriveloLayout layout = StriveloLayout::fromAdvertisedName(advertised);
    // Every row expects the advertised text kept as name, whatever publicName becomes.
    QCOMPARE(layout.name, advertised);
    QCOMPARE(layout.publicName, publicName);
    QCOMPARE(layout.channelCount(), channels);
    QCOMPARE(layout.samplingRate, rate);
    QCOMPARE(int(layout.type), type);
    QCOMPARE(layout.hasImpedance, impedance);
    // Channel order is checked by one name each: for 21 channels index 16 is A1, for 16 channels
    // the last entry is Aux; one-channel layouts get no name check.
    if (channels == 21)
        QCOMPARE(layout.channelNames.at(16), QStringLiteral("A1"));
    if (channels == 16)
        QCOMPARE(layout.channelNames.last(), QStringLiteral("Aux"));
}

void TestStriveloLayout::ecgSerials()
{
    const QList<QString> &serials = StriveloLayout::EcgSerials();
    // 18 entries running from 1033 to 1171 in this order; the contains checks sample values across
    // the list.
    QCOMPARE(serials.size(), 18);
    QCOMPARE(serials.first(), QStringLiteral("SV2-EEG16-1033"));
    QVERIFY(serials.contains(QStringLiteral("SV2-EEG16-1086")));
    QVERIFY(serials.contains(QStringLiteral("SV2-EEG16-1106")));
    QVERIFY(serials.contains(QStringLiteral("SV2-EEG16-1162")));
    QCOMPARE(serials.last(), QStringLiteral("SV2-EEG16-1171"));
}

void TestStriveloLayout::startRecord_data()
{
    QTest::addColumn<QString>("advertised");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("expected");

    // 300 is not a supported rate, so the bytes match those for 250 Hz and equal the 300 Hz row of
    // the records test.
    QTest::newRow("16 channels, 300 Hz becomes 250")
        << "SV2-EEG16-1000" << 300
        << QByteArray::fromHex("01 00 00 01 00 FF FF 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("ECG belt at 1000 Hz")
        << "SV2-EEG16-1033" << 1000
        << QByteArray::fromHex("01 00 00 03 00 03 00 00 02 19 00 00 00 1E 00 00 00 02");
    QTest::newRow("21 channels at 500 Hz")
        << "SV2-EEG21-0001" << 500
        << QByteArray::fromHex("01 00 00 02 00 FF FF FF FF 00 02 00 00 00 02");
    // Through the layout, a 2000 Hz sensor request yields the same bytes as 1000 Hz, unlike
    // TendrixSettings::forAcquisition(2000) in the records test.
    QTest::newRow("EMG sensor at 1000 Hz")
        << "TENDRIX-1" << 1000 << QByteArray::fromHex("01 00 0A 00 1D 00 00 02 00");
    QTest::newRow("EMG sensor asked for 2000 Hz runs at 250")
        << "TENDRIX-1" << 2000 << QByteArray::fromHex("01 00 0A 00 1D 00 00 02 00");
}

void TestStriveloLayout::startRecord()
{
    QFETCH(QString, advertised);
    QFETCH(int, rate);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex text makes a failure print readable bytes.
    QCOMPARE(StriveloLayout::fromAdvertisedName(advertised).startRecord(rate).toHex(' '),
        expected.toHex(' '));
}

void TestStriveloLayout::capabilityByDeviceName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("deviceType");

    // The capability lookup is case-sensitive and gives an empty capability, with no channels,
    // rate 0 and empty type, for names it does not match.
    QTest::newRow("sensor") << "TENDRIX-3" << 1 << 1000 << "TENDRIX";
    // Any SV2 name reports 16 channels at 1000 Hz, even a 21-channel serial.
    QTest::newRow("belt") << "SV2-EEG21-0001" << 16 << 1000 << "Strivelo";
    // A name holding both markers is taken as a sensor.
    QTest::newRow("sensor wins over belt") << "SV2 TENDRIX" << 1 << 1000 << "TENDRIX";
    QTest::newRow("case-sensitive") << "tendrix-3" << 0 << 0 << "";
    QTest::newRow("headset") << "Orvex-8" << 0 << 0 << "";
}

void TestStriveloLayout::capabilityByDeviceName()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(QString, deviceType);

    const DeviceCapability capability = StriveloLayout::capabilityByDeviceName(name);
    QCOMPARE(capability.channelNames.size(), channels);
    QCOMPARE(capability.samplingRate, rate);
    QCOMPARE(capability.deviceType, deviceType);
}

void TestStriveloLayout::isStriveloName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("strivelo");

    // Unlike the capability lookup, this check ignores case.
    QTest::newRow("belt, mixed case") << "sv2-EEG21-0042" << true;
    QTest::newRow("sensor, lower case") << "tendrix-7" << true;
    QTest::newRow("headset") << "Halvex-6" << false;
    // SV2 after other text does not count as a Strivelo name.
    QTest::newRow("SV2 inside the name only") << "my SV2" << false;
    QTest::newRow("empty") << "" << false;
}

void TestStriveloLayout::isStriveloName()
{
    QFETCH(QString, name);
    QFETCH(bool, strivelo);
    QCOMPARE(StriveloLayout::isStriveloName(name), strivelo);
}

// QTEST_APPLESS_MAIN runs the tests without an application object; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestStriveloLayout)
#include "tst_strivelolayout.moc"
