/*
 * Tests for CustomRhythmAlgorithm, which is built from a JSON line giving a frequency band, an
 * optional mode and an optional channel text. processSpectrumData returns, for each chosen
 * channel, the band's share of the spectrum in percent, and reduces these shares by Max, Min or
 * Average. The channel text is resolved against the static DeviceChannels list, which cleanup
 * clears after every test.
 */
#include "signal/customrhythmalgorithm.h"

#include <QTest>

#include <memory>

namespace {

// The given fields are spliced in after the color member, and the name is always "band".
std::unique_ptr<CustomRhythmAlgorithm> make(const QString &fields)
{
    return std::unique_ptr<CustomRhythmAlgorithm>(CustomRhythmAlgorithm::fromJsonString(
        QStringLiteral(R"({"type":"Rhythm","name":"band","color":"#0F0",%1})").arg(fields)));
}

// A spectrum of 21 bins, 0 to 20 Hz at 1 Hz, every bin 1 except those given.
QList<float> flatSpectrum(const QMap<int, float> &bins = {})
{
    // With step 1, bin i lies at i Hz.
    QList<float> spectrum(21, 1.0f);
    for (auto it = bins.cbegin(); it != bins.cend(); ++it)
        spectrum[it.key()] = it.value();
    return spectrum;
}

// A spectrum whose band 8..12 Hz holds the given share in percent.
QList<float> spectrumWithShare(double percent)
{
    // The total is 100, with bin 10 (inside 8..12 Hz) holding the given share and bin 2 the rest,
    // so at step 1 the band share equals percent.
    QList<float> spectrum(21, 0.0f);
    spectrum[10] = float(percent);
    spectrum[2] = float(100 - percent);
    return spectrum;
}

} // namespace

class TestCustomRhythmAlgorithm : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void factory_data();
    void factory();
    void modes_data();
    void modes();
    void channelList_data();
    void channelList();
    void bandLimitsAreInclusive();
    void sharesReduceByMode_data();
    void sharesReduceByMode();
    void unusableChannelsGiveZero();
    void emptyChannelTextMeansEveryChannel();
    void unknownChannelNamesChooseNone();
};

void TestCustomRhythmAlgorithm::cleanup()
{
    // Runs after every test function, so one test's montage does not carry into the next.
    CustomBCIAlgorithm::DeviceChannels = QStringList();
}

void TestCustomRhythmAlgorithm::factory_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("complete")
        << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyLow":8,"frequencyHigh":12})"
        << true;
    QTest::newRow("upper-case type")
        << R"({"type":"RHYTHM","name":"a","color":"#F00","frequencyLow":8,"frequencyHigh":12})"
        << true;
    QTest::newRow("low equals high")
        << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyLow":8,"frequencyHigh":8})"
        << false;
    QTest::newRow("low above high")
        << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyLow":9,"frequencyHigh":8})"
        << false;
    // Both limits become the same value once converted to single precision, so low is not below
    // high.
    QTest::newRow("equal in single precision")
        << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyLow":1.00000001,"frequencyHigh":1.00000002})"
        << false;
    QTest::newRow("no limits") << R"({"type":"Rhythm","name":"a","color":"#F00"})" << false;
    // A line giving only the high limit is accepted, while a line giving neither limit is refused.
    QTest::newRow("only high") << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyHigh":4})"
                               << true;
    // A limit written as numeric text is accepted.
    QTest::newRow("limit as text")
        << R"({"type":"Rhythm","name":"a","color":"#F00","frequencyLow":"1","frequencyHigh":4})"
        << true;
    QTest::newRow("empty name")
        << R"({"type":"Rhythm","name":"","color":"#F00","frequencyLow":8,"frequencyHigh":12})"
        << false;
    QTest::newRow("empty color")
        << R"({"type":"Rhythm","name":"a","color":"","frequencyLow":8,"frequencyHigh":12})"
        << false;
    QTest::newRow("math type")
        << R"({"type":"Math","name":"a","color":"#F00","frequencyLow":8,"frequencyHigh":12})"
        << false;
    QTest::newRow("not JSON") << "Rhythm 8 12" << false;
}

void TestCustomRhythmAlgorithm::factory()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    std::unique_ptr<CustomRhythmAlgorithm> algorithm(CustomRhythmAlgorithm::fromJsonString(line));
    QCOMPARE(algorithm != nullptr, accepted);
    if (algorithm) {
        QCOMPARE(algorithm->name(), QStringLiteral("a"));
        QCOMPARE(algorithm->color(), QStringLiteral("#F00"));
        QCOMPARE(algorithm->dataType(), CustomBCIAlgorithm::DataType_Spectrum);
        // The default mode is Average.
        QCOMPARE(algorithm->mode(), CustomRhythmAlgorithm::Calculate_Average);
        QVERIFY(algorithm->visibleToControl());
    }
}

