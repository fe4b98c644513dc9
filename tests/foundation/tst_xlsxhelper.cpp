/*
 * Tests for XLSXHelper and XlsxDocument. Workbooks are saved into a temporary directory and read
 * back by an external Python script, whose JSON output gives each sheet's name and its cells keyed
 * by reference as a [type, value] pair. This way the files are checked by a reader other than the
 * writer. Table tests build a small QTableWidget with makeTable and vary which headers are visible
 * and whether numeric text is converted. CSV tests compare exact bytes or strings. If the script
 * fails, readWorkbook yields an empty array and the following comparisons fail.
 */
#include "foundation/xlsxhelper.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using Rows = QList<QList<QVariant>>;
using TextCells = QMap<QString, QString>;

class TestXLSXHelper : public QObject
{
    Q_OBJECT

private slots:
    void dataRoundTripsThroughAnIndependentReader();
    void emptyDataGivesOneEmptySheet();
    void sheetNames_data();
    void sheetNames();
    void unwritableFileFails();
    void tableLayouts_data();
    void tableLayouts();
    void numbersFromTable();
    void workbookToCsv();
    void tableToCsv_data();
    void tableToCsv();
    void columnNames();

private:
    // One directory serves every test and is removed with the test object; data rows reuse the
    // same file names, so each row overwrites the previous file.
    QTemporaryDir m_dir;
};

