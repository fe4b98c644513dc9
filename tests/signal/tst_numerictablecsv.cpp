/*
 * Checks how NumericTableCSV formats, saves, loads and stores tables of numbers. It saves a text
 * form with ';' after every cell, and a typed form with text header lines followed by big-endian
 * cell bytes. It also covers row growth, out-of-range getters, value ranges, decimal commas,
 * row-by-row continuous writing, rejection of empty or malformed input, and the memory a loaded
 * table takes. All tests share the temporary directory m_dir and reuse file names in it. readAll
 * and writeFile move raw bytes, so the tests can compare exact file content.
 */
#include "signal/numerictablecsv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

using Table = NumericTableCSV;

class TestNumericTableCSV : public QObject
{
    Q_OBJECT

private slots:
    void cellText_data();
    void cellText();
    void textFormRoundTripsDoubles();
    void typedFormRoundTrip();
    void setValueGrowsRows();
    void gettersOfMissingCells();
    void valuesAtRanges_data();
    void valuesAtRanges();
    void textLoadReadsDecimalCommas();
    void continuousWriting();
    void saveRefusesEmptyTable();
    void malformedTypedFiles_data();
    void malformedTypedFiles();
    void loadedTablesStayNearTheFileSize_data();
    void loadedTablesStayNearTheFileSize();
    void textRowsKeepReachableCells();

private:
    static QByteArray readAll(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

// A file that cannot be opened reads as an empty array, so the comparison fails instead of the
// test crashing.
QByteArray TestNumericTableCSV::readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestNumericTableCSV::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY inside this helper returns only from the helper, not from the calling test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

void TestNumericTableCSV::cellText_data()
{
    // The format is an int column so that a value outside the enum, 42, can also be tried.
    QTest::addColumn<int>("format");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("double, every digit") << int(Table::CellNumberFormat_Double)
                                         << QVariant(1.2345678) << QStringLiteral("1.2345678");
    QTest::newRow("double, large") << int(Table::CellNumberFormat_Double) << QVariant(1234567.89)
                                   << QStringLiteral("1234567.89");
    QTest::newRow("float, its own shortest form")
        << int(Table::CellNumberFormat_Double) << QVariant(0.1f) << QStringLiteral("0.1");
    QTest::newRow("int8 rounds") << int(Table::CellNumberFormat_Int8) << QVariant(87.6)
                                 << QStringLiteral("88");
    QTest::newRow("int32 of a text") << int(Table::CellNumberFormat_Int32)
                                     << QVariant(QStringLiteral("12")) << QStringLiteral("12");
    QTest::newRow("int64 time") << int(Table::CellNumberFormat_Int64)
                                << QVariant(qint64(1709622489045))
                                << QStringLiteral("1709622489045");
    QTest::newRow("int64 of NaN is 0")
        << int(Table::CellNumberFormat_Int64) << QVariant(std::nan("")) << QStringLiteral("0");
    // 1e300 saturates at the int32 maximum, and NaN becomes 0 in int64. 2.25 is exact in binary,
    // so "2.3" shows a tie rounded up.
    QTest::newRow("int32 of a huge double saturates")
        << int(Table::CellNumberFormat_Int32) << QVariant(1e300) << QStringLiteral("2147483647");
    QTest::newRow("1 decimal") << int(Table::CellNumberFormat_Double_1precision) << QVariant(2.25)
                               << QStringLiteral("2.3");
    QTest::newRow("2 decimals") << int(Table::CellNumberFormat_Double_2precision) << QVariant(12.5)
                                << QStringLiteral("12.50");
    QTest::newRow("3 decimals") << int(Table::CellNumberFormat_Double_3precision) << QVariant(0.1)
                                << QStringLiteral("0.100");
    QTest::newRow("unknown format is double") << 42 << QVariant(0.5) << QStringLiteral("0.5");
}

void TestNumericTableCSV::cellText()
{
    QFETCH(int, format);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    // Each row saves a table of one cell and compares the whole file: header "x;", then the cell
    // text followed by ';'.
    const QString path = m_dir.filePath(QStringLiteral("cell.csv"));
    Table table;
    table.setHeaders({QStringLiteral("x")});
    table.setCellFormat(0, Table::CellNumberFormat(format));
    table.setValue(0, 0, value);
    QVERIFY(table.save(path, true));
    QCOMPARE(readAll(path), QByteArray("x;\n") + text.toUtf8() + ";\n");
}

void TestNumericTableCSV::textFormRoundTripsDoubles()
{
    // Double cells were written with six significant digits: 1234567.89 became "1.23457e+06",
    // and a table saved as text and read back held other numbers than it had.
    const QList<double> doubles {1234567.89, 123456789012345678.0, 6.02214076e23,
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e-300,
        std::numeric_limits<double>::denorm_min(), 0.1, 1.0 / 3.0, -2.5e-10, -0.000123456789012345,
        -98765.4321012345, 3.141592653589793, 0.0, -1.0};
    // Float cells (as a typed file loads them) read back to the same float.
    const QList<float> floats {0.1f, 1234567.9f, std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(), -2.5e-10f, 1.0f / 3.0f, -98765.43f};
    // The extremes, denorm_min and the largest magnitude, test the shortest exact text at both
    // ends of the double range.
    const QString path = m_dir.filePath(QStringLiteral("exact.csv"));
    Table table;
    table.setHeaders({QStringLiteral("d"), QStringLiteral("f")});
    for (int row = 0; row < doubles.size(); ++row)
        table.setValue(row, 0, doubles.at(row));
    for (int row = 0; row < floats.size(); ++row)
        table.setValue(row, 1, floats.at(row));
    QVERIFY(table.save(path, true));

    Table loaded;
    QVERIFY(loaded.load(path));
    // The rows number 15, the size of the double column; the float column of 7 leaves the rest of
    // its rows empty.
    QCOMPARE(loaded.count(), doubles.size());
    // Exact comparisons: QCOMPARE would forgive the last digits of a double.
    for (int row = 0; row < doubles.size(); ++row) {
        QVERIFY2(loaded.doubleValueAt(0, row) == doubles.at(row),
            qPrintable(QString::number(doubles.at(row), 'g', 17) + QStringLiteral(" read back as ")
                + loaded.valueAt(0, row).toString()));
    }
    for (int row = 0; row < floats.size(); ++row) {
        // Comparing as float is what lets this pass. 0.1f written as "0.1" reads back as the
        // double 0.1, which differs from double(0.1f) but rounds to the same float.
        QVERIFY2(float(loaded.doubleValueAt(1, row)) == floats.at(row),
            qPrintable(QString::number(floats.at(row), 'g', 9) + QStringLiteral(" read back as ")
                + loaded.valueAt(1, row).toString()));
    }
}

void TestNumericTableCSV::typedFormRoundTrip()
{
    const QString textPath = m_dir.filePath(QStringLiteral("ab.csv"));
    // The "sub" directory does not exist yet, so save has to create it.
    const QString typedPath = m_dir.filePath(QStringLiteral("sub/ab.bin"));
    Table table;
    table.setHeaders({QStringLiteral("a"), QStringLiteral("b")});
    table.setCellFormat(QStringLiteral("a"), Table::CellNumberFormat_Int64);
    table.setCellFormat(QStringLiteral("b"), Table::CellNumberFormat_Double_2precision);
    table.setValue(0, QStringLiteral("a"), 5);
    table.setValue(0, QStringLiteral("b"), 1.234);

    QVERIFY(table.save(textPath, true));
    // The text form rounds 1.234 to two decimals. The typed form stores the full float 1.234f, and
    // its header gives the type "float" with 4 bytes.
    QCOMPARE(readAll(textPath), QByteArray("a;b;\n5;1.23;\n"));

    QVERIFY(table.save(typedPath, false));
    const QByteArray typed = readAll(typedPath);
    const QByteArray header = "[Binary]\na;b;\nint64;float;\n8;4;\n";
    QVERIFY(typed.startsWith(header));
    // One row is an 8-byte int64 followed by a 4-byte float, so 12 bytes follow the header.
    QCOMPARE(typed.size(), header.size() + 12);
    QCOMPARE(qFromBigEndian<qint64>(typed.constData() + header.size()), qint64(5));
    QCOMPARE(qFromBigEndian<float>(typed.constData() + header.size() + 8), 1.234f);

    Table loaded;
    QVERIFY(loaded.load(typedPath));
    QCOMPARE(loaded.currentFilePath(), typedPath);
    QCOMPARE(loaded.headers(), (QList<QString> {QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(loaded.cellFormats().value(0), Table::CellNumberFormat_Int64);
    // Loading reads the formats back from the type line, so the 2-decimal format survives the
    // round trip.
    QCOMPARE(loaded.cellFormats().value(1), Table::CellNumberFormat_Double_2precision);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.valueAt(0, 0).toLongLong(), qint64(5));
    QCOMPARE(loaded.valueAt(QStringLiteral("b"), 0).toFloat(), 1.234f);
}

void TestNumericTableCSV::setValueGrowsRows()
{
    Table table;
    table.setHeaders({QStringLiteral("a"), QStringLiteral("b")});
    // Setting row 3 creates rows 0 to 2, with 0.0 in every cell.
    table.setValue(3, 0, 7);
    QCOMPARE(table.count(), 4);
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(table.valueAt(1, row), QVariant(0.0));
        // A cell keeps the type it was set with: int 7 here, double 0.0 in the filler cells.
        QCOMPARE(table.valueAt(0, row), row == 3 ? QVariant(7) : QVariant(0.0));
    }
    // A negative row, a column past the headers or an unknown header name is ignored, and the
    // table does not grow.
    table.setValue(-1, 0, 1);
    table.setValue(0, 2, 1);
    table.setValue(0, QStringLiteral("nope"), 1);
    QCOMPARE(table.count(), 4);
    // New headers drop every row.
    table.setHeaders({QStringLiteral("c")});
    QCOMPARE(table.count(), 0);
    QCOMPARE(table.headerCount(), 1);
}

void TestNumericTableCSV::gettersOfMissingCells()
{
    Table table;
    table.setHeaders({QStringLiteral("a")});
    table.setValue(0, 0, 2.5);
    // A missing row or column gives QVariant(0), an int, where a filled cell gives 0.0.
    QCOMPARE(table.valueAt(0, 1), QVariant(0));
    QCOMPARE(table.valueAt(5, 0), QVariant(0));
    // Header names are matched with case, so "A" does not find "a".
    QCOMPARE(table.valueAt(QStringLiteral("A"), 0), QVariant(0));
    QCOMPARE(table.doubleValueAt(QStringLiteral("a"), 0), 2.5);
    QVERIFY(table.valuesAt(3, 0, -1).isEmpty());
    QCOMPARE(table.columnIndex(QStringLiteral("a")), 0);
    QCOMPARE(table.columnIndex(QStringLiteral("A")), -1);
}

void TestNumericTableCSV::valuesAtRanges_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    QTest::addColumn<QList<double>>("values");
    // The end of a range is exclusive. A negative first counts as 0, an end of -1 means every row,
    // an end past the rows is cut to 4, and first >= end gives nothing.
    QTest::newRow("-5 .. -1: whole column") << -5 << -1 << QList<double> {0, 1, 2, 3};
    QTest::newRow("1 .. 3") << 1 << 3 << QList<double> {1, 2};
    QTest::newRow("end capped") << 2 << 99 << QList<double> {2, 3};
    QTest::newRow("empty range") << 3 << 1 << QList<double> {};
}

void TestNumericTableCSV::valuesAtRanges()
{
    QFETCH(int, first);
    QFETCH(int, end);
    QFETCH(QList<double>, values);
    Table table;
    table.setHeaders({QStringLiteral("a")});
    for (int row = 0; row < 4; ++row)
        table.setValue(row, 0, double(row));
    QCOMPARE(table.doubleValuesAt(0, first, end), values);
    QCOMPARE(table.valuesAt(QStringLiteral("a"), first, end).size(), values.size());
}

void TestNumericTableCSV::textLoadReadsDecimalCommas()
{
    const QString path = m_dir.filePath(QStringLiteral("commas.csv"));
    // The file uses CRLF line ends, pads " y " with spaces and ends its last line without ';'. Its
    // empty and whitespace-only lines are skipped, which is why 2 rows result.
    writeFile(path, "x; y ;\r\n1,5;2,25;\r\n\r\n  \n3;4\n");
    Table table;
    table.setCellFormat(1, Table::CellNumberFormat_Int8);
    QVERIFY(table.load(path));
    QCOMPARE(table.headers(), (QList<QString> {QStringLiteral("x"), QStringLiteral("y")}));
    QCOMPARE(table.count(), 2);
    QCOMPARE(table.doubleValueAt(0, 0), 1.5);
    QCOMPARE(table.doubleValueAt(QStringLiteral("y"), 0), 2.25);
    // A format set before load is kept for column 1, yet the cell reads back unrounded: 2.25 under
    // Int8 stays 2.25.
    QCOMPARE(table.doubleValueAt(1, 1), 4.0);
    QCOMPARE(table.cellFormats().value(1), Table::CellNumberFormat_Int8);

    writeFile(path, "only a header line");
    // A file with only a header line fails to load, and so does a missing file. After the failed
    // load the table has no headers left.
    QVERIFY(!table.load(path));
    QVERIFY(!table.load(m_dir.filePath(QStringLiteral("missing.csv"))));
    QCOMPARE(table.headerCount(), 0);
}

void TestNumericTableCSV::continuousWriting()
{
    const QString path = m_dir.filePath(QStringLiteral("deep/er/continuous.csv"));
    Table table;
    table.setHeaders({QStringLiteral("t"), QStringLiteral("v")});
    table.setCellFormat(0, Table::CellNumberFormat_Int64);
    // writeLastLine needs a started record and at least one row.
    QVERIFY(!table.writeLastLine());
    QVERIFY(table.startContinuousRecord(path, true));
    QVERIFY(!table.writeLastLine()); // no rows yet
    table.setValue(0, 0, qint64(10));
    table.setValue(0, 1, 0.5);
    QVERIFY(table.writeLastLine());
    // Each row is on disk as soon as it is written.
    QCOMPARE(readAll(path), QByteArray("t;v;\n10;0.5;\n"));
    // A format change after the header does not change the data lines of this record.
    table.setCellFormat(1, Table::CellNumberFormat_Int8);
    table.setValue(1, 0, qint64(20));
    table.setValue(1, 1, 1.75);
    QVERIFY(table.writeLastLine());
    QVERIFY(table.stopWriting());
    // stopWriting succeeds only once for each record.
    QVERIFY(!table.stopWriting());
    QCOMPARE(readAll(path), QByteArray("t;v;\n10;0.5;\n20;1.75;\n"));
    QCOMPARE(table.count(), 2);

    // "deep" now exists as a directory, so a record cannot be opened at that path, and
    // writeLastLine stays false.
    QVERIFY(!table.startContinuousRecord(m_dir.filePath(QStringLiteral("deep")), true));
    QVERIFY(!table.writeLastLine());
}

void TestNumericTableCSV::saveRefusesEmptyTable()
{
    Table table;
    // A table with no headers, and one with headers but no rows, are both refused without creating
    // the file.
    QVERIFY(!table.save(m_dir.filePath(QStringLiteral("empty.csv")), true));
    table.setHeaders({QStringLiteral("a")});
    QVERIFY(!table.save(m_dir.filePath(QStringLiteral("empty.csv")), true));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("empty.csv"))));
}