void TestCustomRhythmAlgorithm::modes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("expected");
    // Mode text is matched regardless of case, and the full words "maximum" and "Minimal" are
    // accepted. "x-Max" and empty text fall back to Average.
    QTest::newRow("Max") << "Max" << int(CustomRhythmAlgorithm::Calculate_Max);
    QTest::newRow("maximum") << "maximum" << int(CustomRhythmAlgorithm::Calculate_Max);
    QTest::newRow("MIN") << "MIN" << int(CustomRhythmAlgorithm::Calculate_Min);
    QTest::newRow("Minimal") << "Minimal" << int(CustomRhythmAlgorithm::Calculate_Min);
    QTest::newRow("Average") << "Average" << int(CustomRhythmAlgorithm::Calculate_Average);
    QTest::newRow("x-Max") << "x-Max" << int(CustomRhythmAlgorithm::Calculate_Average);
    QTest::newRow("empty") << "" << int(CustomRhythmAlgorithm::Calculate_Average);
}

void TestCustomRhythmAlgorithm::modes()
{
    QFETCH(QString, mode);
    QFETCH(int, expected);
    const auto algorithm
        = make(QStringLiteral(R"("frequencyLow":1,"frequencyHigh":2,"mode":"%1")").arg(mode));
    QVERIFY(algorithm);
    QCOMPARE(int(algorithm->mode()), expected);
}

void TestCustomRhythmAlgorithm::channelList_data()
{
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QList<int>>("indexes");
    QTest::newRow("empty") << "" << QList<int> {};
    // The montage is O1, O2, "O1 X". The parts are trimmed, so in "1, O2" the name O2 resolves to
    // 1, a duplicate, and only {1} remains. Duplicates keep their first position, numbers are kept
    // even when negative or out of range, and name lookup is case-sensitive ("o1" is skipped). A
    // blank inside a name is kept ("O1 X" resolves to 2), and "0x1" is neither a number nor a
    // name.
    QTest::newRow("number and blank-led name") << "1, O2" << QList<int> {1};
    // A name after ", " was looked up with its blank and never found.
    QTest::newRow("blank-led name") << "0, O2" << QList<int> {0, 1};
    QTest::newRow("names") << "O2,O1" << QList<int> {1, 0};
    QTest::newRow("duplicates taken once") << "O2,1, 1 ,O2" << QList<int> {1};
    QTest::newRow("negative and large numbers kept") << "-1,5" << QList<int> {-1, 5};
    QTest::newRow("unknown names skipped") << "Cz,o1,O1" << QList<int> {0};
    QTest::newRow("empty parts skipped") << ",,O2," << QList<int> {1};
    QTest::newRow("name written with a blank") << "O1 X" << QList<int> {2};
    QTest::newRow("hex is not a number") << "0x1" << QList<int> {};
}

void TestCustomRhythmAlgorithm::channelList()
{
    QFETCH(QString, channels);
    QFETCH(QList<int>, indexes);
    // The list is set before the algorithm is made, because the channel text is resolved against
    // the list in effect at construction.
    CustomBCIAlgorithm::DeviceChannels = QStringList {"O1", "O2", "O1 X"};
    const auto algorithm = make(
        QStringLiteral(R"("frequencyLow":8,"frequencyHigh":12,"channels":"%1")").arg(channels));
    QVERIFY(algorithm);
    // channels() returns the text unchanged.
    QCOMPARE(algorithm->channels(), channels);
    QCOMPARE(algorithm->channelIndexes(), indexes);
}

void TestCustomRhythmAlgorithm::bandLimitsAreInclusive()
{
    const auto algorithm = make(R"("frequencyLow":8,"frequencyHigh":12)");
    // Bins 8, 9, 10, 11 and 12 Hz count: 5 of 21.
    QCOMPARE(algorithm->processSpectrumData({flatSpectrum()}, 1.0f), 500.0 / 21.0);
    // Doubling the 12 Hz bin adds to both sums.
    QCOMPARE(algorithm->processSpectrumData({flatSpectrum({{12, 2}})}, 1.0f), 600.0 / 22.0);
    // Doubling the 13 Hz bin adds to the total only.
    QCOMPARE(algorithm->processSpectrumData({flatSpectrum({{13, 2}})}, 1.0f), 500.0 / 22.0);
    // With a 0.5 Hz step the same bins cover 0 to 10 Hz: 8, 8.5, ... 10 are five bins again.
    QCOMPARE(algorithm->processSpectrumData({flatSpectrum()}, 0.5f), 500.0 / 21.0);
    // processData gives 0; only spectrum data yields a share.
    QCOMPARE(algorithm->processData({{1, 2}}), 0.0);
}

