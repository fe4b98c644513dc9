/*
 * Tests the preprocessor that turns each multi-channel window into one row of amplitude-spectrum
 * features. Each channel contributes the bins whose frequency f satisfies low <= f < high, with
 * channel blocks joined in input order. The first four tests run process() directly on synthetic
 * sines at a set sampling rate. The last test feeds stacks through a list-backed DataSource into
 * the ICA collection, then drives CollectICABuffer and CalcICA by hand.
 */
#include "recognition/datasource.h"
#include "recognition/portalpreprocessor.h"
#include "recognitionfixtures.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

// Sends a fixed list of stacks, one per Send(), then endOfData.
class ListSource : public DataSource
{
public:
    explicit ListSource(QList<QList<QList<double>>> stacks)
        : DataSource(0.1, 100)
        , m_stacks(std::move(stacks))
    { }
    void startSending(bool) override
    {
        // The loop runs size + 1 times, so every stack is sent and the final Send() emits
        // endOfData.
        for (qsizetype i = 0; i <= m_stacks.size(); ++i)
            Send();
    }
    void Send() override
    {
        // m_next is the cursor into m_stacks, so once it reaches the end every further call only
        // signals endOfData.
        if (m_next >= m_stacks.size()) {
            emit endOfData();
            return;
        }
        emit receivedNewStack(m_stacks.at(m_next++), 0);
    }

private:
    QList<QList<QList<double>>> m_stacks;
    qsizetype m_next = 0;
};

// Returns the samples amplitude * sin(2 pi hz i / rate) for i from 0, as floats. A whole number of
// cycles per window puts the tone exactly on a bin.
QList<float> sine(int samples, double hz, double rate, double amplitude = 1)
{
    QList<float> x(samples);
    for (int i = 0; i < samples; ++i)
        x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return x;
}

} // namespace

class tst_PortalPreprocessor : public QObject
{
    Q_OBJECT
private slots:
    void bandOfTheRecogniser();
    void bandLimits_data();
    void bandLimits();
    void sineAmplitude();
    void emptyInput();
    void icaCollection();
};

