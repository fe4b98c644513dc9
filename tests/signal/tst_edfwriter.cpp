/*
 * Checks EDFWriter: the file type chosen by the name, signal headers, how sample blocks fill 1 s
 * records, the conversion to digital values, the padded last record, annotations timed by WkClock,
 * refused opens and use from several threads. Files are read back through EDFReader, through
 * EdfFixtures::header (the engine's parsed header) or with the engine's C calls. init points
 * WkClock at m_now, so a test moves time by adding milliseconds, and cleanup restores the real
 * clock. writeData takes one flat channel-major list or one list per channel.
 */
#include "edffixtures.h"
#include "foundation/wkclock.h"
#include "signal/amplifierchannel.h"
#include "signal/edfengine.h"
#include "signal/edfreader.h"
#include "signal/edfwriter.h"
#include "signal/montage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>
#include <vector>

// One digital step of the fixed ranges: 65534 uV over 65535 steps.
static constexpr double step = 65534.0 / 65535.0;
using Prefilters = QMap<QString, float>;

// One instance runs every slot; m_dir is shared by all of them, and init resets m_now before each.
class TestEDFWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileTypeFollowsName_data();
    void fileTypeFollowsName();
    void signalHeader_data();
    void signalHeader();
    void recordsFillAcrossBlocks_data();
    void recordsFillAcrossBlocks();
    void blockCompletingARecord();
    void wrongBlocksAreDropped_data();
    void wrongBlocksAreDropped();
    void samplesRoundTrip_data();
    void samplesRoundTrip();
    void conversionMatchesEngine_data();
    void conversionMatchesEngine();
    void incompleteLastRecordIsKept_data();
    void incompleteLastRecordIsKept();
    void destroyedWithoutCloseCompletesHeader();
    void openPathIsNotTruncated();
    void failedOpenIsReported_data();
    void failedOpenIsReported();
    void annotationClock();
    void annotationRNeedsClock();
    void annotationsBeyondRecordsAreKept();
    void labelsAreAscii_data();
    void labelsAreAscii();
    void annotationsKeepTheRecordedDuration_data();
    void annotationsKeepTheRecordedDuration();
    void longAnnotationOnsetAndText();
    void prepareWriterFromMontage();
    void clearShiftWritesPaddedRecord();
    void writersOnSeveralThreads();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QList<double> readBack(const QString &file, int channel);
    QTemporaryDir m_dir;
    // Milliseconds since the epoch, returned by the WkClock source set in init.
    qint64 m_now = 0;
};

void TestEDFWriter::init()
{
    // A fixed start, so clock-based annotation onsets depend only on what a test adds to it.
    m_now = 1709622489000;
    // The lambda reads m_now at each call, so later changes to m_now move the clock.
    WkClock::setNowSource([this] { return QDateTime::fromMSecsSinceEpoch(m_now); });
}

void TestEDFWriter::cleanup()
{
    WkClock::resetNowSource();
}

// Reads the whole channel, lengthSamples long, through a fresh reader; a file that fails to open
// yields an empty list, so the size checks in the callers fail.
QList<double> TestEDFWriter::readBack(const QString &file, int channel)
{
    EDFReader reader(file);
    if (!reader.open())
        return {};
    return reader.getChannelData(unsigned(channel), 0, reader.lengthSamples());
}

void TestEDFWriter::fileTypeFollowsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileType");
    // The suffix is compared without regard to case and only the last one counts: .raw.bdf is
    // BDF+, .edf is EDF+.
    QTest::newRow(".edf") << QStringLiteral("a.edf") << int(EDFLIB_FILETYPE_EDFPLUS);
    QTest::newRow(".BDF upper case") << QStringLiteral("b.BDF") << int(EDFLIB_FILETYPE_BDFPLUS);
    QTest::newRow(".raw.bdf") << QStringLiteral("c.raw.bdf") << int(EDFLIB_FILETYPE_BDFPLUS);
}

void TestEDFWriter::fileTypeFollowsName()
{
    QFETCH(QString, name);
    QFETCH(int, fileType);
    EDFWriter writer(path(name), 2, 100);
    QVERIFY(writer.isFileOpen());
    // 100 samples per channel at 100 Hz make exactly one record.
    writer.writeData(QList<float>(200, 1.0f));
    QVERIFY(writer.close());
    QCOMPARE(EdfFixtures::header(path(name))->filetype, fileType);
}

