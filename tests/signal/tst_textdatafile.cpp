/*
 * Exercises TextDataFile, a semicolon-separated text format with CRLF line ends. Its header line
 * holds Frequency with the rate, Samples with an eight-digit count and any extra key/value pairs,
 * followed by a line of channel names and then one line per sample with one column per channel.
 * Values are written negated and negated again on reading, so the file holds the opposite sign.
 * Writing runs openForWrite, then writeMultiSamples or writeSamples, then close, which patches the
 * count in place. Reading runs openForRead, then readChannel or readChannelWise. All tests share
 * one temporary directory and reuse file names, so each test writes its file before using it.
 */
#include "signal/textdatafile.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestTextDataFile : public QObject
{
    Q_OBJECT

private slots:
    void writesNegatedLines_data();
    void writesNegatedLines();
    void closePatchesOnlyTheCount();
    void raggedBlockKeepsColumns();
    void roundTrip();
    void writingWithoutFileFails();
    void precisionIsClamped_data();
    void precisionIsClamped();
    void readsHeader_data();
    void readsHeader();
    void rejectsMalformedFiles_data();
    void rejectsMalformedFiles();
    void shortLineReadsZero();
    void readRangeIsClamped();
    void ratesOutOfRange_data();
    void ratesOutOfRange();
    void wideFilesReadInOnePass();

private:
    // Returns an empty array when the file cannot be opened, so a missing file compares as empty
    // content.
    static QByteArray readAll(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);
    // Created once for the test object and removed with it, so files from earlier rows stay until
    // they are overwritten.
    QTemporaryDir m_dir;
};

QByteArray TestTextDataFile::readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncate discards what an earlier row left under the same path.
void TestTextDataFile::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void TestTextDataFile::writesNegatedLines_data()
{
    QTest::addColumn<QList<QList<float>>>("block");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QByteArray>("lines");

    // Each sample becomes one line with the channels in column order: the first line holds -1.50
    // from 1.5 in the first channel and 2.00 from -2 in the second, and -0.125 prints as 0.13 at
    // two decimals.
    QTest::newRow("two channels, precision 2") << QList<QList<float>> {{1.5f, 0.0f, 3.25f},
        {-2.0f, 10.0f, -0.125f}} << 2 << QByteArray("-1.50;2.00\r\n0.00;-10.00\r\n-3.25;0.13\r\n");
    // At precision 0, 1.4 and -2.6 round to -1 and 3 after negation, with no decimal point.
    QTest::newRow("precision 0") << QList<QList<float>> {{1.4f}, {-2.6f}} << 0
                                 << QByteArray("-1;3\r\n");
    // An empty block writes no sample lines and leaves the count at zero.
    QTest::newRow("empty block") << QList<QList<float>> {} << 2 << QByteArray();
}

void TestTextDataFile::writesNegatedLines()
{
    QFETCH(QList<QList<float>>, block);
    QFETCH(int, precision);
    QFETCH(QByteArray, lines);

    const QString path = m_dir.filePath(QStringLiteral("lines.tdf"));
    TextDataFile file(path);
    file.setPrecision(precision);
    QVERIFY(file.openForWrite({QStringLiteral("O1"), QStringLiteral("O2")}, 250, {}));
    QVERIFY(file.writeMultiSamples(block));
    QCOMPARE(file.sampleCount(), block.isEmpty() ? 0 : int(block.first().size()));
    file.close();
    // The rate is printed with two decimals and the count zero-padded to eight digits, followed by
    // the names joined by semicolons.
    const QByteArray header = "Frequency;250.00;Samples;"
        + QByteArray::number(file.sampleCount()).rightJustified(8, '0') + "\r\nO1;O2\r\n";
    QCOMPARE(readAll(path), header + lines);
}