void tst_PortalPreprocessor::bandOfTheRecogniser()
{
    // 2 s windows at 125 Hz: 250 samples padded to 256, bins 0.488 Hz apart, 1 <= f < 45 Hz
    // keeps bins 3 to 92, 90 features per channel, channel 0 first.
    PortalPreprocessor preprocessor(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    preprocessor.setSamplingRate(125);
    const FloatMatrix window {sine(250, 10, 125, 1), sine(250, 20, 125, 3)};
    const FloatMatrix features = preprocessor.process(window);
    QCOMPARE(features.size(), 1);
    QCOMPARE(features[0].size(), 180);
    // The 10 Hz peak of channel 0 lies near bin 20.5 (feature 17 or 18), the 20 Hz peak of
    // channel 1 near bin 41 (feature 90 + 38).
    const auto peak = [&](int from) {
        // Gives the offset of the largest feature inside the 90-feature block that starts at from,
        // which is the peak bin counted from the block's first kept bin, 3.
        return int(std::max_element(features[0].cbegin() + from, features[0].cbegin() + from + 90)
            - features[0].cbegin() - from);
    };
    QVERIFY(peak(0) == 17 || peak(0) == 18);
    QCOMPARE(peak(90), 38);
}

void tst_PortalPreprocessor::bandLimits_data()
{
    // 128 samples at 128 Hz: bins at every whole Hz, 0 ... 64.
    QTest::addColumn<float>("low");
    QTest::addColumn<float>("high");
    QTest::addColumn<int>("count");
    // Band 10..20 keeps bins 10 to 19, which is 10 bins. Band 9.5..20.5 keeps bins 10 to 20, which
    // is 11. Band 60..500 keeps bins 60 to 64, which is 5. A band with low above high keeps none.
    QTest::newRow("bin at low included, bin at high excluded") << 10.0f << 20.0f << 10;
    QTest::newRow("between bins") << 9.5f << 20.5f << 11;
    QTest::newRow("high above Nyquist ends at the last bin") << 60.0f << 500.0f << 5;
    QTest::newRow("empty band") << 20.0f << 10.0f << 0;
}

void tst_PortalPreprocessor::bandLimits()
{
    QFETCH(float, low);
    QFETCH(float, high);
    QFETCH(int, count);
    PortalPreprocessor preprocessor(low, high, PortalPreprocessor::CanyonKnn);
    preprocessor.setSamplingRate(128);
    // Only the feature count matters here, so a single channel of a 5 Hz sine is enough.
    QCOMPARE(preprocessor.process({sine(128, 5, 128)})[0].size(), count);
}

void tst_PortalPreprocessor::sineAmplitude()
{
    // A band of 0 to 100 Hz covers every bin from 0 to 64, including the Nyquist bin, so all 65
    // bins are kept.
    PortalPreprocessor preprocessor(0.0f, 100.0f, PortalPreprocessor::CanyonKnn);
    preprocessor.setSamplingRate(128);
    const QList<float> features = preprocessor.process({sine(128, 10, 128)})[0];
    QCOMPARE(features.size(), 65);
    // A unit-amplitude 10 Hz sine must read exactly 1 at bin 10 and 0 everywhere else. This shows
    // the spectrum is scaled to the signal's amplitude.
    for (int i = 0; i < features.size(); ++i)
        QVERIFY2(std::abs(features[i] - (i == 10 ? 1.0f : 0.0f)) < 1e-5f,
            qPrintable(QString::number(i)));
}

void tst_PortalPreprocessor::emptyInput()
{
    PortalPreprocessor preprocessor(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    preprocessor.setSamplingRate(125);
    // With no channels at all, the result is still one feature row, and that row is empty.
    const FloatMatrix none = preprocessor.process({});
    QCOMPARE(none.size(), 1);
    QVERIFY(none[0].isEmpty());
    // An empty channel contributes nothing (and not the previous channel's band again).
    QCOMPARE(preprocessor.process({sine(250, 10, 125), {}})[0].size(), 90);
}

void tst_PortalPreprocessor::icaCollection()
{
    const QJsonObject reference = Fixtures::load("fastica.json");
    const FloatMatrix mixed = Fixtures::matrix(reference.value("mixed"));
    QList<QList<QList<double>>> stacks;
    // Cuts every channel of the reference mix into consecutive 100-sample stacks. A tail shorter
    // than 100 samples is dropped.
    for (qsizetype start = 0; start + 100 <= mixed[0].size(); start += 100) {
        QList<QList<double>> stack;
        for (const QList<float> &channel : mixed) {
            QList<double> part;
            for (qsizetype i = start; i < start + 100; ++i)
                part.append(channel[i]);
            stack.append(part);
        }
        stacks.append(stack);
    }
    ListSource source(stacks);
    PortalPreprocessor preprocessor(1.0f, 45.0f, PortalPreprocessor::CanyonKnn);
    QSignalSpy calculated(&preprocessor, &Preprocessor::ICACalculated);
    preprocessor.startICACollection(&source);
    // QTRY_COMPARE keeps the event loop running until the ICACalculated signal arrives.
    QTRY_COMPARE(calculated.size(), 1);
    QVERIFY(preprocessor.icaReady());
    QCOMPARE(preprocessor.icaMatrix().size(), 3);
    // Once the separation is computed, the collected buffer has been emptied.
    QVERIFY(preprocessor.icaBuffer().isEmpty());

    // Stacks of 3 channels x 10 samples received twice leave 3 rows of 20 samples.
    const QList<QList<double>> small(3, QList<double>(10, 1.0));
    // Each call appends the stack's samples to its channel row instead of adding new rows.
    preprocessor.CollectICABuffer(small);
    preprocessor.CollectICABuffer(small);
    QCOMPARE(preprocessor.icaBuffer().size(), 3);
    QCOMPARE(preprocessor.icaBuffer()[2].size(), 20);
    // A failed separation (constant channels) stores an empty matrix and keeps icaReady.
    QTest::ignoreMessage(QtDebugMsg,
        "Eigenvalues of the covariance matrix are too small. Try rescaling the data matrix");
    // All-ones channels have a covariance with tiny eigenvalues, so the separation fails and logs
    // this debug message.
    preprocessor.CalcICA();
    QVERIFY(preprocessor.icaMatrix().isEmpty());
    QVERIFY(preprocessor.icaReady());
}

QTEST_GUILESS_MAIN(tst_PortalPreprocessor)
#include "tst_portalpreprocessor.moc"
