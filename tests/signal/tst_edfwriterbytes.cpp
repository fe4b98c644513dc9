// The bytes the EDF writer puts on disk, pinned: fixed recordings (fixed start time, manual clock)
// written and compared byte for byte with files kept under data/. Recordings already made are
// read by other programs, so a change of the writer's speed must not change a single byte.
// ORVEX_WRITE_EDF_FIXTURES=1 writes the fixtures instead of comparing (only when the format is
// meant to change). The sample conversion runs vector instructions chosen at run time: each of
// its forms is compared with the published conversion here as well.

#include "foundation/clock.h"
#include "foundation/manualclock.h"
#include "signal/edfplusformat.h"
#include "signal/edfwriter.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

class TestEDFWriterBytes : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Clock::setCurrent(nullptr); }
    void fixedRecordingBytes_data();
    void fixedRecordingBytes();
    void sampleConversionForms_data();
    void sampleConversionForms();
    void bdfPacking();
};

namespace {
// A sample pattern with everything the conversion treats apart: fractions of a digital step,
// both signs, values beyond the physical range, infinities and NaN.
float sampleAt(int channel, qint64 n)
{
    switch ((n + channel) % 53) {
    case 7:
        return std::numeric_limits<float>::quiet_NaN();
    case 19:
        return 40000.0f;
    case 23:
        return -40000.0f;
    case 31:
        return std::numeric_limits<float>::infinity();
    case 37:
        return 32767.0f;
    case 41:
        return -32767.0f;
    default:
        return float(300.0 * std::sin(0.013 * double(n) * (channel + 1)) + 0.37 * channel);
    }
}

// Block lengths that cross record ends in every way: shorter than, equal to and longer than a
// record, and blocks that complete a record exactly.
const QList<int> blockLengths = {1, 7, 13, 64, 250, 3, 128, 97, 500, 31, 2, 250, 19};
} // namespace

void TestEDFWriterBytes::fixedRecordingBytes_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("blocks"); // blocks written, cycling through blockLengths
    QTest::addColumn<bool>("prefilters");
    QTest::addColumn<bool>("patient");
    QTest::addColumn<int>("annotationsPerBlock");

    QTest::newRow("edf with prefilters, patient and annotations")
        << QStringLiteral("writer-fixed.edf") << 3 << 250 << 40 << true << true << 1;
    QTest::newRow("bdf raw without prefilters")
        << QStringLiteral("writer-fixed.raw.bdf") << 2 << 128 << 30 << false << false << 0;
    QTest::newRow("edf with more annotations than room")
        << QStringLiteral("writer-annotations.edf") << 2 << 100 << 12 << false << false << 12;
}

void TestEDFWriterBytes::fixedRecordingBytes()
{
    QFETCH(QString, fixture);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, blocks);
    QFETCH(bool, prefilters);
    QFETCH(bool, patient);
    QFETCH(int, annotationsPerBlock);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto clock = std::make_shared<ManualClock>();
    Clock::setCurrent(clock);
    QList<QString> names;
    for (int c = 0; c < channels; ++c)
        names.append(QStringLiteral("Chan %1").arg(c + 1));
    QMap<QString, float> filters;
    if (prefilters)
        filters = {{QStringLiteral("HP"), 0.5f}, {QStringLiteral("LP"), 40.0f},
            {QStringLiteral("BS"), 50.0f}};
    const QString path = dir.filePath(fixture);
    EDFWriter writer(path, names, rate, filters);
    QVERIFY(writer.isFileOpen());
    // Local date and time given field by field: the same header bytes in every time zone.
    QVERIFY(writer.setStartDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 123))));
    if (patient) {
        PatientInfo info;
        info.gender = 1;
        info.birthYear = 1980;
        info.birthMonth = 6;
        info.birthDay = 21;
        info.name = QStringLiteral("Jane Roe");
        info.equipment = QStringLiteral("Headset 2");
        info.code = QStringLiteral("P-17");
        info.additional = QStringLiteral("left handed");
        writer.setPatientInfo(info);
    }
    writer.takeStartTime();

    qint64 written = 0;
    for (int b = 0; b < blocks; ++b) {
        const int length = blockLengths.at(b % blockLengths.size());
        QList<QList<float>> block(channels, QList<float>(length));
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < length; ++j)
                block[c][j] = sampleAt(c, written + j);
        writer.writeData(block);
        written += length;
        clock->advance(qint64(length) * 1000 / rate);
        for (int a = 0; a < annotationsPerBlock; ++a) {
            const QString text = QStringLiteral("mark %1.%2 \u00e9t\u00e9").arg(b).arg(a);
            if (a % 3 == 2)
                writer.addAnnotationR(text);
            else if (a % 3 == 1)
                writer.addAnnotation(text, int(written * 1000 / rate) - 5, 250);
            else
                writer.addAnnotation(text);
        }
        if (b == blocks / 2) {
            writer.pauseRecord();
            clock->advance(1500);
            writer.addAnnotation(QStringLiteral("paused"));
            writer.continueRecord();
        }
    }
    writer.addAnnotation(QStringLiteral("a text longer than the forty bytes the format keeps"));
    QVERIFY(writer.close());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString expectedPath = QStringLiteral(ORVEX_TEST_DATA_DIR "/") + fixture;
    if (qEnvironmentVariableIntValue("ORVEX_WRITE_EDF_FIXTURES") == 1) {
        QFile out(expectedPath);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(bytes), bytes.size());
        QSKIP("fixture written");
    }
    QFile expectedFile(expectedPath);
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly), qPrintable(expectedPath));
    const QByteArray expected = expectedFile.readAll();
    QCOMPARE(bytes.size(), expected.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != expected.at(i))
            QFAIL(qPrintable(QStringLiteral("first difference at byte %1").arg(i)));
    }
}