void TestTextDataFile::closePatchesOnlyTheCount()
{
    // The count is patched in place after the samples were written: a patch of another length,
    // or one that rewrote the line with its break, would shift or damage the bytes after it.
    const QString path = m_dir.filePath(QStringLiteral("patch.tdf"));
    TextDataFile file(path);
    // The extra pairs are copied into the header line after the count. The value with a trailing
    // space and the non-ASCII key show that neither is trimmed and that text is stored as UTF-8.
    const QMap<QString, QVariant> extra {{QStringLiteral("O1_LPF"), QStringLiteral("30.00")},
        {QStringLiteral("Ω_HPF"), QStringLiteral("1.00 ")}};
    QVERIFY(file.openForWrite({QStringLiteral("O1"), QStringLiteral("Ω")}, 250, extra));
    QList<QList<float>> block {QList<float>(500), QList<float>(500)};
    for (int i = 0; i < 500; ++i) {
        block[0][i] = float(i) / 7.0f;
        block[1][i] = -float(i) / 3.0f;
    }
    for (int i = 0; i < 25; ++i)
        QVERIFY(file.writeMultiSamples(block));
    QCOMPARE(file.sampleCount(), 12500);

    file.close();
    const QByteArray after = readAll(path);
    const QByteArray expectedHeader
        = QStringLiteral("Frequency;250.00;Samples;00012500;O1_LPF;30.00;Ω_HPF;1.00 \r\n").toUtf8();
    QVERIFY(after.startsWith(expectedHeader));

    // Everything but the eight digits equals a file written without the patch.
    QByteArray unpatched = after;
    // Putting the zeros back where the patched count stands should give the bytes of a file whose
    // count was never written.
    unpatched.replace(after.indexOf("00012500"), 8, "00000000");
    const QString reference = m_dir.filePath(QStringLiteral("reference.tdf"));
    {
        // The braces end the writer's lifetime before its file is read back.
        TextDataFile plain(reference);
        QVERIFY(plain.openForWrite({QStringLiteral("O1"), QStringLiteral("Ω")}, 250, extra));
        for (int i = 0; i < 25; ++i)
            QVERIFY(plain.writeMultiSamples(block));
        // No close: the header keeps "00000000".
    }
    QCOMPARE(unpatched, readAll(reference));

    TextDataFile reader(path);
    QVERIFY(reader.openForRead());
    QCOMPARE(reader.sampleCount(), 12500);
}

void TestTextDataFile::raggedBlockKeepsColumns()
{
    // A block whose first channel is shorter than the others used to write the second
    // channel's later samples into the first column, so they read back as the wrong channel.
    const QString path = m_dir.filePath(QStringLiteral("ragged.tdf"));
    TextDataFile file(path);
    QVERIFY(file.openForWrite(
        {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 100, {}));
    // The count follows the longest channel, three, not the first. Missing samples leave empty
    // cells, so every value stays in its own column, as the expected tail shows.
    QVERIFY(file.writeMultiSamples({{1}, {2, 3, 4}, {5, 6}}));
    QCOMPARE(file.sampleCount(), 3);
    file.close();
    QVERIFY(readAll(path).endsWith("-1.00;-2.00;-5.00\r\n;-3.00;-6.00\r\n;-4.00;\r\n"));

    TextDataFile reader(path);
    QVERIFY(reader.openForRead());
    // Asking for 10 samples yields the 3 available, and the empty cells read back as 0.
    const QList<QList<float>> read = reader.readChannelWise(0, 10);
    QCOMPARE(read.value(0), (QList<float> {1, 0, 0}));
    QCOMPARE(read.value(1), (QList<float> {2, 3, 4}));
    QCOMPARE(read.value(2), (QList<float> {5, 6, 0}));
}

void TestTextDataFile::roundTrip()
{
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.tdf"));
    TextDataFile file(path);
    file.setPrecision(4);
    // A rate with a fraction and a channel name with a space must both survive the round trip.
    QVERIFY(file.openForWrite({QStringLiteral("Fp1"), QStringLiteral("Fp 2")}, 124.5, {}));
    QVERIFY(file.writeMultiSamples({{0.5f, -1.25f}, {100.0f, -0.0001f}}));
    QVERIFY(file.writeSamples({7.0f, 8.0f}));
    file.close();

    TextDataFile reader(path);
    QVERIFY(reader.openForRead());
    QCOMPARE(reader.frequency(), 124.5);
    QCOMPARE(reader.sampleCount(), 3);
    QCOMPARE(reader.channels(), (QList<QString> {QStringLiteral("Fp1"), QStringLiteral("Fp 2")}));
    QCOMPARE(reader.readChannel(0, 0, 3), (QList<float> {0.5f, -1.25f, 7.0f}));
    QCOMPARE(
        reader.readChannel(QStringLiteral("Fp 2"), 0, 3), (QList<float> {100.0f, -0.0001f, 8.0f}));
    // Names are matched case-sensitively, so fp1 does not find Fp1, and index 2 is past the two
    // channels. Both give an empty list.
    QVERIFY(reader.readChannel(QStringLiteral("fp1"), 0, 3).isEmpty());
    QVERIFY(reader.readChannel(2, 0, 3).isEmpty());
}

void TestTextDataFile::writingWithoutFileFails()
{
    TextDataFile file(m_dir.filePath(QStringLiteral("never.tdf")));
    // Before openForWrite, both write calls fail, the count stays zero, and close does nothing
    // harmful.
    QVERIFY(!file.writeMultiSamples({{1.0f}}));
    QVERIFY(!file.writeSamples({1.0f}));
    QCOMPARE(file.sampleCount(), 0);
    file.close();

    // The missing folders are not created, so opening fails and later writes fail too.
    TextDataFile unwritable(m_dir.filePath(QStringLiteral("missing/folder/x.tdf")));
    QVERIFY(!unwritable.openForWrite({QStringLiteral("A")}, 250, {}));
    QVERIFY(!unwritable.writeSamples({1.0f}));
}

void TestTextDataFile::precisionIsClamped_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("kept");
    QTest::newRow("15 -> 10") << 15 << 10;
    QTest::newRow("-1 -> 0") << -1 << 0;
    QTest::newRow("5 stays") << 5 << 5;
}