void TestNumericTableCSV::malformedTypedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("rows");

    // Two column names against one type name is rejected before any bytes are read.
    QTest::newRow("counts differ")
        << QByteArray("[Binary]\na;b;\nint8;\n1;1;\n\x01\x02") << false << 0;
    // A table of no columns would loop forever reading rows of zero bytes.
    QTest::newRow("no columns") << QByteArray("[Binary]\n\n\n\nxxxx") << false << 0;
    QTest::newRow("unknown type") << QByteArray("[Binary]\na;\nint128;\n16;\n") << false << 0;
    // The length 36 is given because the content holds zero bytes. A row is 1 + 2 = 3 bytes, so 5
    // data bytes make one row and 2 bytes left over.
    QTest::newRow("partial last row") << QByteArray("[Binary]\na;b;\nint8;int16;\n1;2;\n"
                                                    "\x01\x00\x02\x03\x00",
        36) << true << 1;
    // The type "int" with width 4 is accepted, and no data bytes mean zero rows.
    QTest::newRow("header lines only") << QByteArray("[Binary]\na;\nint;\n4;\n") << true << 0;
    QTest::newRow("truncated header") << QByteArray("[Binary]") << false << 0;
}

void TestNumericTableCSV::malformedTypedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QFETCH(int, rows);
    const QString path = m_dir.filePath(QStringLiteral("typed.bin"));
    writeFile(path, content);
    Table table;
    QCOMPARE(table.load(path), loads);
    QCOMPARE(table.count(), rows);
}

