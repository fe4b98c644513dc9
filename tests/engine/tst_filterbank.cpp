/*
 * Checks FilterBank, which filters a multi-channel ChannelBlock in place, against a FilterChain
 * built per channel from the same montage settings. Each montage is built three times: the
 * processor's best form, at most AVX2, and the baseline. All three are fed identical input in
 * blocks of 1, 3 or 250 samples. The narrower forms must equal the best one bit for bit, and the
 * best one must stay within a relative 1e-6 of the reference chain. Two further tests check how
 * channels are grouped by settings and that a block whose width differs from the built montage is
 * not filtered.
 */
#include "engine/filterbank.h"
#include "signal/butterworthfilter.h"
#include "signal/filterchain.h"
#include "signal/notchfilter.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// The per-channel chain the engine used to build for a montage channel: the reference.
FilterChain chainFor(const MontageChannel &channel, float rate)
{
    // A section is appended only for a positive setting, in the order high-pass, low-pass, notch,
    // second notch, so channelWith(0, 4, 0, 4, 0, 0) yields an empty chain.
    FilterChain chain;
    if (channel.hpf > 0) {
        const float f = float(channel.hpf);
        chain.append(std::make_unique<ButterworthFilter>(
            AbstractFilter::HighPass, channel.hpfOrder, rate, f, f));
    }
    if (channel.lpf > 0) {
        const float f = float(channel.lpf);
        chain.append(std::make_unique<ButterworthFilter>(
            AbstractFilter::LowPass, channel.lpfOrder, rate, f, f));
    }
    if (channel.bsf > 0)
        chain.append(std::make_unique<NotchFilter>(rate, float(channel.bsf), 1.0f));
    if (channel.bsf2 > 0)
        chain.append(std::make_unique<NotchFilter>(rate, float(channel.bsf2), 1.0f));
    return chain;
}

MontageChannel channelWith(
    double hpf, int hpfOrder, double lpf, int lpfOrder, double bsf, double bsf2)
{
    MontageChannel channel(QStringLiteral("C"), 0, -1, lpf, hpf, bsf, 1, 1, 0);
    channel.hpfOrder = hpfOrder;
    channel.lpfOrder = lpfOrder;
    channel.bsf2 = bsf2;
    return channel;
}

// EEG-like test signal with a DC offset, mains hum and, when asked, a few non-finite samples.
QList<float> signalFor(int channel, int count, float rate, bool nonFinite)
{
    // The seed depends only on the channel, so each channel's input is the same on every run and
    // for every bank built from it.
    QRandomGenerator random(quint32(11 + channel));
    QList<float> values;
    for (int n = 0; n < count; ++n) {
        const double t = n / double(rate);
        // Each sample is a DC offset of 200, a 10 Hz wave of amplitude 20 phased by the channel
        // number, 50 Hz hum of amplitude 10, and uniform noise within ±2.5.
        values.append(float(200 + 20 * std::sin(2 * std::numbers::pi * 10 * t + channel)
            + 10 * std::sin(2 * std::numbers::pi * 50 * t) + 5 * (random.generateDouble() - 0.5)));
    }
    // The guard keeps indices 17, 18 and count / 2 inside the list and apart from index 0; a
    // positive and a negative infinity sit next to each other.
    if (nonFinite && count > 40) {
        values[0] = std::numeric_limits<float>::quiet_NaN(); // before any finite sample
        values[17] = std::numeric_limits<float>::infinity();
        values[18] = -std::numeric_limits<float>::infinity();
        values[count / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    return values;
}

bool closeEnough(float actual, float expected)
{
    // NaN never compares equal, so an expected NaN must be matched by an actual NaN rather than by
    // the difference test below.
    if (std::isnan(expected))
        return std::isnan(actual);
    // The tolerance is relative, with a floor of 1: an expected 200 allows 2e-4 of error, while an
    // expected 0.5 allows 1e-6.
    const double scale = std::max(1.0, std::fabs(double(expected)));
    return std::fabs(double(actual) - double(expected)) <= 1e-6 * scale;
}

} // namespace

class TestFilterBank : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void matchesPerChannelChains_data();
    void matchesPerChannelChains();
    void groupsChannelsBySettings();
    void blockOfAnotherWidthIsLeftAlone();
};

void TestFilterBank::matchesPerChannelChains_data()
{
    QTest::addColumn<QList<MontageChannel>>("montage");
    QTest::addColumn<float>("rate");
    QTest::addColumn<int>("blockSamples");

    const MontageChannel engine = channelWith(2, 4, 40, 4, 50, 0);
    // 21 identical channels fill neither a whole 4-wide nor a whole 8-wide run, unlike the 4- and
    // 8-channel rows below.
    const QList<MontageChannel> shared(21, engine);
    const QList<MontageChannel> belt
        = {channelWith(0.3, 4, 70, 4, 50, 0), channelWith(0, 4, 1, 4, 50, 0)};
    // Two channels share the engine settings, one has no filter at all, and the others use orders
    // 2, 3 and 8 and second notches at 60 and 100 Hz.
    const QList<MontageChannel> mixed = {engine, channelWith(1, 2, 30, 8, 50, 60), engine,
        channelWith(0, 4, 0, 4, 0, 0), channelWith(0.5, 3, 0, 4, 0, 100)};
    // Left out: a low-pass at half the rate, a notch at the rate itself, a high-pass at 0 order.
    const QList<MontageChannel> singular = {channelWith(2, 4, 125, 4, 250, 0),
        channelWith(2, 0, 40, 4, 0, 250), channelWith(0, 4, 500, 4, 50, 0)};

    for (int block : {1, 3, 250}) {
        for (float rate : {125.0f, 250.0f, 1000.0f}) {
            const QByteArray suffix = QByteArray(", ") + QByteArray::number(rate)
                + " Hz, blocks of " + QByteArray::number(block);
            QTest::newRow("21 channels, engine defaults" + suffix) << shared << rate << block;
            // One vector of the wider forms: their sections run in pairs.
            QTest::newRow("4 channels, engine defaults" + suffix)
                << shared.mid(0, 4) << rate << block;
            QTest::newRow("8 channels, engine defaults" + suffix)
                << shared.mid(0, 8) << rate << block;
            QTest::newRow("belt montage" + suffix) << belt << rate << block;
            QTest::newRow("mixed settings and orders" + suffix) << mixed << rate << block;
        }
        const QByteArray suffix = QByteArray(", blocks of ") + QByteArray::number(block);
        // This row runs only at 250 Hz, because its corner frequencies are placed relative to that
        // rate: 125 Hz is half of it and 250 Hz equals it.
        QTest::newRow("singular designs left out, 250 Hz" + suffix) << singular << 250.0f << block;
    }
}