void TestEDFWriter::signalHeader_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<Prefilters>("prefilters");
    QTest::addColumn<QString>("expectedLabel");
    QTest::addColumn<QString>("expectedPrefilter");

    // Without prefilters the field holds 0; with them the keys are written in ascending order,
    // each with one decimal, separated by spaces, and the same text goes to every signal.
    QTest::newRow("no prefilters")
        << QStringLiteral("Fp1") << Prefilters {} << QStringLiteral("Fp1") << QStringLiteral("0");
    QTest::newRow("20 characters keep 15")
        << QStringLiteral("ABCDEFGHIJKLMNOPQRST")
        << Prefilters {{QStringLiteral("HP"), 0.5f}, {QStringLiteral("LP"), 40}}
        << QStringLiteral("ABCDEFGHIJKLMNO") << QStringLiteral("HP:0.5Hz LP:40.0Hz");
    QTest::newRow("keys in ascending order")
        << QStringLiteral("O2")
        << Prefilters {{QStringLiteral("LP"), 30}, {QStringLiteral("HP"), 1},
               {QStringLiteral("BS"), 50}}
        << QStringLiteral("O2") << QStringLiteral("BS:50.0Hz HP:1.0Hz LP:30.0Hz");
}

void TestEDFWriter::signalHeader()
{
    QFETCH(QString, label);
    QFETCH(Prefilters, prefilters);
    QFETCH(QString, expectedLabel);
    QFETCH(QString, expectedPrefilter);
    const QString file = path(QStringLiteral("header.edf"));
    EDFWriter writer(file, {label, QStringLiteral("X")}, 250, prefilters);
    writer.writeData(QList<float>(500, 0.0f));
    QVERIFY(writer.close());

    const auto hdr = EdfFixtures::header(file);
    QCOMPARE(hdr->filetype, int(EDFLIB_FILETYPE_EDFPLUS));
    QCOMPARE(hdr->edfsignals, 2);
    const edf_param_struct &signal = hdr->signalparam[0];
    QCOMPARE(QString::fromLatin1(signal.label).trimmed(), expectedLabel);
    QCOMPARE(QString::fromLatin1(signal.prefilter).trimmed(), expectedPrefilter);
    QCOMPARE(QString::fromLatin1(hdr->signalparam[1].prefilter).trimmed(), expectedPrefilter);
    QCOMPARE(QString::fromLatin1(signal.physdimension).trimmed(), QStringLiteral("uV"));
    // Every signal gets the fixed ranges, ±32767 uV physical and -32768..32767 digital, from which
    // the step constant is derived.
    QCOMPARE(signal.phys_max, 32767.0);
    QCOMPARE(signal.phys_min, -32767.0);
    QCOMPARE(signal.dig_max, 32767);
    QCOMPARE(signal.dig_min, -32768);
    // Samples per record equal the rate, so a record lasts 1 s, 10000000 in the engine's 100 ns
    // units.
    QCOMPARE(signal.smp_in_datarecord, 250);
    QCOMPARE(hdr->datarecord_duration, 10000000LL);
}

void TestEDFWriter::recordsFillAcrossBlocks_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("firstRecordAfterBlock");
    QTest::addColumn<int>("records");
    // At 250 Hz, 25 blocks of 10 fill the first record and 50 make two; blocks of 7 reach 250 at
    // the 36th (252), and 80 of them hold 560, two records with 60 pending; one block of 250 at
    // 100 Hz completes two records of 100 at once.
    QTest::newRow("250 Hz, blocks of 10") << 250 << 10 << 50 << 25 << 2;
    QTest::newRow("250 Hz, blocks of 7") << 250 << 7 << 80 << 36 << 2;
    QTest::newRow("100 Hz, one block of 250 (longer than a record)") << 100 << 250 << 1 << 1 << 2;
}

void TestEDFWriter::recordsFillAcrossBlocks()
{
    QFETCH(int, rate);
    QFETCH(int, blockSize);
    QFETCH(int, blocks);
    QFETCH(int, firstRecordAfterBlock);
    QFETCH(int, records);
    EDFWriter writer(path(QStringLiteral("fill.edf")), 3, rate);
    // recordDurationChanged carries the duration in whole seconds after each completed record, so
    // the spy counts one emission per record.
    QSignalSpy durations(&writer, &EDFWriter::recordDurationChanged);
    const QList<float> block(3 * blockSize, 1.0f);
    for (int b = 1; b <= blocks; ++b) {
        writer.writeData(block);
        // Before the completing block no record may have been announced; with it, the first
        // emission must say 1 s.
        if (b == firstRecordAfterBlock - 1)
            QCOMPARE(durations.count(), 0);
        if (b == firstRecordAfterBlock) {
            QVERIFY(durations.count() >= 1);
            QCOMPARE(durations.first().first().toInt(), 1);
        }
    }
    QCOMPARE(durations.count(), records);
    QCOMPARE(writer.getDurationSeconds(), float(records));
}

void TestEDFWriter::blockCompletingARecord()
{
    // Fill 245 at 250 Hz, then 12 samples: 5 complete the record, 7 start the next.
    const QString file = path(QStringLiteral("complete.edf"));
    EDFWriter writer(file, 1, 250);
    QList<float> ramp(245);
    for (int i = 0; i < 245; ++i)
        ramp[i] = float(i);
    writer.writeData(ramp);
    QCOMPARE(writer.getDurationSeconds(), 0.0f);
    QList<float> next(12);
    for (int i = 0; i < 12; ++i)
        next[i] = float(245 + i);
    writer.writeData(next);
    QCOMPARE(writer.getDurationSeconds(), 1.0f);
    QVERIFY(writer.close());

    const QList<double> read = readBack(file, 0);
    // The second record, with 257 - 250 = 7 samples, is padded at close to 250, so 500 samples
    // read back.
    QCOMPARE(read.size(), 500);
    for (int i = 0; i < 257; ++i)
        QVERIFY2(std::abs(read.at(i) - i) < step, qPrintable(QString::number(i)));
    QVERIFY(std::abs(read.at(257) + 0.49999) < 1e-3); // the zero padding of the last record
}