void TestNumericTableCSV::loadedTablesStayNearTheFileSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("factor"); // memory at most this times the file size

    QByteArray text = "timestamp;alpha;beta;\n";
    // Each line is about 30 bytes, for example "1700000000000;12.50;0.25;".
    for (int row = 0; row < 20000; ++row)
        text += QByteArray::number(1700000000000LL + row) + ";12.50;" + QByteArray::number(row % 97)
            + ".25;\n";
    QTest::newRow("text form") << text << 20000 << 3.0;

    QByteArray typed = "[Binary]\na;b;\nint64;float;\n8;4;\n";
    for (int row = 0; row < 20000; ++row)
        typed += QByteArray(12, char(row));
    QTest::newRow("typed form") << typed << 20000 << 2.5;

    // Wide header, short lines: a row keeps only the cells its line has. The worst case of the
    // text form: a line of two bytes costs one cell and one row end, 17 bytes.
    QByteArray wide = QByteArray("c;").repeated(20000) + '\n' + QByteArray("1\n").repeated(20000);
    QTest::newRow("wide header, one cell a line") << wide << 20000 << 5.0;
}

// Every cell was a QVariant in a list per row: a 20 MB table took 1.8 GB and 50 MB aborted.
// The cells are flat now, about 9 bytes each.
void TestNumericTableCSV::loadedTablesStayNearTheFileSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(double, factor);
    const QString path = m_dir.filePath(QStringLiteral("large.csv"));
    writeFile(path, bytes);
    NumericTableCSV table;
    QVERIFY(table.load(path));
    QCOMPARE(table.count(), rows);
    // memoryUsage is the table's own count of its storage, compared against the size of the raw
    // file.
    QVERIFY2(table.memoryUsage() <= factor * bytes.size(),
        qPrintable(QStringLiteral("%1 bytes for a file of %2")
                       .arg(table.memoryUsage())
                       .arg(bytes.size())));
}

