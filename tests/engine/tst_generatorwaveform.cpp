#include "engine/devices/generatorwaveform.h"

#include <QTest>

#include <cmath>
#include <numbers>

using Block = QList<QList<float>>;
using Parameters = GeneratorWaveform::Parameters;

namespace {

Parameters parameters(
    float rate, float base = 10.0f, float increment = 0.0f, float amplitude = 250.0f)
{
    Parameters p;
    p.samplingRate = rate;
    p.baseFrequency = base;
    p.frequencyIncrement = increment;
    p.amplitude = amplitude;
    return p;
}

// Indices of the R peaks of one ECG channel: the samples at -amplitude exactly.
QList<int> peakIndices(const QList<float> &channel, float amplitude)
{
    QList<int> peaks;
    for (int i = 0; i < channel.size(); ++i) {
        if (channel.at(i) == -amplitude)
            peaks.append(i);
    }
    return peaks;
}

QList<int> differences(const QList<int> &values)
{
    QList<int> result;
    for (int i = 1; i < values.size(); ++i)
        result.append(values.at(i) - values.at(i - 1));
    return result;
}

} // namespace

class TestGeneratorWaveform : public QObject
{
    Q_OBJECT

private slots:
    void everyChannelHasTheBlockLength_data();
    void everyChannelHasTheBlockLength();
    void nothingToMake_data();
    void nothingToMake();
    void sines_data();
    void sines();
    void sinePhaseStaysExactInLongRuns();
    void sawAndMeander_data();
    void sawAndMeander();
    void shorterPeriodAfterChange();
    void ecgBeatLengths_data();
    void ecgBeatLengths();
    void ecgTemplateShape();
    void ecgChannelsStayEqualAfterHeartRateChange();
    void randomIsRepeatableAndPerObject();
};

void TestGeneratorWaveform::everyChannelHasTheBlockLength_data()
{
    QTest::addColumn<int>("type");
    const char *rows[] = {"Sine", "Saw", "Random", "Meander", "DoubleSine", "ModulatedSine", "ECG"};
    for (int type = 0; type < 7; ++type)
        QTest::newRow(rows[type]) << type;
}

void TestGeneratorWaveform::everyChannelHasTheBlockLength()
{
    QFETCH(int, type);
    GeneratorWaveform waveform;
    Parameters p = parameters(250, 10, 3.5f);
    p.secondFrequency = type == GeneratorWaveform::DoubleSine ? 2.0f : 0.0f;
    p.modulationFrequency = type == GeneratorWaveform::ModulatedSine ? 2.0f : 0.0f;
    for (int samples : {1, 12, 13, 250, 7}) {
        const Block block = waveform.make(type, p, 6, samples);
        QCOMPARE(block.size(), 6);
        for (const QList<float> &channel : block) {
            QCOMPARE(channel.size(), samples);
            for (float value : channel)
                QVERIFY(std::isfinite(value));
        }
    }
}

void TestGeneratorWaveform::nothingToMake_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samples");

    QTest::newRow("unknown type 42") << 42 << 250.0f << 4 << 10;
    QTest::newRow("negative type") << -1 << 250.0f << 4 << 10;
    QTest::newRow("rate 0") << 0 << 0.0f << 4 << 10;
    QTest::newRow("rate NaN") << 0 << std::numeric_limits<float>::quiet_NaN() << 4 << 10;
    QTest::newRow("no channel") << 6 << 250.0f << 0 << 10;
    QTest::newRow("no sample") << 1 << 250.0f << 4 << 0;
}

void TestGeneratorWaveform::nothingToMake()
{
    QFETCH(int, type);
    QFETCH(float, rate);
    QFETCH(int, channels);
    QFETCH(int, samples);
    GeneratorWaveform waveform;
    QVERIFY(waveform.make(type, parameters(rate), channels, samples).isEmpty());
}

void TestGeneratorWaveform::sines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("second");
    QTest::addColumn<float>("modulation");

    QTest::newRow("sine") << int(GeneratorWaveform::Sine) << 0.0f << 0.0f;
    QTest::newRow("double sine 10 + 2 Hz") << int(GeneratorWaveform::DoubleSine) << 2.0f << 0.0f;
    QTest::newRow("10 Hz modulated by 2 Hz")
        << int(GeneratorWaveform::ModulatedSine) << 0.0f << 2.0f;
}