void TestEDFWriter::wrongBlocksAreDropped_data()
{
    QTest::addColumn<QList<QList<float>>>("block");
    QTest::addColumn<QString>("message");
    QTest::newRow("3 channels to an 8-channel writer")
        << QList<QList<float>>(3, QList<float>(10, 1.0f))
        << QStringLiteral("EDFWriter: Wrong number of channels provided - 3 , should be 8");
    // A ragged block: channel 5 has 9 samples against 10 on the others.
    QList<QList<float>> ragged(8, QList<float>(10, 1.0f));
    ragged[5].removeLast();
    QTest::newRow("channel 5 shorter")
        << ragged
        << QStringLiteral(
               "EDFWriter: non homogenous data on channel 5 , it has length 9 , should be 10");
}

void TestEDFWriter::wrongBlocksAreDropped()
{
    QFETCH(QList<QList<float>>, block);
    QFETCH(QString, message);
    const QString file = path(QStringLiteral("dropped.edf"));
    EDFWriter writer(file, 8, 10);
    // The message is required as well as silenced: the slot fails if it is not emitted.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
    writer.writeData(block); // would complete the first record if taken
    QCOMPARE(writer.getDurationSeconds(), 0.0f);
    // A correct block of ten per channel then completes the first record on its own, and channel 7
    // reads only its 2.0 values, so nothing of the dropped block reached the file.
    writer.writeData(QList<QList<float>>(8, QList<float>(10, 2.0f)));
    QCOMPARE(writer.getDurationSeconds(), 1.0f);
    QVERIFY(writer.close());
    const QList<double> read = readBack(file, 7);
    QCOMPARE(read.size(), 10);
    QVERIFY(std::abs(read.first() - 2.0) < step);
}

void TestEDFWriter::samplesRoundTrip_data()
{
    QTest::addColumn<float>("written");
    QTest::addColumn<double>("read");
    QTest::addColumn<int>("digital");
    // Worked through: the writer stores the negated -12.5, (-12.5 + 32767) / step - 32768 is about
    // -13.0002, truncated to -13, which the engine reads as about -12.4998, negated to 12.4998.
    QTest::newRow("12.5 uV") << 12.5f << 12.4998 << -13;
    // Physical 0 lands on digital 0, which reads back as -32767 + 32768 × step ≈ 0.49999, negated
    // to -0.49999; the padding checks in other tests rely on this value.
    QTest::newRow("0 uV") << 0.0f << -0.49999 << 0;
    QTest::newRow("-100 uV") << -100.0f << -99.4985 << 99;
    // 32767 negated is the physical minimum, hence the lowest digital value.
    QTest::newRow("top of the range") << 32767.0f << 32767.0 << -32768;
    // Values outside the range and NaN reached the engine's float-to-int conversion, which is
    // undefined for them (NaN became the most negative integer and so the top of the range).
    QTest::newRow("above the range clips") << 40000.0f << 32767.0 << -32768;
    // Clipping applies to the negated value: -1e9 becomes +1e9, clipped to the highest digital
    // value 32767.
    QTest::newRow("below the range clips") << -1.0e9f << -32767.0 << 32767;
    QTest::newRow("infinity clips") << std::numeric_limits<float>::infinity() << 32767.0 << -32768;
    QTest::newRow("NaN is 0") << std::numeric_limits<float>::quiet_NaN() << -0.49999 << 0;
}

void TestEDFWriter::samplesRoundTrip()
{
    QFETCH(float, written);
    QFETCH(double, read);
    QFETCH(int, digital);
    // Each row runs for a 16-bit EDF+ file and a 24-bit BDF+ file.
    for (const QString &name : {QStringLiteral("value.edf"), QStringLiteral("value.bdf")}) {
        const QString file = path(name);
        EDFWriter writer(file, 1, 10);
        writer.writeData(QList<float>(10, written));
        QVERIFY(writer.close());

        const QList<double> values = readBack(file, 0);
        QCOMPARE(values.size(), 10);
        QVERIFY2(std::abs(values.first() - read) < 2e-3,
            qPrintable(QStringLiteral("%1 read as %2").arg(name).arg(values.first(), 0, 'f', 5)));
        // The stored digital value, through the engine's digital read.
        int raw = 0;
        const auto hdr = EdfFixtures::header(file);
        // The engine's file type numbers: 1 for EDF+, 3 for BDF+.
        QCOMPARE(hdr->filetype, name.endsWith(QLatin1String(".bdf")) ? 3 : 1);
        edf_hdr_struct direct;
        // Flag 0 skips annotations; only the first digital sample is needed.
        QCOMPARE(edfopen_file_readonly(QFile::encodeName(file).constData(), &direct, 0), 0);
        QCOMPARE(edfread_digital_samples(direct.handle, 0, 1, &raw), 1);
        edfclose_file(direct.handle);
        QCOMPARE(raw, digital);
    }
}