// Parts past the last column, and text that is no number, on loaded text lines.
void TestNumericTableCSV::textRowsKeepReachableCells()
{
    const QString path = m_dir.filePath(QStringLiteral("ragged.csv"));
    // The lines are: six cells under three headers, a single cell, two empty cells, a blank line
    // that is skipped, padded cells with a decimal comma and an exponent, and 50000 cells.
    writeFile(path,
        "a;b;c;\n1;x;3;4;5;6;\n7\n;;\n  \n8,5; -2 ;1e3\n" + QByteArray("9;").repeated(50000)
            + '\n');
    NumericTableCSV table;
    QVERIFY(table.load(path));
    QCOMPARE(table.count(), 5);
    // Only the first three cells of a line are kept. Text that is no number stays text, and
    // doubleValueAt reads it as 0.
    QCOMPARE(table.valueAt(0, 0), QVariant(1.0));
    QCOMPARE(table.valueAt(1, 0), QVariant(QStringLiteral("x")));
    QCOMPARE(table.doubleValueAt(1, 0), 0.0);
    QCOMPARE(table.valueAt(2, 0), QVariant(3.0));
    QCOMPARE(table.valueAt(1, 1), QVariant(0)); // the line is shorter
    // An empty cell between separators gives an empty string. A cell the line never had gives
    // QVariant(0).
    QCOMPARE(table.valueAt(0, 2), QVariant(QString()));
    QCOMPARE(table.doubleValuesAt(0, 3, 4), (QList<double> {8.5}));
    QCOMPARE(table.doubleValueAt(1, 3), -2.0);
    QCOMPARE(table.doubleValueAt("c", 3), 1000.0);
    QCOMPARE(table.doubleValueAt(2, 4), 9.0);
    // The 50000-cell line costs only three cells; the small memory use shows the rest were
    // dropped.
    QVERIFY(table.memoryUsage() < 1000);

    // A short row grows when a cell past its end is set; the rows after it keep their cells.
    table.setValue(1, 2, 42);
    // Row 1 grows to reach column 2, and its new middle cell is the double 0.0 filler, not the int
    // 0 of a missing cell.
    QCOMPARE(table.valueAt(2, 1), QVariant(42));
    QCOMPARE(table.valueAt(1, 1), QVariant(0.0));
    QCOMPARE(table.doubleValueAt(1, 3), -2.0);
}

QTEST_GUILESS_MAIN(TestNumericTableCSV)
#include "tst_numerictablecsv.moc"