void TestEDFWriterBytes::sampleConversionForms_data()
{
    QTest::addColumn<int>("kernel");
    QTest::newRow("fastest on this processor") << int(EDFPlusFormat::SampleKernel::Fastest);
    QTest::newRow("baseline x86-64") << int(EDFPlusFormat::SampleKernel::Baseline);
    QTest::newRow("AVX") << int(EDFPlusFormat::SampleKernel::Avx);
    QTest::newRow("AVX-512") << int(EDFPlusFormat::SampleKernel::Avx512);
}

void TestEDFWriterBytes::sampleConversionForms()
{
    // The vector forms convert several samples at once and the rest one by one: every form must
    // give the published conversion's value (v / step - 0.5, truncated) for every kind of float,
    // at every length and alignment.
    QFETCH(int, kernel);
    const auto form = EDFPlusFormat::SampleKernel(kernel);
    if (!EDFPlusFormat::hasSampleKernel(form))
        QSKIP("this processor lacks these instructions");
    constexpr double step = 65534.0 / 65535.0;
    auto published = [](float sample) {
        double value = 0.0 - double(sample);
        if (std::isnan(value))
            value = 0.0;
        value = std::clamp(value, -32767.0, 32767.0);
        return qint16(int(value / step - 0.5));
    };
    QList<float> values
        = {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-45f, 32767.0f, -32767.0f, 32768.0f, -32768.0f, 1e30f,
            -1e30f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
    // Both neighbours of every place where the truncation changes.
    for (int k = -32768; k <= 32767; ++k) {
        const float boundary = float((k + 0.5) * step);
        values += {boundary, std::nextafter(boundary, 1e9f), std::nextafter(boundary, -1e9f)};
    }
    // Any bit pattern: NaNs with payloads, denormals, huge values.
    QRandomGenerator random(20261214);
    for (int i = 0; i < 200000; ++i) {
        const quint32 bits = random.generate();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        values.append(value);
    }
    QList<qint16> digital(values.size(), qint16(0x5555));
    EDFPlusFormat::storeSamples(values.constData(), values.size(), digital.data(), form);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (digital.at(i) != published(values.at(i)))
            QFAIL(qPrintable(QStringLiteral("sample %1 (%2) gives %3 instead of %4")
                                 .arg(i)
                                 .arg(double(values.at(i)), 0, 'g', 9)
                                 .arg(digital.at(i))
                                 .arg(published(values.at(i)))));
    }
    // Every length up to a few vectors, from every offset: nothing written beyond the count.
    for (int offset = 0; offset < 4; ++offset) {
        for (int count = 0; count <= 40; ++count) {
            QList<qint16> out(offset + count + 4, qint16(0x5555));
            EDFPlusFormat::storeSamples(
                values.constData() + 1000 + offset, count, out.data() + offset, form);
            for (int j = 0; j < out.size(); ++j) {
                const bool inside = j >= offset && j < offset + count;
                QCOMPARE(out.at(j), inside ? published(values.at(1000 + j)) : qint16(0x5555));
            }
        }
    }
}

void TestEDFWriterBytes::bdfPacking()
{
    // BDF+ samples are three bytes, little-endian, sign-extended; the packing stores four bytes
    // at a time and must neither lose the sign nor write past the record's samples.
    QList<qint16> digital;
    for (int v = -32768; v <= 32767; ++v)
        digital.append(qint16(v));
    for (qsizetype count : {qsizetype(0), qsizetype(1), qsizetype(2), digital.size()}) {
        QByteArray out(3 * count + 4, '\x77');
        EDFPlusFormat::packBdfSamples(digital.constData(), count, out.data());
        for (qsizetype k = 0; k < count; ++k) {
            const int value = uchar(out.at(3 * k)) | uchar(out.at(3 * k + 1)) << 8
                | uchar(out.at(3 * k + 2)) << 16;
            QCOMPARE(value >= 0x800000 ? value - 0x1000000 : value, int(digital.at(k)));
        }
        QCOMPARE(out.mid(3 * count), QByteArray(4, '\x77'));
    }
}

QTEST_GUILESS_MAIN(TestEDFWriterBytes)
#include "tst_edfwriterbytes.moc"