void TestEDFWriter::conversionMatchesEngine_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileType");
    QTest::newRow("EDF+") << QStringLiteral("conversion.edf") << int(EDFLIB_FILETYPE_EDFPLUS);
    QTest::newRow("BDF+") << QStringLiteral("conversion.bdf") << int(EDFLIB_FILETYPE_BDFPLUS);
}

void TestEDFWriter::conversionMatchesEngine()
{
    // The writer converts to digital values itself; they must be those the engine's own
    // conversion of the (negated) physical values gives, including next to every boundary.
    QFETCH(QString, name);
    QFETCH(int, fileType);
    QList<float> values;
    // Nearly 9000 values 7.3 apart span the whole range from -32767 to 32767.
    for (double v = -32767.0; v <= 32767.0; v += 7.3)
        values.append(float(v));
    // For 81 boundaries around zero: the boundary itself and the nearest float on each side of it.
    for (int k = -40; k <= 40; ++k) {
        const double boundary = (k + 0.5) * step; // where the truncation changes
        values.append(float(boundary));
        values.append(std::nextafter(float(boundary), 1e9f));
        values.append(std::nextafter(float(boundary), -1e9f));
    }
    // Signed zeros, both ends of the range and values far below one step close the list.
    values += {0.0f, -0.0f, 32767.0f, -32767.0f, 1e-30f, -1e-30f};
    const int count = int(values.size());

    const QString ours = path(name);
    // The rate equals the number of values, so all of them fit in a single 1 s record.
    EDFWriter writer(ours, 1, count);
    writer.writeData(values);
    QVERIFY(writer.close());

    const QString engine = path(QStringLiteral("engine-") + name);
    const int handle = edfopen_file_writeonly(QFile::encodeName(engine).constData(), fileType, 1);
    QVERIFY(handle >= 0);
    // The engine's file gets the same rate and ranges, so both files hold one record of count
    // samples in the same layout.
    edf_set_samplefrequency(handle, 0, count);
    edf_set_physical_maximum(handle, 0, 32767.0);
    edf_set_physical_minimum(handle, 0, -32767.0);
    edf_set_digital_maximum(handle, 0, 32767);
    edf_set_digital_minimum(handle, 0, -32768);
    QList<double> negated;
    // 0.0 - v rather than -v turns both signed zeros into +0.0 before the engine converts them.
    for (float v : values)
        negated.append(0.0 - double(v));
    QCOMPARE(edfwrite_physical_samples(handle, negated.data()), 0);
    QCOMPARE(edfclose_file(handle), 0);

    auto digital = [count](const QString &file) {
        QList<int> result(count);
        edf_hdr_struct hdr;
        if (edfopen_file_readonly(QFile::encodeName(file).constData(), &hdr, 0) != 0)
            return QList<int>();
        edfread_digital_samples(hdr.handle, 0, count, result.data());
        edfclose_file(hdr.handle);
        return result;
    };
    const QList<int> written = digital(ours);
    QCOMPARE(written.size(), count);
    QCOMPARE(written, digital(engine));
}

void TestEDFWriter::incompleteLastRecordIsKept_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("records");
    // 2650 samples are 10 full records and 150 over, so 11; 75 samples still make one record; 500
    // fill two with no padding; no samples at all still leave one padded record.
    QTest::newRow("10.6 s at 250 Hz") << 2650 << 11;
    QTest::newRow("0.3 s, shorter than one record") << 75 << 1;
    QTest::newRow("exactly 2 s") << 500 << 2;
    QTest::newRow("no samples at all") << 0 << 1;
}

void TestEDFWriter::incompleteLastRecordIsKept()
{
    // close() handed only complete records to the engine: the samples of the last second were
    // dropped, and a recording shorter than one second left a file with no record at all.
    QFETCH(int, samples);
    QFETCH(int, records);
    const QString file = path(QStringLiteral("short.edf"));
    EDFWriter writer(file, 2, 250);
    QList<float> ramp(2 * samples);
    for (int i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i % samples) / 10.0f;
    // Blocks of 20 per channel in list form; the last block is shorter when samples is not a
    // multiple of 20, for example 10 for 2650.
    for (int offset = 0; offset < samples; offset += 20) {
        const int n = std::min(20, samples - offset);
        QList<QList<float>> block {ramp.mid(offset, n), ramp.mid(samples + offset, n)};
        writer.writeData(block);
    }
    QVERIFY(writer.close());
    QCOMPARE(EdfFixtures::header(file)->datarecords_in_file, qint64(records));

    const QList<double> read = readBack(file, 1);
    QCOMPARE(read.size(), records * 250);
    for (int i = 0; i < samples; ++i)
        QVERIFY2(std::abs(read.at(i) - i / 10.0) < step, qPrintable(QString::number(i)));
    // Everything after the written samples is padding that reads -0.49999.
    for (int i = samples; i < read.size(); ++i)
        QVERIFY(std::abs(read.at(i) + 0.49999) < 1e-3);
}

