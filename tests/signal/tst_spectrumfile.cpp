/*
 * Checks SpectrumFile's writer and reader of a binary spectrum format. A file starts with the
 * "QLVT" tag, then big-endian record count, channel count and values per channel at offsets 4, 8
 * and 12, and the header text's length at 16. UTF-8 header lines start at offset 20, followed by
 * records of an 8-byte time and one 16-bit nanovolt value per channel and value. Writing goes
 * through setWriteSettings, startRecord, addData per record and stopRecord; reading goes through
 * the constructor with true for a path, or through readBytes for memory. init and cleanup swap the
 * clock for a fixed time, so written timestamps are known.
 */
#include "foundation/wkclock.h"
#include "signal/spectrumfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

class TestSpectrumFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void headerText_data();
    void headerText();
    void amplitudeToNanovolts_data();
    void amplitudeToNanovolts();
    void recordLayout();
    void roundTrip();
    void unstoppedFileIsReadable();
    void raggedSpectraKeepRecordSize();
    void stateErrors();
    void malformedFilesAreRejectedOrCut_data();
    void malformedFilesAreRejectedOrCut();
    void recordsStayNearTheFileSize();

private:
    // Returns an empty array when the file cannot be opened, so a missing file fails the later
    // size checks.
    QByteArray readAll(const QString &path) const;
    // One temporary directory serves the whole test object; each test writes its own file name in
    // it.
    QTemporaryDir m_dir;
};

// Milliseconds since the epoch, returned by the replaced clock in every test.
static const qint64 fixedNow = 1709622489045; // 2024-03-05 07:08:09.045 UTC

void TestSpectrumFile::init()
{
    // Every test sees the same now, which lands in the header's Timestamp line and in records
    // written with time -1.
    WkClock::setNowSource([] { return QDateTime::fromMSecsSinceEpoch(fixedNow); });
}

void TestSpectrumFile::cleanup()
{
    // The real clock is restored after each test, so the fixed one does not outlive it.
    WkClock::resetNowSource();
}

QByteArray TestSpectrumFile::readAll(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestSpectrumFile::headerText_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("lastLine");
    // Without a comment, the header ends on the Timestamp line from the fixed clock; with one, a
    // Comment line follows it.
    QTest::newRow("without comment") << QString() << QStringLiteral("Timestamp:\t1709622489045");
    QTest::newRow("with comment") << QStringLiteral("eyes closed")
                                  << QStringLiteral("Comment:\teyes closed");
}

void TestSpectrumFile::headerText()
{
    QFETCH(QString, comment);
    QFETCH(QString, lastLine);
    const QString path = m_dir.filePath(QStringLiteral("header.spectrum"));
    SpectrumFile file(path);
    file.setWriteSettings({QStringLiteral("O1"), QStringLiteral("O2")}, 250, 0.5f, 2, 0.25f, 10);
    file.setComment(comment);
    // Start and stop with no records leave only the fixed part and the header text.
    QVERIFY(file.startRecord());
    QVERIFY(file.stopRecord());

    const QByteArray bytes = readAll(path);
    QVERIFY(bytes.startsWith("QLVT"));
    // The header text length sits big-endian at offset 16 and the text starts at 20, so with no
    // records the file is exactly 20 + length bytes.
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + 16);
    QCOMPARE(qsizetype(20 + length), bytes.size());
    // Lines are name, tab, value; SkipEmptyParts drops the empty piece after the final newline.
    const QList<QString> lines
        = QString::fromUtf8(bytes.mid(20, length)).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("Channels:\tO1,O2"));
    QCOMPARE(lines.value(1), QStringLiteral("ChannelCount:\t2"));
    QCOMPARE(lines.value(2), QStringLiteral("Sampling[Hz]:\t250"));
    QCOMPARE(lines.value(3), QStringLiteral("SpectrumValues:\tnV"));
    QCOMPARE(lines.value(4), QStringLiteral("SpectrumFrequencyStep[Hz]:\t0.5"));
    QCOMPARE(lines.value(5), QStringLiteral("SpectrumWindowSize[s]:\t2"));
    QCOMPARE(lines.value(6), QStringLiteral("SpectrumCalcStep[s]:\t0.25"));
    QCOMPARE(lines.value(7), QStringLiteral("Hamming[%]:\t10"));
    QCOMPARE(lines.last(), lastLine);
}