namespace {

// The sheets as the independent reader sees them; an empty array when it fails.
QJsonArray readWorkbook(const QString &path)
{
    QProcess python;
    python.start("/usr/bin/python3", {QStringLiteral(ORVEX_TEST_DATA_DIR "/xlsx_reader.py"), path});
    // A 30-second timeout or a non-zero exit counts as failure; stderr is logged so the cause
    // shows in the test output.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

QJsonArray cell(const QJsonArray &sheets, int sheet, const QString &reference)
{
    // A reference absent from the sheet gives an empty array, so the comparison with an expected
    // pair fails.
    return sheets[sheet].toObject()["cells"].toObject()[reference].toArray();
}

// 2 x 2 table: headers "R1" "R2" and "C1" "C2"; cells "a", "3,5" / none, "-2".
std::unique_ptr<QTableWidget> makeTable(bool rowHeaders, bool columnHeaders)
{
    // Item (1, 0) is never set, so every layout also covers a cell with no item.
    auto table = std::make_unique<QTableWidget>(2, 2);
    table->setVerticalHeaderItem(0, new QTableWidgetItem("R1"));
    table->setVerticalHeaderItem(1, new QTableWidgetItem("R2"));
    table->setHorizontalHeaderItem(0, new QTableWidgetItem("C1"));
    table->setHorizontalHeaderItem(1, new QTableWidgetItem("C2"));
    table->setItem(0, 0, new QTableWidgetItem("a"));
    table->setItem(0, 1, new QTableWidgetItem("3,5"));
    table->setItem(1, 1, new QTableWidgetItem("-2"));
    // Header visibility decides whether header texts are exported, as the layout tests show.
    table->verticalHeader()->setVisible(rowHeaders);
    table->horizontalHeader()->setVisible(columnHeaders);
    return table;
}

} // namespace

void TestXLSXHelper::dataRoundTripsThroughAnIndependentReader()
{
    const QString path = m_dir.filePath("data.xlsx");
    // Row 3 is empty on purpose, and row 2 has only two values.
    const Rows data {{1, 2.5, "text"}, {"=SUM(A1:A2)", true}, {}, {"Ёж & <tag> \"q\"", "a\x01z"}};
    QVERIFY(XLSXHelper::dataToXLSX(data, path, "Values"));
    const QJsonArray sheets = readWorkbook(path);
    QCOMPARE(sheets.size(), 1);
    QCOMPARE(sheets[0].toObject()["name"].toString(), QStringLiteral("Values"));
    // Numbers and booleans keep their cell types rather than becoming text.
    QCOMPARE(cell(sheets, 0, "A1"), (QJsonArray {"n", 1}));
    QCOMPARE(cell(sheets, 0, "B1"), (QJsonArray {"n", 2.5}));
    QCOMPARE(cell(sheets, 0, "C1"), (QJsonArray {"s", "text"}));
    // A text that looks like a formula stays a text.
    QCOMPARE(cell(sheets, 0, "A2"), (QJsonArray {"s", "=SUM(A1:A2)"}));
    QCOMPARE(cell(sheets, 0, "B2"), (QJsonArray {"b", true}));
    QCOMPARE(cell(sheets, 0, "A4"), (QJsonArray {"s", "Ёж & <tag> \"q\""}));
    QCOMPARE(cell(sheets, 0, "B4"), (QJsonArray {"s", "az"})); // control character dropped
    // 3 + 2 + 0 + 2 cells: the empty row and the short rows write nothing beyond their values.
    QCOMPARE(sheets[0].toObject()["cells"].toObject().size(), 7);
}

void TestXLSXHelper::emptyDataGivesOneEmptySheet()
{
    const QString path = m_dir.filePath("empty.xlsx");
    // Even with no rows, the workbook must contain exactly one sheet, which has no cells.
    QVERIFY(XLSXHelper::dataToXLSX({}, path, "Nothing"));
    const QJsonArray sheets = readWorkbook(path);
    QCOMPARE(sheets.size(), 1);
    QVERIFY(sheets[0].toObject()["cells"].toObject().isEmpty());
}

void TestXLSXHelper::sheetNames_data()
{
    QTest::addColumn<QList<QString>>("requested");
    QTest::addColumn<QList<QString>>("expected");
    // Each forbidden character becomes '_'; names are cut to 31 characters; empty names become
    // Sheet plus their position; a name equal to an earlier one ignoring case gets " (2)".
    QTest::newRow("forbidden characters")
        << QList<QString> {"a/b:c?[d]*\\"} << QList<QString> {"a_b_c__d___"};
    QTest::newRow("too long") << QList<QString> {QString(40, 'x')}
                              << QList<QString> {QString(31, 'x')};
    QTest::newRow("empty") << QList<QString> {"", ""} << QList<QString> {"Sheet1", "Sheet2"};
    QTest::newRow("duplicates ignoring case")
        << QList<QString> {"Data", "data"} << QList<QString> {"Data", "data (2)"};
}

void TestXLSXHelper::sheetNames()
{
    QFETCH(QList<QString>, requested);
    QFETCH(QList<QString>, expected);
    XlsxDocument document;
    for (const QString &name : requested)
        document.addSheet(name);
    // Names are checked both in memory and as read back from the saved file.
    QCOMPARE(document.sheetNames(), expected);
    const QString path = m_dir.filePath("names.xlsx");
    QVERIFY(document.saveAs(path));
    const QJsonArray sheets = readWorkbook(path);
    QCOMPARE(sheets.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(sheets[i].toObject()["name"].toString(), expected[i]);
}

void TestXLSXHelper::unwritableFileFails()
{
    // A missing folder makes the save fail, and a null document makes the CSV export fail.
    QVERIFY(!XLSXHelper::dataToXLSX({{1}}, m_dir.filePath("no/such/folder/x.xlsx"), "S"));
    QVERIFY(!XLSXHelper::saveXLSXtoCSV(nullptr, m_dir.filePath("x.csv")));
}

void TestXLSXHelper::tableLayouts_data()
{
    QTest::addColumn<bool>("rowHeaders");
    QTest::addColumn<bool>("columnHeaders");
    QTest::addColumn<TextCells>("expected"); // reference -> text ("" = empty)
    // With both headers visible, column headers fill row 1 from B and row headers fill column A
    // from row 2, so data starts at B2. The missing item appears as empty text at B3.
    QTest::newRow("both headers") << true << true
                                  << TextCells {{"A2", "R1"}, {"A3", "R2"}, {"B1", "C1"},
                                         {"C1", "C2"}, {"B2", "a"}, {"C2", "3,5"}, {"B3", ""},
                                         {"C3", "-2"}};
    // Without a visible column header row, the data starts in row 1.
    QTest::newRow("row headers only") << true << false
                                      << TextCells {{"A1", "R1"}, {"A2", "R2"}, {"B1", "a"},
                                             {"C1", "3,5"}, {"B2", ""}, {"C2", "-2"}};
    QTest::newRow("column headers only") << false << true
                                         << TextCells {{"B1", "C1"}, {"C1", "C2"}, {"B2", "a"},
                                                {"C2", "3,5"}, {"B3", ""}, {"C3", "-2"}};
    // With both headers hidden, nothing is written at all, not even the data cells.
    QTest::newRow("no headers") << false << false << TextCells {};
}

void TestXLSXHelper::tableLayouts()
{
    QFETCH(bool, rowHeaders);
    QFETCH(bool, columnHeaders);
    QFETCH(TextCells, expected);
    auto table = makeTable(rowHeaders, columnHeaders);
    const QString path = m_dir.filePath("table.xlsx");
    QVERIFY(XLSXHelper::saveTableToXLSX(table.get(), path, "T", false));
    const QJsonObject cells = readWorkbook(path)[0].toObject()["cells"].toObject();
    QCOMPARE(cells.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(cells[it.key()].toArray(), (QJsonArray {"s", it.value()}));
}

void TestXLSXHelper::numbersFromTable()
{
    auto table = makeTable(true, true);
    table->setItem(1, 0, new QTableWidgetItem("x,y"));
    int lastRow = 0;
    std::unique_ptr<XlsxDocument> document(
        XLSXHelper::tableToXLSX(table.get(), "N", true, &lastRow));
    QCOMPARE(lastRow, 3);
    const QString path = m_dir.filePath("numbers.xlsx");
    QVERIFY(document->saveAs(path));
    const QJsonArray sheets = readWorkbook(path);
    // "3,5" is read with a comma as the decimal separator, giving 3.5; "-2" becomes the number -2.
    QCOMPARE(cell(sheets, 0, "C2"), (QJsonArray {"n", 3.5}));
    QCOMPARE(cell(sheets, 0, "C3"), (QJsonArray {"n", -2}));
    QCOMPARE(cell(sheets, 0, "B3"), (QJsonArray {"s", "x,y"})); // not a number: kept as it was
    QCOMPARE(cell(sheets, 0, "A2"), (QJsonArray {"s", "R1"})); // headers stay texts
}

void TestXLSXHelper::workbookToCsv()
{
    XlsxDocument document;
    document.addSheet("First");
    // write takes row then column, both 1-based.
    document.write(1, 1, "a");
    document.write(2, 3, 4.5);
    document.addSheet("Empty");
    const QString path = m_dir.filePath("book.csv");
    QVERIFY(XLSXHelper::saveXLSXtoCSV(&document, path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // For each sheet: a name line, an empty line, then one CRLF line per row in which every cell
    // up to the last used column is followed by ';', then two empty lines. The empty sheet gets
    // the same frame with no rows.
    QCOMPARE(file.readAll(),
        QByteArray("\xef\xbb\xbf"
                   "First\r\n\r\na;;;\r\n;;4.5;\r\n\r\n\r\nEmpty\r\n\r\n\r\n\r\n"));
}

void TestXLSXHelper::tableToCsv_data()
{
    QTest::addColumn<bool>("rowHeaders");
    QTest::addColumn<bool>("columnHeaders");
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<QString>("expected");
    // With row headers visible, the corner cell is empty, giving the leading ';'. Unlike the
    // workbook CSV, the last field has no trailing separator.
    QTest::newRow("both headers") << true << true << false << ";C1;C2\nR1;a;3,5\nR2;;-2\n";
    QTest::newRow("column headers only") << false << true << false << "C1;C2\na;3,5\n;-2\n";
    QTest::newRow("no headers, numbers") << false << false << true << "a;3,5\n;-2\n";
}

void TestXLSXHelper::tableToCsv()
{
    QFETCH(bool, rowHeaders);
    QFETCH(bool, columnHeaders);
    QFETCH(bool, numbers);
    QFETCH(QString, expected);
    auto table = makeTable(rowHeaders, columnHeaders);
    // When numbers is set, the cell holds "-2.00" while the expected text has "-2", so numeric
    // cells are written in normalised form.
    table->setItem(1, 1, new QTableWidgetItem(numbers ? "-2.00" : "-2"));
    QCOMPARE(XLSXHelper::tableToCSVString(table.get(), numbers, ";", "\n"), expected);
}

void TestXLSXHelper::columnNames()
{
    // Names are 1-based letters: 26 is Z and 27 rolls over to AA; 16384 gives XFD, and 0 gives an
    // empty string.
    QCOMPARE(XlsxDocument::columnName(1), QStringLiteral("A"));
    QCOMPARE(XlsxDocument::columnName(26), QStringLiteral("Z"));
    QCOMPARE(XlsxDocument::columnName(27), QStringLiteral("AA"));
    QCOMPARE(XlsxDocument::columnName(16384), QStringLiteral("XFD"));
    QCOMPARE(XlsxDocument::columnName(0), QString());
}

QTEST_MAIN(TestXLSXHelper)
#include "tst_xlsxhelper.moc"