void TestEDFWriter::destroyedWithoutCloseCompletesHeader()
{
    // A writer deleted while open left its file in the engine: the header kept the record
    // count -1 ("still recording"), which readers refuse, and the engine slot stayed taken.
    const QString file = path(QStringLiteral("destroyed.edf"));
    {
        // unique_ptr lets the writer be destroyed at a chosen point while the spy goes on holding
        // the emissions it recorded.
        auto writer = std::make_unique<EDFWriter>(file, 2, 100);
        QSignalSpy stopped(writer.get(), &EDFWriter::recordStopped);
        // 350 samples per channel at 100 Hz: three full records and 50 pending, which destruction
        // must pad into a fourth.
        writer->writeData(QList<float>(2 * 350, 3.0f));
        writer.reset();
        QCOMPARE(stopped.count(), 1);
    }
    QVERIFY(!EDFEngine::isOpen(file));
    const auto hdr = EdfFixtures::header(file);
    QCOMPARE(hdr->filetype, int(EDFLIB_FILETYPE_EDFPLUS));
    QCOMPARE(hdr->datarecords_in_file, 4LL);
    // Bytes 236 to 243 hold the record count, padded with spaces, so the finished header must read
    // 4.
    QCOMPARE(EdfFixtures::readAll(file).mid(236, 8), QByteArray("4       "));
}

void TestEDFWriter::openPathIsNotTruncated()
{
    // open() truncated the path before the engine checked it: a second writer on a path that
    // was being recorded (or read) wiped that recording and only then was refused.
    const QString file = path(QStringLiteral("busy.edf"));
    EDFWriter first(file, 1, 100);
    // Three records at 100 Hz are already in the file, so the snapshot holds data that truncation
    // would lose.
    first.writeData(QList<float>(300, 5.0f));
    const QByteArray before = EdfFixtures::readAll(file);
    QVERIFY(before.size() > 256);

    // The same file named another way is the same file.
    const QString otherName = m_dir.path() + QStringLiteral("/./sub/../busy.edf");
    // Two warnings ending in already open are expected from the refused writer, and each must be
    // emitted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("already open$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("already open$")));
    // The folder is created so that sub/.. is a real path back to the directory.
    QDir(m_dir.path()).mkdir(QStringLiteral("sub"));
    EDFWriter second(otherName, 1, 100);
    QVERIFY(!second.isFileOpen());
    QVERIFY(second.errorString().contains(QStringLiteral("already open")));
    QCOMPARE(EdfFixtures::readAll(file), before);

    first.writeData(QList<float>(100, 5.0f));
    QVERIFY(first.close());
    // 100 more samples complete a fourth record, and the file reads 400 samples: the refused
    // writer left the first one's recording intact.
    QCOMPARE(readBack(file, 0).size(), 400);

    // A file held by a reader is refused as well, and left as it is.
    EDFReader reader(file);
    QVERIFY(reader.open());
    const QByteArray closed = EdfFixtures::readAll(file);
    // A writer on a file that a reader holds is refused too, and the file bytes stay as they were.
    EDFWriter third(file, 1, 100);
    QVERIFY(!third.isFileOpen());
    QCOMPARE(EdfFixtures::readAll(file), closed);
}

void TestEDFWriter::failedOpenIsReported_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    // The rows: a parent that is a regular file, a path that is a folder, no channels, 641
    // channels, a 0 Hz rate, and 640 channels of 1000000 samples per 1 s record.
    QTest::newRow("folder is a file") << QStringLiteral("afile/x.edf") << 2 << 100;
    QTest::newRow("path is a folder") << QStringLiteral("afolder") << 2 << 100;
    QTest::newRow("no channels") << QStringLiteral("none.edf") << 0 << 100;
    QTest::newRow("641 channels") << QStringLiteral("many.edf") << 641 << 10;
    QTest::newRow("rate below 1 Hz") << QStringLiteral("slow.edf") << 2 << 0;
    QTest::newRow("record beyond 10 MB") << QStringLiteral("huge.edf") << 640 << 1000000;
}