void TestTextDataFile::precisionIsClamped()
{
    QFETCH(int, given);
    QFETCH(int, kept);
    // Precision is kept without a path and clamped to the range 0 to 10.
    TextDataFile file(QString {});
    file.setPrecision(given);
    QCOMPARE(file.precision(), kept);
}

void TestTextDataFile::readsHeader_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<int>("count");

    // A names line and three sample lines, so the lines alone give a count of 3.
    const QByteArray body = "A;B\r\n1;2\r\n3;4\r\n5;6\r\n";
    // A non-zero count no larger than the lines is taken from the header, here 2 although three
    // lines follow.
    QTest::newRow("closed file") << "Frequency;124.50;Samples;00000002\r\n" + body << 124.5 << 2;
    QTest::newRow("never closed: count from lines")
        << "Frequency;250.00;Samples;00000000\r\n" + body << 250.0 << 3;
    QTest::newRow("count beyond the lines is capped")
        << "Frequency;250.00;Samples;00099999\r\n" + body << 250.0 << 3;
    QTest::newRow("extra pairs and blanks")
        << " Frequency ;500;X;1;Samples;3;Y;\r\n" + body << 500.0 << 3;
}

void TestTextDataFile::readsHeader()
{
    QFETCH(QByteArray, content);
    QFETCH(double, frequency);
    QFETCH(int, count);
    const QString path = m_dir.filePath(QStringLiteral("header.tdf"));
    writeFile(path, content);
    TextDataFile file(path);
    QVERIFY(file.openForRead());
    QCOMPARE(file.frequency(), frequency);
    QCOMPARE(file.sampleCount(), count);
}

void TestTextDataFile::rejectsMalformedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    // Opening needs a header, a non-blank names line and at least one sample line, all ended by
    // CRLF. A positive finite rate is required, and the count must not be negative.
    QTest::newRow("two lines") << QByteArray("Frequency;250;Samples;1\r\nA\r\n");
    QTest::newRow("zero frequency") << QByteArray("Frequency;0;Samples;1\r\nA\r\n1\r\n");
    QTest::newRow("frequency not a number") << QByteArray("Frequency;abc\r\nA\r\n1\r\n");
    QTest::newRow("no frequency") << QByteArray("Samples;1\r\nA\r\n1\r\n");
    QTest::newRow("negative count") << QByteArray("Frequency;250;Samples;-4\r\nA\r\n1\r\n");
    QTest::newRow("empty names line") << QByteArray("Frequency;250;Samples;1\r\n ; \r\n1\r\n");
    QTest::newRow("line feeds only") << QByteArray("Frequency;250;Samples;1\nA\n1\n");
    QTest::newRow("empty file") << QByteArray();
}

void TestTextDataFile::rejectsMalformedFiles()
{
    QFETCH(QByteArray, content);
    const QString path = m_dir.filePath(QStringLiteral("bad.tdf"));
    writeFile(path, content);
    TextDataFile file(path);
    QVERIFY(!file.openForRead());
    // After a failed open nothing can be read, and a file that does not exist fails the same way.
    QVERIFY(file.readChannelWise(0, 10).isEmpty());

    TextDataFile missing(m_dir.filePath(QStringLiteral("does-not-exist.tdf")));
    QVERIFY(!missing.openForRead());
}

void TestTextDataFile::shortLineReadsZero()
{
    const QString path = m_dir.filePath(QStringLiteral("short.tdf"));
    // The last line holds only one cell, so B and C read as 0 for that sample while A reads -4.
    writeFile(path, "Frequency;250;Samples;2\r\nA;B;C\r\n1;2;3\r\n4\r\n");
    TextDataFile file(path);
    QVERIFY(file.openForRead());
    const QList<QList<float>> read = file.readChannelWise(0, 2);
    QCOMPARE(read, (QList<QList<float>> {{-1, -4}, {-2, 0}, {-3, 0}}));
}

void TestTextDataFile::readRangeIsClamped()
{
    const QString path = m_dir.filePath(QStringLiteral("range.tdf"));
    writeFile(path, "Frequency;250;Samples;3\r\nA\r\n1\r\n2\r\n3\r\n");
    TextDataFile file(path);
    QVERIFY(file.openForRead());
    // The range is [first, end), clamped to the samples present: -5 to 100 becomes 0 to 3, 1 to 2
    // yields one sample, and first after end yields nothing.
    QCOMPARE(file.readChannel(0, -5, 100), (QList<float> {-1, -2, -3}));
    QCOMPARE(file.readChannel(0, 1, 2), (QList<float> {-2}));
    QVERIFY(file.readChannel(0, 2, 1).isEmpty());
}