void TestSpectrumFile::amplitudeToNanovolts_data()
{
    // Rows map microvolts to stored 16-bit nanovolts: multiplied by 1000, cut toward zero (1.2345
    // → 1234), and limited to 0 to 65535, with NaN and negatives going to 0.
    QTest::addColumn<float>("microvolts");
    QTest::addColumn<int>("stored");
    QTest::newRow("1.2345 uV") << 1.2345f << 1234;
    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("below one nV") << 0.0009f << 0;
    QTest::newRow("65.535 uV, the top") << 65.535f << 65535;
    // 65.536 uV x 1000 narrowed to 16 bits would keep only its low bits and read as 0 nV.
    QTest::newRow("65.536 uV saturates") << 65.536f << 65535;
    QTest::newRow("1000 uV saturates") << 1000.0f << 65535;
    QTest::newRow("infinity saturates") << std::numeric_limits<float>::infinity() << 65535;
    QTest::newRow("negative gives 0") << -3.0f << 0;
    QTest::newRow("NaN gives 0") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void TestSpectrumFile::amplitudeToNanovolts()
{
    QFETCH(float, microvolts);
    QFETCH(int, stored);
    QCOMPARE(int(SpectrumFile::toNanovolts(microvolts)), stored);
}

void TestSpectrumFile::recordLayout()
{
    const QString path = m_dir.filePath(QStringLiteral("layout.spectrum"));
    SpectrumFile file(path);
    file.setWriteSettings({QStringLiteral("O1"), QStringLiteral("O2")}, 250, 0.5f, 2, 1, 10);
    QVERIFY(file.startRecord());
    // After startRecord, the file holds the fixed part and the header, so its size marks where
    // records begin. The count field is -1 while recording, and the values field is 0 until the
    // first spectrum.
    const int headerEnd = int(readAll(path).size());
    QCOMPARE(qFromBigEndian<qint32>(readAll(path).constData() + 4), -1);
    QCOMPARE(qFromBigEndian<qint32>(readAll(path).constData() + 12), 0);

    // 129 values: bin 0 at 1.2345 µV stores 1234 nV, and bin 128 at 70 µV saturates to 65535.
    QList<float> spectrum(129, 0.0f);
    spectrum[0] = 1.2345f;
    spectrum[128] = 70.0f;
    QVERIFY(file.addData({spectrum, spectrum}, 1000));
    QVERIFY(file.addData({spectrum, spectrum}, 2000));
    // A time of -1 takes the clock's now instead, checked below against fixedNow.
    QVERIFY(file.addData({spectrum, spectrum}, -1));
    QVERIFY(file.stopRecord());

    const QByteArray bytes = readAll(path);
    const char *data = bytes.constData();
    // stopRecord writes the final count of 3, beside 2 channels and 129 values per channel.
    QCOMPARE(qFromBigEndian<qint32>(data + 4), 3);
    QCOMPARE(qFromBigEndian<qint32>(data + 8), 2);
    QCOMPARE(qFromBigEndian<qint32>(data + 12), 129);
    // 8 bytes of time plus 2 channels × 129 values × 2 bytes makes 524 bytes per record.
    const int recordSize = 8 + 2 * 2 * 129;
    QCOMPARE(bytes.size(), headerEnd + 3 * recordSize);
    QCOMPARE(qFromBigEndian<qint64>(data + headerEnd), qint64(1000));
    QCOMPARE(qFromBigEndian<quint16>(data + headerEnd + 8), quint16(1234));
    QCOMPARE(qFromBigEndian<quint16>(data + headerEnd + 8 + 2 * 128), quint16(65535));
    QCOMPARE(qFromBigEndian<qint64>(data + headerEnd + 2 * recordSize), fixedNow);
}

void TestSpectrumFile::roundTrip()
{
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.spectrum"));
    {
        SpectrumFile file(path);
        file.setWriteSettings({QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("Cz")},
            500, 1, 1, 0.5f, 5);
        QVERIFY(file.startRecord());
        for (int r = 0; r < 4; ++r) {
            QList<QList<float>> spectra;
            for (int c = 0; c < 3; ++c)
                spectra.append({float(r), float(c) + 0.5f, 12.345f});
            QVERIFY(file.addData(spectra, 100 * r));
        }
        QVERIFY(file.stopRecord());
    }
    // true opens the path for reading at construction; isReadValid and readError report the
    // outcome.
    SpectrumFile reader(path, true);
    QVERIFY(reader.isReadValid());
    QVERIFY(reader.readError().isEmpty());
    QCOMPARE(reader.channels(),
        (QList<QString> {QStringLiteral("Fp1"), QStringLiteral("Fp2"), QStringLiteral("Cz")}));
    QCOMPARE(reader.channelCount(), 3);
    QCOMPARE(reader.valuesPerChannel(), 3);
    QCOMPARE(reader.recordCount(), 4);
    QCOMPARE(reader.headerValues().value(QStringLiteral("Sampling[Hz]")), QStringLiteral("500"));
    const QList<SpectrumFileRecord> records = reader.records();
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.at(2).time, qint64(200));
    QCOMPARE(records.at(2).spectra.at(1), (QList<float> {2.0f, 1.5f, 12.345f}));
}