void TestEDFWriter::failedOpenIsReported()
{
    // A writer whose open failed went on counting blocks and emitting durations as if it
    // recorded, so the recording looked alive while nothing reached a file.
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(int, rate);
    // afile is a regular file, so afile/x.edf cannot be created, and afolder is a directory, so it
    // cannot be opened as a file.
    QVERIFY(EdfFixtures::writeAll(path(QStringLiteral("afile")), "x"));
    QDir(m_dir.path()).mkpath(QStringLiteral("afolder"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^EDFWriter: ")));
    EDFWriter writer(path(name), channels, rate);
    QSignalSpy durations(&writer, &EDFWriter::recordDurationChanged);
    QVERIFY(!writer.isFileOpen());
    QVERIFY(!writer.errorString().isEmpty());
    // max keeps the block non-empty for the zero-channel row; none of it may count as recorded
    // time.
    writer.writeData(QList<float>(std::max(channels, 1) * 300, 1.0f));
    QCOMPARE(durations.count(), 0);
    QCOMPARE(writer.getDurationSeconds(), 0.0f);
    // addAnnotation still returns the onset it was given, while addAnnotationR reports failure and
    // close returns false.
    QCOMPARE(writer.addAnnotation(QStringLiteral("a"), 1500, 0), 1500);
    QVERIFY(!writer.addAnnotationR(QStringLiteral("b")).first);
    QVERIFY(!writer.close());
}

void TestEDFWriter::annotationClock()
{
    const QString file = path(QStringLiteral("clock.edf"));
    EDFWriter writer(file, 1, 10);
    // takeStartTime takes the start from m_now, and pauses are then left out of clock-based
    // onsets.
    writer.takeStartTime();
    m_now += 5000;
    writer.pauseRecord();
    m_now += 60000;
    // -1 for onset and duration asks for the clock: 5 s ran before the pause, and the 60 s paused
    // do not count.
    QCOMPARE(writer.addAnnotation(QStringLiteral("paused"), -1, -1), 5000);
    writer.pauseRecord(); // a second pause does not count the pause itself
    writer.continueRecord();
    m_now += 3000;
    // After continuing, 3 s more make 8000 ms.
    QCOMPARE(writer.addAnnotation(QStringLiteral("running"), -1, -1), 8000);
    QCOMPARE(writer.addAnnotation(QStringLiteral("given"), 1200, 300), 1200);
    // addAnnotationR pairs success with the onset it used, here the same 8000 ms.
    const auto result = writer.addAnnotationR(QStringLiteral("now"));
    QVERIFY(result.first);
    QCOMPARE(result.second, qint64(8000));
    // 100 samples at 10 Hz make ten records.
    writer.writeData(QList<float>(100, 0.0f));
    QVERIFY(writer.close());

    EDFReader reader(file);
    QVERIFY(reader.open());
    QList<edf_annotation_struct> list;
    reader.getAnnotationList(list);
    QCOMPARE(list.size(), 4);
    // Onsets come back in the engine's 100 ns units, 10000 per millisecond, and in the order the
    // annotations were added, not sorted by onset: index 2 is the one given at 1200 ms.
    QCOMPARE(list.at(0).onset, 5000LL * 10000);
    // The clock-based duration of -1 comes back as the text 0.
    QCOMPARE(QByteArray(list.at(0).duration), QByteArray("0"));
    QCOMPARE(QByteArray(list.at(1).annotation), QByteArray("running"));
    QCOMPARE(list.at(2).duration_l, 300LL * 10000);
    QCOMPARE(list.at(3).onset, 8000LL * 10000);
    // running and now share 8000 ms, and the map keeps the later one, now.
    QCOMPARE(reader.getAnnotations().value(8000), QStringLiteral("now"));
}

void TestEDFWriter::annotationRNeedsClock()
{
    EDFWriter writer(path(QStringLiteral("reset.edf")), 1, 10);
    writer.resetStartTime();
    const auto result = writer.addAnnotationR(QStringLiteral("x"));
    QVERIFY(!result.first);
    // With the start time reset there is no clock, so addAnnotationR fails and returns onset 0.
    QCOMPARE(result.second, qint64(0));
}

void TestEDFWriter::annotationsBeyondRecordsAreKept()
{
    // The engine stores one annotation per data record and silently drops the rest: five
    // marks in a recording of two seconds kept only two of them.
    const QString file = path(QStringLiteral("marks.edf"));
    EDFWriter writer(file, 1, 10);
    // Onsets 0, 100, 200, 300 and 400 ms: five marks against only two records.
    for (int i = 0; i < 5; ++i)
        writer.addAnnotation(QStringLiteral("mark %1").arg(i), 100 * i, 0);
    // 15 samples at 10 Hz: one full record and five padded into a second.
    writer.writeData(QList<float>(15, 1.0f));
    QVERIFY(writer.close());
    // The duration after close counts the padded record, so 2 s.
    QCOMPARE(writer.getDurationSeconds(), 2.0f);

    EDFReader reader(file);
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.size(), 5);
    QCOMPARE(marks.value(400), QStringLiteral("mark 4"));
    QCOMPARE(reader.getSeconds(), 2.0); // the recorded duration, not one record per mark
}

void TestEDFWriter::labelsAreAscii_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("Cyrillic") << u"Фп1"_qs << QByteArray("Fp1");
    // The transliterated name is longer than 15 characters and is cut to fit the label.
    QTest::newRow("Cyrillic, several letters")
        << u"Щека-Жёлтая"_qs << QByteArray("Shcheka-Zheltai");
    QTest::newRow("accents") << u"Électrode Fz"_qs << QByteArray("Electrode Fz");
    QTest::newRow("Greek") << u"α-ритм"_qs << QByteArray("a-ritm");
    // Characters without an ASCII form become one underscore each; an emoji, two UTF-16 units,
    // also yields a single one.
    QTest::newRow("others replaced") << u"脑电 C3"_qs << QByteArray("__ C3");
    QTest::newRow("emoji is one character") << u"😀x"_qs << QByteArray("_x");
    QTest::newRow("control character") << u"A\tB"_qs << QByteArray("A_B");
}