void TestTextDataFile::ratesOutOfRange_data()
{
    QTest::addColumn<QByteArray>("rate");
    QTest::addColumn<bool>("accepted");
    // Rates from 0.01 to 10000 inclusive are accepted. Anything else, including inf and nan, is
    // refused with a warning.
    QTest::newRow("inf") << QByteArray("inf") << false;
    QTest::newRow("-250") << QByteArray("-250") << false;
    QTest::newRow("1e-300") << QByteArray("1e-300") << false;
    QTest::newRow("1e300") << QByteArray("1e300") << false;
    QTest::newRow("nan") << QByteArray("nan") << false;
    QTest::newRow("above the highest rate") << QByteArray("10000.01") << false;
    QTest::newRow("below 0.01") << QByteArray("0.009") << false;
    QTest::newRow("0.01") << QByteArray("0.01") << true;
    QTest::newRow("10000") << QByteArray("10000.00") << true;
    QTest::newRow("124.50") << QByteArray("124.50") << true;
}

// Any rate was taken as it stood: inf, -250, 1e-300 and 1e300 opened without complaint, and
// the players and converters that size buffers and times from the rate went on from there.
void TestTextDataFile::ratesOutOfRange()
{
    QFETCH(QByteArray, rate);
    QFETCH(bool, accepted);
    const QString path = m_dir.filePath(QStringLiteral("rate.tdf"));
    writeFile(path, "Frequency;" + rate + ";Samples;00000001\r\nA\r\n1.00\r\n");
    TextDataFile file(path);
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sampling rate .* is outside"));
    QCOMPARE(file.openForRead(), accepted);
    // On success lastError is empty, and a refused rate leaves frequency() at zero or below.
    QCOMPARE(file.lastError().isEmpty(), accepted);
    QCOMPARE(file.frequency() > 0, accepted);

    // Writing refuses the same rates, so no file is made that could not be read back.
    TextDataFile written(m_dir.filePath(QStringLiteral("written.tdf")));
    const double value = rate.toDouble();
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sampling rate .* is outside"));
    QCOMPARE(written.openForWrite({"A"}, value, {}), accepted);
    written.close();
}

// readChannelWise split every line once per channel: 50,000 columns took 24 s for 623 KB. Each
// line is parsed once now, and the samples are kept flat.
void TestTextDataFile::wideFilesReadInOnePass()
{
    constexpr int channels = 5000;
    constexpr int lines = 40;
    // 5000 channels over 40 lines, where each cell holds line * channels + c so that every value
    // shows its own line and column.
    QByteArray bytes = "Frequency;250.00;Samples;00000000\r\n";
    QList<QByteArray> names;
    for (int c = 0; c < channels; ++c)
        names.append("C" + QByteArray::number(c));
    bytes += names.join(';') + "\r\n";
    for (int line = 0; line < lines; ++line) {
        QList<QByteArray> cells;
        for (int c = 0; c < channels; ++c)
            cells.append(QByteArray::number(line * channels + c));
        bytes += cells.join(';') + "\r\n";
    }
    bytes += "1;2\r\n"; // a short last line
    const QString path = m_dir.filePath(QStringLiteral("wide.tdf"));
    writeFile(path, bytes);

    TextDataFile file(path);
    QVERIFY(file.openForRead());
    QCOMPARE(file.sampleCount(), lines + 1);
    // The parsed samples must take no more than twice the file's size in memory.
    QVERIFY2(
        file.memoryUsage() <= 2 * bytes.size(), qPrintable(QString::number(file.memoryUsage())));
    const QList<QList<float>> block = file.readChannelWise(0, lines + 1);
    QCOMPARE(block.size(), channels);
    // A step of 499 checks channels 0, 499 and so on up to 4990, which is 11 channels.
    for (int c = 0; c < channels; c += 499) {
        QCOMPARE(block.at(c).size(), lines + 1);
        for (int line = 0; line < lines; ++line)
            QCOMPARE(block.at(c).at(line), -float(line * channels + c));
        // The short last line gives -1 to channel 0 and -2 to channel 1, and every other channel
        // reads 0. Among the checked channels only channel 0 is below 2.
        QCOMPARE(block.at(c).at(lines), c < 2 ? -float(c + 1) : 0.0f);
        // Reading a single channel must give the same values as the block read.
        QCOMPARE(file.readChannel(c, 0, lines + 1), block.at(c));
    }
}

QTEST_GUILESS_MAIN(TestTextDataFile)
#include "tst_textdatafile.moc"