void TestSpectrumFile::unstoppedFileIsReadable()
{
    const QString path = m_dir.filePath(QStringLiteral("unstopped.spectrum"));
    {
        SpectrumFile file(path);
        file.setWriteSettings({QStringLiteral("O1")}, 250, 1, 1, 1, 0);
        QVERIFY(file.startRecord());
        QVERIFY(file.addData({{1, 2}}, 1));
        QVERIFY(file.addData({{3, 4}}, 2));
    }
    // Without stopRecord the count field keeps -1, and the reader finds the 2 records in the bytes
    // that follow the header.
    QCOMPARE(qFromBigEndian<qint32>(readAll(path).constData() + 4), -1);
    SpectrumFile reader(path, true);
    QVERIFY(reader.isReadValid());
    QCOMPARE(reader.recordCount(), 2);
    QCOMPARE(reader.records().at(1).spectra.at(0), (QList<float> {3, 4}));
}

void TestSpectrumFile::raggedSpectraKeepRecordSize()
{
    // Spectra of another length or channel number than the first record used to change the
    // record size, after which no record position in the file could be computed any more.
    const QString path = m_dir.filePath(QStringLiteral("ragged.spectrum"));
    {
        SpectrumFile file(path);
        file.setWriteSettings({QStringLiteral("A"), QStringLiteral("B")}, 250, 1, 1, 1, 0);
        QVERIFY(file.startRecord());
        QVERIFY(file.addData({{}, {1, 2, 3}}, 1)); // the first values set the length
        QVERIFY(file.addData({{4}}, 2)); // one short channel, one missing
        QVERIFY(file.addData({{5, 6, 7, 8}, {9, 10, 11}, {12}}, 3)); // too long, extra
        QVERIFY(file.stopRecord());
    }
    // The first record fixed 3 values per channel for the whole file. Shorter or missing channels
    // are filled with 0, and longer or extra ones are cut.
    SpectrumFile reader(path, true);
    QVERIFY(reader.isReadValid());
    QCOMPARE(reader.valuesPerChannel(), 3);
    const QList<SpectrumFileRecord> records = reader.records();
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).spectra, (QList<QList<float>> {{0, 0, 0}, {1, 2, 3}}));
    QCOMPARE(records.at(1).spectra, (QList<QList<float>> {{4, 0, 0}, {0, 0, 0}}));
    QCOMPARE(records.at(2).spectra, (QList<QList<float>> {{5, 6, 7}, {9, 10, 11}}));
    QCOMPARE(records.at(2).time, qint64(3));
}

void TestSpectrumFile::stateErrors()
{
    // Without startRecord, addData and stopRecord fail and no file is created.
    SpectrumFile idle(m_dir.filePath(QStringLiteral("idle.spectrum")));
    QVERIFY(!idle.addData({{1}}, 1));
    QVERIFY(!idle.stopRecord());
    QVERIFY(!QFile::exists(idle.path()));

    // A second start or a second stop on the same object fails.
    SpectrumFile twice(m_dir.filePath(QStringLiteral("twice.spectrum")));
    QVERIFY(twice.startRecord());
    QVERIFY(!twice.startRecord());
    QVERIFY(twice.stopRecord());
    QVERIFY(!twice.stopRecord());

    // startRecord fails when the folder does not exist.
    SpectrumFile nowhere(m_dir.filePath(QStringLiteral("no/such/folder/x.spectrum")));
    QVERIFY(!nowhere.startRecord());

    // Reading a missing file leaves the reader invalid with a message.
    SpectrumFile missing(m_dir.filePath(QStringLiteral("missing.spectrum")), true);
    QVERIFY(!missing.isReadValid());
    QVERIFY(!missing.readError().isEmpty());
}

// Builds a file image from the tag, the three counts and the header length in big-endian at
// offsets 4 to 16, then the header and tail bytes. Each field can be given a bad value
// independently of the bytes that follow.
static QByteArray spectrumBytes(qint32 records, qint32 channels, qint32 values,
    quint32 headerLength, const QByteArray &header, const QByteArray &tail)
{
    QByteArray bytes("QLVT");
    bytes.resize(20);
    qToBigEndian(records, bytes.data() + 4);
    qToBigEndian(channels, bytes.data() + 8);
    qToBigEndian(values, bytes.data() + 12);
    qToBigEndian(headerLength, bytes.data() + 16);
    return bytes + header + tail;
}