void TestEDFWriter::labelsAreAscii()
{
    // Labels were cut to 15 bytes of UTF-8 (inside characters) and the engine then replaced
    // every non-ASCII byte: "Фп1" came out as "D.D", differently from file to file.
    QFETCH(QString, label);
    QFETCH(QByteArray, expected);
    // The EDF+ and the BDF+ file must carry the same ASCII label.
    for (const QString &name : {u"label.edf"_qs, u"label.raw.bdf"_qs}) {
        const QString file = path(name);
        EDFWriter writer(file, {label}, 10);
        writer.writeData(QList<float>(10, 0.0f));
        QVERIFY(writer.close());
        const auto header = EdfFixtures::header(file);
        // The label field is compared as bytes after trimming its padding.
        QCOMPARE(QByteArray(header->signalparam[0].label).trimmed(), expected);
    }
}

void TestEDFWriter::annotationsKeepTheRecordedDuration_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("samples"); // at 10 Hz
    QTest::addColumn<int>("annotations");
    QTest::addColumn<int>("records"); // expected in the file

    QTest::newRow("3 s, 20 marks") << u"a.edf"_qs << 30 << 20 << 3;
    QTest::newRow("3 s, 20 marks, BDF+") << u"a.bdf"_qs << 30 << 20 << 3;
    // Records round up: 25 samples are 2.5 s and so 3 records, and no samples still leave 1.
    QTest::newRow("2.5 s, 7 marks") << u"b.edf"_qs << 25 << 7 << 3;
    QTest::newRow("no samples, 5 marks") << u"c.edf"_qs << 0 << 5 << 1;
    // Beyond 64 per record records of zeros were added: 200 marks made 4 records of 1 s.
    QTest::newRow("1 s, 200 marks") << u"d.edf"_qs << 10 << 200 << 1;
    // 8000 marks in two BDF+ records, far more than one per record.
    QTest::newRow("2 s, 8000 marks, BDF+") << u"e.bdf"_qs << 20 << 8000 << 2;
}

void TestEDFWriter::annotationsKeepTheRecordedDuration()
{
    // Annotations were kept by adding records of zeros, one per annotation beyond the
    // records: 3 s with 20 marks made a 20 s file whose last 17 s read as a flat signal.
    QFETCH(QString, name);
    QFETCH(int, samples);
    QFETCH(int, annotations);
    QFETCH(int, records);
    const QString file = path(name);
    PatientInfo patient;
    patient.name = QStringLiteral("Subject 7");
    patient.gender = 1;
    {
        EDFWriter writer(file, {QStringLiteral("A"), QStringLiteral("B")}, 10);
        writer.setPatientInfo(patient);
        // Marks 10 ms apart with 5 ms durations; the last falls at 10 × (annotations - 1) ms, the
        // key checked below.
        for (int i = 0; i < annotations; ++i)
            writer.addAnnotation(QStringLiteral("mark %1").arg(i), 10 * i, 5);
        QList<float> data;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < samples; ++j)
                data.append(float(100 * c + j));
        writer.writeData(data);
        QVERIFY2(writer.close(), qPrintable(writer.errorString()));
    }
    // No side file named after the recording may remain after close.
    QVERIFY(!QFile::exists(file + QStringLiteral(".annotations")));
    const auto header = EdfFixtures::header(file);
    QCOMPARE(header->datarecords_in_file, records);
    QCOMPARE(header->annotations_in_file, annotations);
    QCOMPARE(QByteArray(header->patient_name), QByteArray("Subject 7"));
    // Gender 1 is written as Male in the header.
    QCOMPARE(QByteArray(header->gender), QByteArray("Male"));
    QCOMPARE(header->edfsignals, 2);

    EDFReader reader(file);
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.size(), annotations);
    QCOMPARE(marks.value(10 * (annotations - 1)), u"mark %1"_qs.arg(annotations - 1));
    // Channel 1 must hold the values written, however many annotations share the records.
    const QList<double> second = reader.getChannelData(1, 0, unsigned(samples));
    for (int j = 0; j < samples; ++j)
        QVERIFY(std::abs(second.at(j) - (100 + j)) < 1.0);
}