void TestFilterBank::matchesPerChannelChains()
{
    QFETCH(QList<MontageChannel>, montage);
    QFETCH(float, rate);
    QFETCH(int, blockSamples);

    const int total = 1500;
    FilterBank bank;
    bank.build(montage, rate);
    // Every narrower form (AVX2 where the processor has more, SSE2) must give exactly what the
    // best one of this processor gives: all are the same IEEE arithmetic, no fused multiply-adds.
    std::array<FilterBank, 2> narrower;
    narrower[0].build(montage, rate, FilterBank::Instructions::AtMostAvx2);
    narrower[1].build(montage, rate, FilterBank::Instructions::Baseline);
    std::vector<FilterChain> chains;
    QList<QList<float>> inputs;
    for (qsizetype c = 0; c < montage.size(); ++c) {
        chains.push_back(chainFor(montage.at(c), rate));
        // Only even channels receive non-finite samples, so any montage with more than one channel
        // mixes channels with and without them.
        inputs.append(signalFor(int(c), total, rate, c % 2 == 0));
    }

    ChannelBlock block;
    std::array<ChannelBlock, 2> narrowerBlocks;
    // 1500 is divisible by 1, 3 and 250, so std::min never shortens a block here.
    for (int first = 0; first < total; first += blockSamples) {
        const int n = std::min(blockSamples, total - first);
        block.resize(montage.size(), n);
        for (qsizetype c = 0; c < montage.size(); ++c)
            std::copy_n(inputs.at(c).constData() + first, n, block.channel(c));
        for (size_t form = 0; form < narrower.size(); ++form) {
            // Each narrower bank filters its own copy, taken before bank.process changes block in
            // place; otherwise it would filter already-filtered samples.
            narrowerBlocks[form] = block;
            narrower[form].process(narrowerBlocks[form]);
        }
        bank.process(block);
        for (qsizetype c = 0; c < montage.size(); ++c) {
            for (const ChannelBlock &other : narrowerBlocks) {
                // The comparison is exact, except that two NaNs count as equal.
                QVERIFY(std::equal(block.channel(c), block.channel(c) + n, other.channel(c),
                    [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }));
            }
            QList<float> expected = inputs.at(c).mid(first, n);
            // Each reference chain keeps its state from earlier calls, just as the banks do, so
            // every block is compared in mid-stream rather than from a fresh start.
            chains[size_t(c)].process(&expected);
            for (int k = 0; k < n; ++k) {
                if (!closeEnough(block.channel(c)[k], expected.at(k))) {
                    QFAIL(qPrintable(QStringLiteral("channel %1, sample %2: %3 instead of %4")
                                         .arg(c)
                                         .arg(first + k)
                                         .arg(double(block.channel(c)[k]))
                                         .arg(double(expected.at(k)))));
                }
            }
        }
    }
}

void TestFilterBank::groupsChannelsBySettings()
{
    const MontageChannel engine = channelWith(2, 4, 40, 4, 50, 0);
    FilterBank bank;
    bank.build(QList<MontageChannel>(21, engine), 250);
    QCOMPARE(bank.groupCount(), 1);
    bank.build({engine, channelWith(0.3, 4, 70, 4, 50, 0), engine}, 250);
    // The two engine channels are not adjacent yet share one group, so grouping follows equal
    // settings, not position.
    QCOMPARE(bank.groupCount(), 2);
    // Channels without any filter need no group.
    bank.build({channelWith(0, 4, 0, 4, 0, 0)}, 250);
    QCOMPARE(bank.groupCount(), 0);
}

void TestFilterBank::blockOfAnotherWidthIsLeftAlone()
{
    FilterBank bank;
    bank.build(QList<MontageChannel>(2, channelWith(2, 4, 40, 4, 50, 0)), 250);
    ChannelBlock block;
    block.resize(3, 4);
    for (qsizetype c = 0; c < 3; ++c)
        std::fill_n(block.channel(c), 4, 7.0f);
    // The bank was built for 2 channels and the block has 3; afterwards only the last sample of
    // each channel is checked against the constant 7.
    bank.process(block);
    for (qsizetype c = 0; c < 3; ++c)
        QCOMPARE(block.channel(c)[3], 7.0f);
}

QTEST_APPLESS_MAIN(TestFilterBank)
#include "tst_filterbank.moc"