void TestGeneratorWaveform::sines()
{
    QFETCH(int, type);
    QFETCH(float, second);
    QFETCH(float, modulation);

    Parameters p = parameters(250, 10, 1.5f, 100);
    p.secondFrequency = second;
    p.modulationFrequency = modulation;
    GeneratorWaveform waveform;
    // Two blocks must join into one continuous wave.
    const Block block = waveform.make(type, p, 3, 100);
    const Block next = waveform.make(type, p, 3, 150);
    QCOMPARE(waveform.sampleIndex(), 250);

    float peak = 0;
    for (int i = 0; i < 3; ++i) {
        const QList<float> channel = block.at(i) + next.at(i);
        for (int n = 0; n < channel.size(); ++n) {
            const double t = 2 * std::numbers::pi * n / 250.0;
            double expected = std::sin((10 + 1.5 * i) * t);
            if (second > 0)
                expected += std::sin((second + 1.5 * i) * t);
            else if (modulation > 0)
                expected *= std::abs(std::sin(modulation * t));
            QVERIFY2(std::abs(channel.at(n) - 100 * expected) < 1e-3,
                qPrintable(QStringLiteral("channel %1 sample %2").arg(i).arg(n)));
            peak = qMax(peak, std::abs(channel.at(n)));
        }
    }
    // The sum of two sines reaches almost twice the amplitude; the others stay within it.
    if (second > 0)
        QVERIFY(peak > 190 && peak <= 200);
    else
        QVERIFY(peak <= 100.0001f);
}