void TestEDFWriter::longAnnotationOnsetAndText()
{
    // Onsets were multiplied by ten in 32 bits, which overflows after 59.6 hours; texts were
    // cut at byte 40 even inside a multi-byte character, leaving invalid UTF-8 in the file.
    const QString file = path(QStringLiteral("long.edf"));
    EDFWriter writer(file, 1, 10);
    const int onset = 300000000; // 83 hours
    // In milliseconds the onset is 3 × 10^8; ten times that, 3 × 10^9, is above the 32-bit maximum
    // 2147483647, yet the value returned must be the one given.
    QCOMPARE(writer.addAnnotation(QStringLiteral("late"), onset, 0), onset);
    // 39 one-byte letters plus two Ω of two UTF-8 bytes each: 43 bytes.
    const QString text = QString(39, u'a') + QStringLiteral("ΩΩ");
    writer.addAnnotation(text, 0, 0);
    writer.writeData(QList<float>(20, 1.0f));
    QVERIFY(writer.close());

    EDFReader reader(file);
    QVERIFY(reader.open());
    const QMap<qint64, QString> marks = reader.getAnnotations();
    QCOMPARE(marks.value(onset), QStringLiteral("late"));
    // The text is cut at a character boundary: both Ω are dropped and the 39 letters remain.
    QCOMPARE(marks.value(0), QString(39, u'a'));
}

void TestEDFWriter::prepareWriterFromMontage()
{
    // Three amplifier channels named Fp1, Fp2 and Cz become the signals of the file.
    auto montage = QSharedPointer<Montage>::create();
    for (const QString &name :
        {QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("Cz")}) {
        auto *channel = new AmplifierChannel;
        channel->setChannelName(name);
        montage->push_back(channel);
    }
    EDFWriter writer;
    // A default-constructed writer has no file until prepareWriter.
    QVERIFY(!writer.isFileOpen());
    QSignalSpy started(&writer, &EDFWriter::recordStarted);
    const QString file = path(QStringLiteral("montage/a.edf"));
    // The montage subfolder does not exist beforehand, so prepareWriter must create it;
    // recordStarted is emitted once with the path.
    QVERIFY(writer.prepareWriter(file, montage, 128));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), file);
    // 128 samples per channel at 128 Hz complete exactly one record.
    writer.writeData(QList<QList<float>>(3, QList<float>(128, 1.0f)));

    // Preparing again finishes the first file before starting the next.
    const QString next = path(QStringLiteral("montage/b.edf"));
    QVERIFY(writer.prepareWriter(next, montage, 64));
    // a.edf is finished with its one record by the time the second prepareWriter returns.
    QCOMPARE(EdfFixtures::header(file)->datarecords_in_file, 1LL);
    QVERIFY(writer.close());

    EDFReader reader(next);
    QVERIFY(reader.open());
    QCOMPARE(reader.getChannelNames(),
        (QList<QString> {QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("Cz")}));
    // b.edf received no samples but opens with the montage's names and the new 64 Hz rate.
    QCOMPARE(reader.samplingRate(), 64.0f);
}

void TestEDFWriter::clearShiftWritesPaddedRecord()
{
    const QString file = path(QStringLiteral("shift.edf"));
    EDFWriter writer(file, 1, 10);
    // 14 samples at 10 Hz: one complete record and four pending.
    writer.writeData(QList<float>(14, 2.0f));
    writer.clearShift();
    // clearShift sets the reported duration back to 0, yet the file keeps both records, 20 samples
    // with the four pending ones padded.
    QCOMPARE(writer.getDurationSeconds(), 0.0f);
    QVERIFY(writer.close());
    const QList<double> read = readBack(file, 0);
    QCOMPARE(read.size(), 20);
    // Sample 13 is the last written, sample 14 the first of the padding.
    QVERIFY(std::abs(read.at(13) - 2.0) < step);
    QVERIFY(std::abs(read.at(14) + 0.49999) < 1e-3);
}

void TestEDFWriter::writersOnSeveralThreads()
{
    // Opening and closing go through the engine's shared table of open files.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes and reads only its own files, so the engine's table is all they
        // share; the checks run on the main thread after the joins.
        threads.push_back(std::unique_ptr<QThread>(QThread::create([this, t] {
            for (int round = 0; round < 5; ++round) {
                const QString file = path(QStringLiteral("thread%1-%2.edf").arg(t).arg(round));
                EDFWriter writer(file, 4, 50);
                // 120 samples per channel at 50 Hz: two full records and 20 padded into a third,
                // so each file ends with 3 records and 150 samples per channel.
                writer.writeData(QList<float>(4 * 120, float(t)));
                writer.close();
                EDFReader reader(file);
                reader.open();
                reader.getChannelData(3, 0, 150);
            }
        })));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    for (int t = 0; t < 4; ++t)
        for (int round = 0; round < 5; ++round) {
            const auto hdr
                = EdfFixtures::header(path(QStringLiteral("thread%1-%2.edf").arg(t).arg(round)));
            QCOMPARE(hdr->datarecords_in_file, 3LL);
        }
}

QTEST_GUILESS_MAIN(TestEDFWriter)
#include "tst_edfwriter.moc"
