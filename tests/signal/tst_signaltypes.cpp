/*
 * Qt Test cases for the plain signal data types. They check the default and constructor values of
 * montage channels, rhythm and normaliser samples, cortex results, spectrum bands and rhythm
 * references, and the JSON form of device info. They also check what moves and copies leave
 * behind, and round trips through QVariant. Each slot builds its own objects, so no test depends
 * on another, and deviceInfoJson runs once for each row added by deviceInfoJson_data.
 */
#include "signal/signaltypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using ChannelModes = QMap<int, float>;

class TestSignalTypes : public QObject
{
    Q_OBJECT

private slots:
    void montageChannelDefaults();
    void recordDefaults();
    void deviceInfoJson_data();
    void deviceInfoJson();
    void moveHandsOverContainers();
    void copiesAreIndependent();
    void valuesTravelInVariants();
};

void TestSignalTypes::montageChannelDefaults()
{
    const MontageChannel channel;
    QCOMPARE(channel.sourceIndex, -1);
    QCOMPARE(channel.referenceIndex, -1);
    QCOMPARE(channel.lpf, 0.0);
    QCOMPARE(channel.lpfOrder, 4);
    QCOMPARE(channel.hpf, 0.0);
    QCOMPARE(channel.hpfOrder, 4);
    QCOMPARE(channel.bsf, 0.0);
    QCOMPARE(channel.bsf2, 0.0);
    QCOMPARE(channel.scale, 1.0);
    QCOMPARE(channel.visualScale, 1.0);
    QCOMPARE(channel.offset, 0.0);
    QVERIFY(channel.name.isEmpty());

    // The nine-argument constructor sets the name, both indices, the three filter cut-offs and the
    // three scales, while the filter orders and bsf2 keep their defaults of 4, 4 and 0.
    const MontageChannel nine(QStringLiteral("Fp1"), 2, 5, 40, 1, 50, 2.5, 0.5, -3);
    QCOMPARE(nine.name, QStringLiteral("Fp1"));
    QCOMPARE(nine.sourceIndex, 2);
    QCOMPARE(nine.referenceIndex, 5);
    QCOMPARE(nine.lpf, 40.0);
    QCOMPARE(nine.hpf, 1.0);
    QCOMPARE(nine.bsf, 50.0);
    QCOMPARE(nine.scale, 2.5);
    QCOMPARE(nine.visualScale, 0.5);
    QCOMPARE(nine.offset, -3.0);
    QCOMPARE(nine.lpfOrder, 4);
    QCOMPARE(nine.hpfOrder, 4);
    QCOMPARE(nine.bsf2, 0.0);
}

void TestSignalTypes::recordDefaults()
{
    const RhythmNormSample norm;
    // All four float fields of a default normaliser sample start at -1, and the flag starts false.
    for (float v : {norm.value, norm.low, norm.top, norm.result})
        QCOMPARE(v, -1.0f);
    QVERIFY(!norm.flag);
    QCOMPARE(norm.time, 0);

    const StandartRhythmSample rhythm;
    for (float v :
        {rhythm.alpha, rhythm.beta, rhythm.gamma, rhythm.delta, rhythm.theta, rhythm.spectrumPower})
        QCOMPARE(v, -1.0f);
    QCOMPARE(rhythm.time, 0);

    const CortexDataResult result;
    QVERIFY(!result.hasSpectrum && !result.hasRhythms && !result.hasMeditation
        && !result.hasConcentration);
    QVERIFY(result.filteredData.isEmpty() && result.signalQuality.isEmpty()
        && result.spectra.isEmpty() && result.rhythms.isEmpty());
    QCOMPARE(result.meditation.result, -1.0f);
    QCOMPARE(result.concentration.value, -1.0f);

    const SpectrumRhythm band;
    QVERIFY(band.name.isEmpty());
    QCOMPARE(band.low, 0.0f);
    const SpectrumRhythm alpha(QStringLiteral("alpha"), 8, 14);
    QCOMPARE(alpha.high, 14.0f);

    const RhythmRef none;
    QVERIFY(!none.color.isValid());
    const RhythmRef ref(
        QStringLiteral("alpha"), QStringLiteral("\u03B1"), 8, 14, QStringLiteral("#7C2"));
    // The short form "#7C2" doubles each hex digit, so 7, C and 2 become 0x77, 0xCC and 0x22,
    // while colorText keeps the string as given.
    QCOMPARE(ref.color, QColor(0x77, 0xCC, 0x22));
    QCOMPARE(ref.colorText, QStringLiteral("#7C2"));

    // The size counts rows, not values: two rows, {1, 2} and {3}, give 2 rather than 3.
    const TimestampedData stamped(5, {{1, 2}, {3}});
    QCOMPARE(stamped.time, 5);
    QCOMPARE(stamped.data.size(), 2);
}