void TestGeneratorWaveform::sinePhaseStaysExactInLongRuns()
{
    // A phase kept as (sample count x 2π / rate) in single precision loses its fraction after
    // about 2^24 samples (4.7 h at 1000 Hz): the sine turns into steps and drifts in frequency.
    Parameters p = parameters(1000, 10, 0, 250);
    for (qint64 start : {qint64(1) << 24, qint64(3'000'000'000), qint64(1) << 40}) {
        GeneratorWaveform waveform;
        waveform.setSampleIndex(start);
        const QList<float> channel = waveform.make(GeneratorWaveform::Sine, p, 1, 200).first();
        for (int j = 0; j < channel.size(); ++j) {
            // 10 Hz at 1000 Hz: the phase of sample n is 2π (n mod 100) / 100, exactly.
            const qint64 n = start + j;
            const double expected = 250 * std::sin(2 * std::numbers::pi * double(n % 100) / 100.0);
            QVERIFY2(std::abs(channel.at(j) - expected) < 1e-2,
                qPrintable(QStringLiteral("start %1 sample %2").arg(start).arg(j)));
        }
    }
}

void TestGeneratorWaveform::sawAndMeander_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("base");
    QTest::addColumn<QList<float>>("period"); // one full cycle, channel 0

    QList<float> saw;
    for (int k = 0; k < 25; ++k)
        saw.append(10.0f * k);
    QTest::newRow("saw 250 Hz, 10 Hz: 0, 10 ... 240")
        << int(GeneratorWaveform::Saw) << 10.0f << saw;
    QTest::newRow("saw with base 0: period 2")
        << int(GeneratorWaveform::Saw) << 0.0f << QList<float> {0, 125};
    QList<float> meander(25, 0.0f);
    meander += QList<float>(25, 250.0f);
    QTest::newRow("meander 250 Hz, 10 Hz: 25 low, 25 high")
        << int(GeneratorWaveform::Meander) << 10.0f << meander;
    QTest::newRow("meander with base 0: period 2")
        << int(GeneratorWaveform::Meander) << 0.0f << QList<float> {0, 0, 250, 250};
}

void TestGeneratorWaveform::sawAndMeander()
{
    QFETCH(int, type);
    QFETCH(float, base);
    QFETCH(QList<float>, period);

    GeneratorWaveform waveform;
    const Parameters p = parameters(250, base);
    // Blocks of awkward sizes must join seamlessly into repeated cycles.
    QList<float> joined;
    for (int samples : {7, 13, 1, 29, 200})
        joined += waveform.make(type, p, 2, samples).first();
    for (int n = 0; n < joined.size(); ++n)
        QCOMPARE(joined.at(n), period.at(n % period.size()));
}

void TestGeneratorWaveform::shorterPeriodAfterChange()
{
    // A position kept from a longer period used to overshoot once (saw above the amplitude)
    // or, for the meander, never to meet the shorter period again and stick at one level.
    GeneratorWaveform waveform;
    waveform.make(GeneratorWaveform::Saw, parameters(250, 1), 1, 200);
    waveform.make(GeneratorWaveform::Meander, parameters(250, 1), 1, 200);
    const QList<float> saw
        = waveform.make(GeneratorWaveform::Saw, parameters(250, 50), 1, 20).first();
    for (float value : saw)
        QVERIFY(value < 250);
    const QList<float> meander
        = waveform.make(GeneratorWaveform::Meander, parameters(250, 50), 1, 20).first();
    QVERIFY(meander.contains(0.0f));
    QVERIFY(meander.contains(250.0f));
}

void TestGeneratorWaveform::ecgBeatLengths_data()
{
    QTest::addColumn<float>("hrv");
    QTest::addColumn<QList<int>>("lengths");

    QList<int> varying;
    for (int s = 0; s <= 24; s += 2)
        varying.append(250 - s); // 250, 248 ... 226
    for (int s = 23; s >= 1; s -= 2)
        varying.append(250 - s); // 227, 229 ... 249
    for (int s = 2; s <= 8; s += 2)
        varying.append(250 - s); // 248, 246 ...
    QTest::newRow("250 Hz, 60 bpm, variability 0.5") << 0.5f << varying;
    QTest::newRow("variability 0.1: step 0") << 0.1f << QList<int>(20, 250);
}

void TestGeneratorWaveform::ecgBeatLengths()
{
    QFETCH(float, hrv);
    QFETCH(QList<int>, lengths);

    Parameters p = parameters(250, 10, 0, 250);
    p.ecgBpm = 60;
    p.ecgHrv = hrv;
    GeneratorWaveform waveform;
    QList<float> channel;
    int total = 0;
    for (int length : lengths)
        total += length;
    while (channel.size() < total + 250)
        channel += waveform.make(GeneratorWaveform::ECG, p, 1, 13).first();
    const QList<int> beats = differences(peakIndices(channel, 250));
    QCOMPARE(beats.mid(0, lengths.size()), lengths);
}

void TestGeneratorWaveform::ecgTemplateShape()
{
    const QList<float> beat = GeneratorWaveform::ecgTemplate(250);
    QCOMPARE(beat.size(), 250);
    // P wave peak 0.1 in the middle of its 15 %, R peak 1.0 at 29 %, S at -0.4 from 33 %,
    // T wave peak 0.2 at 60 %, flat from 70 % on.
    QVERIFY(std::abs(beat.at(18) - 0.1f) < 2e-3);
    QCOMPARE(beat.at(72), 1.0f);
    QVERIFY(std::abs(*std::min_element(beat.begin(), beat.end()) + 0.4f) < 1e-6);
    QVERIFY(std::abs(beat.at(150) - 0.2f) < 1e-6);
    for (int n = 175; n < 250; ++n)
        QCOMPARE(beat.at(n), 0.0f);
}

void TestGeneratorWaveform::ecgChannelsStayEqualAfterHeartRateChange()
{
    // A faster heart rate rebuilds a shorter beat template; a channel whose position lay past
    // its end used to skip those samples, so its list came out shorter than the others.
    Parameters p = parameters(250, 10, 1.0f, 250);
    p.ecgBpm = 60;
    p.ecgHrv = 0;
    GeneratorWaveform waveform;
    waveform.make(GeneratorWaveform::ECG, p, 2, 200); // channel 0 at position 200 of 250
    p.ecgBpm = 120; // channel 0 beat now 125 samples, channel 1 83
    const Block block = waveform.make(GeneratorWaveform::ECG, p, 2, 40);
    QCOMPARE(block.at(0).size(), 40);
    QCOMPARE(block.at(1).size(), 40);
    // Channel 0 starts a new beat at once, so its next R peak comes a template's 29 % later.
    const Block more = waveform.make(GeneratorWaveform::ECG, p, 2, 300);
    const QList<int> peaks = peakIndices(block.at(0) + more.at(0), 250);
    QCOMPARE(peaks.value(0), int(125 * 0.29));
    QCOMPARE(differences(peaks).value(0), 125);
}

void TestGeneratorWaveform::randomIsRepeatableAndPerObject()
{
    const Parameters p = parameters(250, 10, 0, 250);
    GeneratorWaveform alone;
    const Block reference = alone.make(GeneratorWaveform::Random, p, 2, 500);
    for (const QList<float> &channel : reference) {
        for (float value : channel)
            QVERIFY(value >= -250 && value < 250);
    }
    QVERIFY(reference.at(0) != reference.at(1));

    // The same sequence in every run, and one generator's draws do not disturb another's.
    GeneratorWaveform lone;
    GeneratorWaveform first;
    GeneratorWaveform second;
    for (int chunk = 0; chunk < 5; ++chunk) {
        second.make(GeneratorWaveform::Random, p, 3, 77);
        QCOMPARE(first.make(GeneratorWaveform::Random, p, 2, 100),
            lone.make(GeneratorWaveform::Random, p, 2, 100));
    }
    GeneratorWaveform fresh;
    QCOMPARE(fresh.make(GeneratorWaveform::Random, p, 2, 500), reference);
}

QTEST_GUILESS_MAIN(TestGeneratorWaveform)
#include "tst_generatorwaveform.moc"