void TestCustomRhythmAlgorithm::sharesReduceByMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("expected");
    // The two channels hold 20 and 40 percent, so Max gives 40, Min gives 20 and Average gives 30.
    QTest::newRow("Max") << "Max" << 40.0;
    QTest::newRow("Min") << "Min" << 20.0;
    QTest::newRow("Average") << "Average" << 30.0;
}

void TestCustomRhythmAlgorithm::sharesReduceByMode()
{
    QFETCH(QString, mode);
    QFETCH(double, expected);
    const auto algorithm
        = make(QStringLiteral(R"("frequencyLow":8,"frequencyHigh":12,"mode":"%1")").arg(mode));
    const double value
        = algorithm->processSpectrumData({spectrumWithShare(20), spectrumWithShare(40)}, 1.0f);
    QCOMPARE(value, expected);
}

void TestCustomRhythmAlgorithm::unusableChannelsGiveZero()
{
    const auto algorithm = make(R"("frequencyLow":8,"frequencyHigh":12,"channels":"-1,0,1,2,7")");
    // Invalid indexes are kept in the list and dealt with only during processing.
    QCOMPARE(algorithm->channelIndexes(), (QList<int> {-1, 0, 1, 2, 7}));
    // Channel 0 empty, channel 1 all zeros (total 0), channel 2 NaN, 7 and -1 outside.
    QList<float> nan = flatSpectrum();
    nan[3] = std::nanf("");
    const QList<QList<float>> spectra {{}, QList<float>(21, 0.0f), nan};
    // When no listed channel gives a usable spectrum, the result is 0, and an empty list of
    // spectra also gives 0.
    QCOMPARE(algorithm->processSpectrumData(spectra, 1.0f), 0.0);
    QCOMPARE(algorithm->processSpectrumData({}, 1.0f), 0.0);
}

void TestCustomRhythmAlgorithm::emptyChannelTextMeansEveryChannel()
{
    const auto algorithm = make(R"("frequencyLow":8,"frequencyHigh":12,"mode":"Max")");
    // Empty channel text resolves to no indexes until the first processing, which then picks every
    // channel of that block: 0 and 1.
    QVERIFY(algorithm->channelIndexes().isEmpty());
    QCOMPARE(
        algorithm->processSpectrumData({spectrumWithShare(20), spectrumWithShare(40)}, 1.0f), 40.0);
    QCOMPARE(algorithm->channelIndexes(), (QList<int> {0, 1}));
    // The channels stay chosen until the channel list is resolved again.
    QCOMPARE(algorithm->processSpectrumData(
                 {spectrumWithShare(20), spectrumWithShare(40), spectrumWithShare(90)}, 1.0f),
        40.0);
    // updateChannelInfo resolves again from the empty text, so the next block picks all three
    // channels, and Max gives 90.
    algorithm->updateChannelInfo();
    QCOMPARE(algorithm->processSpectrumData(
                 {spectrumWithShare(20), spectrumWithShare(40), spectrumWithShare(90)}, 1.0f),
        90.0);
}

// A channels text naming only channels the montage does not have resolved to no index, and
// "no index" was then taken for "every channel": the band share of Cz came from all channels.
void TestCustomRhythmAlgorithm::unknownChannelNamesChooseNone()
{
    CustomBCIAlgorithm::DeviceChannels = QStringList {"O1", "O2"};
    const auto algorithm = make(R"("frequencyLow":8,"frequencyHigh":12,"channels":"Cz")");
    // Names that all fail to resolve leave the list empty, but unlike empty text this chooses no
    // channel: the result is 0 and the list stays empty.
    QVERIFY(algorithm->channelIndexes().isEmpty());
    QCOMPARE(
        algorithm->processSpectrumData({spectrumWithShare(20), spectrumWithShare(40)}, 1.0f), 0.0);
    QVERIFY(algorithm->channelIndexes().isEmpty());

    // Once the montage has the channel, resolving again finds it.
    CustomBCIAlgorithm::DeviceChannels = QStringList {"O1", "O2", "Cz"};
    // After the montage gains Cz, resolving again gives index 2, and that channel's share is 70.
    algorithm->updateChannelInfo();
    QCOMPARE(algorithm->channelIndexes(), QList<int> {2});
    QCOMPARE(algorithm->processSpectrumData(
                 {spectrumWithShare(20), spectrumWithShare(40), spectrumWithShare(70)}, 1.0f),
        70.0);
}

QTEST_GUILESS_MAIN(TestCustomRhythmAlgorithm)
#include "tst_customrhythmalgorithm.moc"
