// Hostile input at the engine's entry: non-finite and huge samples, sampling rates beyond the
// engine's bound and index history sizes that would exhaust memory.

#include "cortexcorefixtures.h"
#include "engine/cortexcore.h"
#include "engine/devices/manualdeviceclock.h"
#include "foundation/globalconsole.h"
#include "signal/cortexcommon.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

using namespace cortexfixtures;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

bool allFinite(const QList<float> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](float v) { return std::isfinite(v); });
}

bool allFinite(const QList<QList<float>> &lists)
{
    return std::all_of(
        lists.cbegin(), lists.cend(), [](const QList<float> &list) { return allFinite(list); });
}

} // namespace

class TestCortexCoreInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void nothingPublishedIsNonFinite_data();
    void nothingPublishedIsNonFinite();
    void overflowAfterAPlainCopyRepeatsItsLastSample();
    void rateAboveTheBoundIsRefused_data();
    void rateAboveTheBoundIsRefused();
    void indexHistorySizeIsBounded();
};

void TestCortexCoreInput::nothingPublishedIsNonFinite_data()
{
    QTest::addColumn<float>("bad");
    QTest::addColumn<bool>("filters");
    QTest::newRow("NaN, filters off") << notANumber << false;
    QTest::newRow("+inf, filters off") << inf << false;
    QTest::newRow("-inf, filters off") << -inf << false;
    QTest::newRow("NaN, filters on") << notANumber << true;
    QTest::newRow("1e38, filters off") << 1e38f << false;
    QTest::newRow("-3e38, filters on") << -3e38f << true;
}

void TestCortexCoreInput::nothingPublishedIsNonFinite()
{
    // With every filter off nothing stood between a device's NaN or infinity and the published
    // data: the sample reached filteredData and made a whole window of spectra non-finite.
    QFETCH(float, bad);
    QFETCH(bool, filters);

    auto clock = std::make_shared<ManualDeviceClock>();
    CortexCore core;
    core.setClock(clock);
    if (!filters)
        core.setFilters(0, 0, 0, 0);
    // Channel 1 is channel 0 minus channel 2, scaled: the montage arithmetic must stay finite
    // too.
    QList<MontageChannel> montage = plainMontage(3);
    montage[1].referenceIndex = 2;
    montage[1].scale = 4;
    QVERIFY(setUp(core, 3, 250, montage));
    core.startSpectrumCalculation(1, 0.5, 10);
    core.enableDataGrabMode(true);

    qint64 position = 0;
    for (int b = 0; b < 8; ++b) {
        Block block = sine(3, 125, position, 250, 10, 20);
        if (b >= 2) {
            // Bad samples on every channel, with the opposite sign on channel 2.
            for (int k = 0; k < 125; k += 5) {
                block[0][k] = bad;
                block[1][k] = bad;
                block[2][k] = std::isnan(bad) ? bad : -bad;
            }
        }
        position += 125;
        clock->advance(500);
        const CortexDataResult result = core.addDataChannelWise(block);
        QVERIFY(allFinite(result.filteredData));
        QVERIFY(allFinite(result.spectra));
        for (const QMap<QString, float> &rhythms : result.rhythms) {
            for (float share : rhythms)
                QVERIFY(std::isfinite(share));
        }
        QVERIFY(
            std::isfinite(result.meditation.value) && std::isfinite(result.concentration.value));
    }
    QVERIFY(allFinite(core.getRawDeviceData()));
    QVERIFY(allFinite(core.getRawData()));
    QVERIFY(allFinite(core.getFilteredData()));
    QVERIFY(allFinite(core.getLastSpectrum()));
    QVERIFY(allFinite(core.grabOriginalData()));
    for (const TimestampedData &entry : core.grabSpectrumData())
        QVERIFY(allFinite(entry.data));
    for (const StandartRhythmSample &sample : core.getLastStandartRhythms())
        QVERIFY(std::isfinite(sample.spectrumPower) && std::isfinite(sample.alpha));
}

void TestCortexCoreInput::overflowAfterAPlainCopyRepeatsItsLastSample()
{
    // A plain copy of a device channel is not guarded a second time after the montage (the input
    // guard already did): its last sample must still be the one a later overflow falls back to,
    // once a scale is set without a rebuild.
    CortexCore core;
    core.setFilters(0, 0, 0, 0);
    QVERIFY(setUp(core, 1, 250));
    QCOMPARE(core.addDataChannelWise({{1, 2, 3}}).filteredData, (Block {{1, 2, 3}}));
    core.setChannelScale(0, 1e38, false);
    // 1e9 (the input bound) times 1e38 is infinite in single precision.
    const CortexDataResult result = core.addDataChannelWise({{1e9f, 1e9f}});
    QCOMPARE(result.filteredData, (Block {{3, 3}}));
}

void TestCortexCoreInput::rateAboveTheBoundIsRefused_data()
{
    QTest::addColumn<float>("rate");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the bound itself") << float(CortexCommon::MaxSamplingRate) << true;
    QTest::newRow("just above") << float(CortexCommon::MaxSamplingRate) + 1 << false;
    QTest::newRow("1e11 Hz (an EDF record of 1 us)") << 1e11f << false;
    QTest::newRow("infinite") << inf << false;
}

void TestCortexCoreInput::rateAboveTheBoundIsRefused()
{
    // A source claiming 1e11 Hz sized the rolling buffers, filters and analysers by that rate
    // until memory ran out.
    QFETCH(float, rate);
    QFETCH(bool, accepted);

    CortexCore core;
    QVERIFY(setUp(core, 2, 250));
    QSignalSpy recreated(&core, &CortexCore::dataRecreated);
    core.startDevice(amplifier(4, rate, QStringLiteral("Fast")), plainMontage(4), 4);
    QCOMPARE(core.getCurrentDeviceFrequency(), accepted ? rate : 0.0f);
    QCOMPARE(core.getCurrentMontage().size(), accepted ? 4 : 0);
    QVERIFY(!recreated.isEmpty());
    if (!accepted) {
        QVERIFY(GlobalConsole::currentText().contains(QStringLiteral("DEVICE Fast REFUSED")));
        // Blocks of the refused device find no set-up.
        QVERIFY(core.addDataChannelWise(zeros(4, 10)).filteredData.isEmpty());
    }
    // A nameless set-up never starts a device; the rate decides whether it is set up at all.
    QVERIFY(!core.createDevice(3, rate));
    QCOMPARE(core.getCurrentMontage().size(), accepted ? 3 : 0);
}

void TestCortexCoreInput::indexHistorySizeIsBounded()
{
    // The history sizes went straight into the normaliser's allocation: 1,000,000,000 aborted
    // with bad_alloc and INT_MAX overflowed.
    CortexCore core;
    QVERIFY(setUp(core, 1, 250));
    for (int size : {1'000'000'000, INT_MAX}) {
        core.startMetaIndexMetering(
            0, QList<int>({0}), 0, 100, 0, 100, 0, 100, size, size, size, 16, true);
        core.addDataChannelWise(zeros(1, 10));
    }
    QCOMPARE(core.getLastMetaIndexResult(0).result, -1.0f);
}

QTEST_GUILESS_MAIN(TestCortexCoreInput)
#include "tst_cortexcoreinput.moc"