void TestSpectrumFile::malformedFilesAreRejectedOrCut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("records");

    const QByteArray header = "Channels:\tA\n";
    // One record for 1 channel of 2 values: 8 bytes of time plus 2 × 2 bytes.
    const QByteArray oneRecord = QByteArray(8, '\0') + QByteArray(4, '\x01');
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("wrong magic") << QByteArray("QLVX").append(QByteArray(30, '\0')) << false << 0;
    QTest::newRow("cut inside the counts") << QByteArray("QLVT\0\0\0\1", 8) << false << 0;
    // A header length past the end of the data, including 0xffffffff, makes the file invalid.
    QTest::newRow("header length beyond the file")
        << spectrumBytes(1, 1, 2, 0x7fffffff, header, oneRecord) << false << 0;
    QTest::newRow("header length 0xffffffff")
        << spectrumBytes(1, 1, 2, 0xffffffffu, header, oneRecord) << false << 0;
    // A negative channel count, or a record count below -1 (the value an unstopped file keeps),
    // makes the file invalid.
    QTest::newRow("negative channel count")
        << spectrumBytes(1, -1, 2, quint32(header.size()), header, oneRecord) << false << 0;
    QTest::newRow("record count below -1")
        << spectrumBytes(-7, 1, 2, quint32(header.size()), header, oneRecord) << false << 0;
    // A record count larger than the bytes allow is cut to the 1 record that the 12-byte tail
    // holds, and the file stays valid.
    QTest::newRow("record count beyond the file: cut")
        << spectrumBytes(1000000, 1, 2, quint32(header.size()), header, oneRecord) << true << 1;
    // With 0x7fffffff channels and values, one record is larger than the file, so none is read.
    // With 0 values a record is only its 8-byte time, and the 12-byte tail holds one.
    QTest::newRow("huge channel count: no record fits")
        << spectrumBytes(5, 0x7fffffff, 0x7fffffff, quint32(header.size()), header, oneRecord)
        << true << 0;
    QTest::newRow("huge channel count without values")
        << spectrumBytes(-1, 0x7fffffff, 0, quint32(header.size()), header, oneRecord) << true << 1;
    // 12 + 5 = 17 bytes hold one full record; the 5-byte rest is dropped.
    QTest::newRow("partial last record dropped")
        << spectrumBytes(-1, 1, 2, quint32(header.size()), header, oneRecord + oneRecord.left(5))
        << true << 1;
}

void TestSpectrumFile::malformedFilesAreRejectedOrCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, records);
    // An empty path, so the data comes only from readBytes.
    SpectrumFile reader(QString {});
    QCOMPARE(reader.readBytes(bytes), valid);
    QCOMPARE(reader.isReadValid(), valid);
    QCOMPARE(reader.recordCount(), records);
    QCOMPARE(reader.records().size(), qsizetype(records));
    if (!valid)
        QVERIFY(!reader.readError().isEmpty());
}

// Each record was a list of per-channel lists of floats: short spectra took 30 times the file.
// The values are kept as stored and made into lists only when asked for.
void TestSpectrumFile::recordsStayNearTheFileSize()
{
    // 20000 records of 12 bytes, for 2 channels of 1 value each. The four words after the tag fill
    // the count, channel, value and header-length fields as spectrumBytes lays them out, with no
    // header text.
    constexpr int records = 20000;
    QByteArray bytes = "QLVT";
    bytes += QByteArray::fromHex("00004e20"
                                 "00000002"
                                 "00000001"
                                 "00000000");
    for (int r = 0; r < records; ++r) {
        char record[12];
        // Record r has time 100 × r. Channel 0 holds r nanovolts, kept within 16 bits by % 65536,
        // and channel 1 holds 1500.
        qToBigEndian(qint64(r) * 100, record);
        qToBigEndian(quint16(r % 65536), record + 8);
        qToBigEndian(quint16(1500), record + 10);
        bytes.append(record, sizeof record);
    }
    SpectrumFile reader(QString {});
    QVERIFY(reader.readBytes(bytes));
    QCOMPARE(reader.recordCount(), records);
    // Memory may exceed the file size by at most 10 percent.
    QVERIFY2(reader.memoryUsage() <= bytes.size() * 1.1,
        qPrintable(QString::number(reader.memoryUsage())));
    // Record 12345 has time 1234500, and its 12345 nV reads as 12.345 µV and its 1500 nV as 1.5
    // µV.
    QCOMPARE(reader.recordTime(12345), qint64(1234500));
    QCOMPARE(reader.spectrum(12345, 0), (QList<float> {12.345f}));
    QCOMPARE(reader.spectrum(12345, 1), (QList<float> {1.5f}));
    QCOMPARE(reader.record(7).spectra, (QList<QList<float>> {{0.007f}, {1.5f}}));
    // A record index equal to the count, a channel past the last, or a negative index gives an
    // empty list.
    QVERIFY(reader.spectrum(records, 0).isEmpty());
    QVERIFY(reader.spectrum(0, 2).isEmpty());
    QVERIFY(reader.spectrum(-1, 0).isEmpty());
}

QTEST_GUILESS_MAIN(TestSpectrumFile)
#include "tst_spectrumfile.moc"