void TestSignalTypes::deviceInfoJson_data()
{
    QTest::addColumn<ChannelModes>("modes");
    QTest::addColumn<QString>("expectedModes");
    QTest::newRow("no modes") << ChannelModes() << QStringLiteral("[]");
    // The map is filled with 8 before 1, but QMap iterates in ascending key order, so the expected
    // array lists 1 channel first.
    QTest::newRow("two modes in ascending channel count")
        << ChannelModes {{8, 125}, {1, 1000}}
        << QStringLiteral(
               "[{\"channels\":1,\"frequency\":1000},{\"channels\":8,\"frequency\":125}]");
}

void TestSignalTypes::deviceInfoJson()
{
    QFETCH(ChannelModes, modes);
    QFETCH(QString, expectedModes);
    DeviceInfo info;
    info.channelModes = modes;
    // channelNames is set as well, and neither field may appear among the keys checked below.
    info.channelCount = 4; // not part of the JSON form
    info.channelNames = {QStringLiteral("O1")};
    const QJsonObject json = info.toJson();
    // QJsonObject::keys() returns its keys sorted, which is why the expected list is alphabetical
    // rather than in field order.
    QCOMPARE(json.keys(),
        (QStringList {QStringLiteral("battery"), QStringLiteral("channelModes"),
            QStringLiteral("maxChannels"), QStringLiteral("model"), QStringLiteral("name"),
            QStringLiteral("preferredChannelCount"), QStringLiteral("serialNumber")}));
    QCOMPARE(json.value(QStringLiteral("name")).toString(), QString());
    // The preferred count stays 8 even though channelCount was set to 4, so it does not follow
    // channelCount.
    QCOMPARE(json.value(QStringLiteral("preferredChannelCount")).toInt(), 8);
    QCOMPARE(json.value(QStringLiteral("maxChannels")).toInt(), 0);
    QCOMPARE(json.value(QStringLiteral("battery")).toInt(), -1);
    const QByteArray text = QJsonDocument(json.value(QStringLiteral("channelModes")).toArray())
                                .toJson(QJsonDocument::Compact);
    QCOMPARE(QString::fromUtf8(text), expectedModes);
}

void TestSignalTypes::moveHandsOverContainers()
{
    DeviceInfo info;
    info.name = QStringLiteral("GeneratorDevice");
    info.serialNumber = QStringLiteral("42");
    info.model = QStringLiteral("Virtual");
    info.maxChannels = 8;
    info.battery = 77;
    info.channelModes = {{8, 250}};
    info.channelNames = {QStringLiteral("Fp1"), QStringLiteral("Fp2")};

    // Moving empties the source's strings and containers, but the int fields are simply copied, so
    // maxChannels and battery keep their values.
    DeviceInfo moved(std::move(info));
    QCOMPARE(moved.name, QStringLiteral("GeneratorDevice"));
    QCOMPARE(moved.channelNames.size(), 2);
    QVERIFY(info.name.isEmpty()); // NOLINT(bugprone-use-after-move): the move is what is tested
    QVERIFY(info.serialNumber.isEmpty());
    QVERIFY(info.model.isEmpty());
    QVERIFY(info.channelModes.isEmpty());
    QVERIFY(info.channelNames.isEmpty());
    QCOMPARE(info.maxChannels, 8);
    QCOMPARE(info.battery, 77);

    CortexDataResult result;
    result.filteredData = {{1, 2, 3}};
    result.hasSpectrum = true;
    CortexDataResult other;
    other = std::move(result);
    QCOMPARE(other.filteredData.size(), 1);
    QVERIFY(result.filteredData.isEmpty()); // NOLINT(bugprone-use-after-move)
    // The bool flag is copied by the move assignment, so the moved-from result still reports true.
    QVERIFY(result.hasSpectrum);
}

void TestSignalTypes::copiesAreIndependent()
{
    MontageChannel a(QStringLiteral("C3"), 0, -1, 30, 1, 50, 1, 1, 0);
    // Copying gives b its own name and cut-off, so changing b leaves a as it was.
    MontageChannel b = a;
    b.name = QStringLiteral("C4");
    b.lpf = 40;
    QCOMPARE(a.name, QStringLiteral("C3"));
    QCOMPARE(a.lpf, 30.0);
}

void TestSignalTypes::valuesTravelInVariants()
{
    DeviceInfo info;
    info.name = QStringLiteral("EDFVirtualDevice");
    // Both types go through a QVariant and back, and the checked fields survive the round trip.
    const QVariant variant = QVariant::fromValue(info);
    QCOMPARE(variant.value<DeviceInfo>().name, QStringLiteral("EDFVirtualDevice"));
    CortexDataResult result;
    result.signalQuality = {100, 50};
    QCOMPARE(QVariant::fromValue(result).value<CortexDataResult>().signalQuality,
        (QList<int> {100, 50}));
}

// The moc include that follows is required because the Q_OBJECT test class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestSignalTypes)
#include "tst_signaltypes.moc"
