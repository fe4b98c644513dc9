/*
 * Exports tables into XlsxDocument sheets or into text. The xlsx forms fill cells through
 * XlsxDocument::write and save with saveAs. saveXLSXtoCSV reads each sheet's used range after
 * selecting the sheet by name. tableToCSVString collects the lines in memory and joins them at the
 * end.
 */
#include "foundation/xlsxhelper.h"

#include <QHeaderView>
#include <QSaveFile>
#include <QTableWidget>
#include <QTextStream>

#include <cmath>

namespace {

QString itemText(QTableWidgetItem *item)
{
    // A table cell with no item reads as empty text.
    return item ? item->text() : QString();
}

// A cell's value: with numbers, the text with "," read as "." when that is a finite number.
QVariant cellValue(const QString &text, bool numbers)
{
    // For example, "3,5" becomes 3.5, while "1,234.5" becomes "1.234.5", fails to parse and stays
    // text. Results that are NaN or infinite also stay text.
    if (numbers) {
        bool ok = false;
        const double value
            = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return text;
}

} // namespace

bool XLSXHelper::dataToXLSX(
    const QList<QList<QVariant>> &data, const QString &filepath, const QString &sheetName)
{
    XlsxDocument document;
    // addSheet may change sheetName (see its rules); data row r, position c goes to row r + 1,
    // column c + 1.
    document.addSheet(sheetName);
    for (int r = 0; r < data.size(); ++r)
        for (int c = 0; c < data[r].size(); ++c)
            document.write(r + 1, c + 1, data[r][c]);
    return document.saveAs(filepath);
}

XlsxDocument *XLSXHelper::tableToXLSX(XlsxDocument *document, QTableWidget *table,
    const QString &sheetName, bool numbers, int *lastRow)
{
    if (!document || !table)
        return document;
    document->addSheet(sheetName);
    const bool rowHeaders = table->verticalHeader()->isHidden() == false;
    const bool columnHeaders = table->horizontalHeader()->isHidden() == false;
    const int rows = table->rowCount();
    const int columns = table->columnCount();
    // Where the cells start: right of the row header column, below the column header row.
    const int rowOffset = columnHeaders ? 2 : 1;
    if (rowHeaders || columnHeaders) {
        if (rowHeaders)
            for (int r = 0; r < rows; ++r)
                document->write(r + rowOffset, 1, itemText(table->verticalHeaderItem(r)));
        if (columnHeaders)
            for (int c = 0; c < columns; ++c)
                document->write(1, c + 2, itemText(table->horizontalHeaderItem(c)));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                document->write(
                    r + rowOffset, c + 2, cellValue(itemText(table->item(r, c)), numbers));
    }
    if (lastRow)
        *lastRow = rows + 1;
    return document;
}

XlsxDocument *XLSXHelper::tableToXLSX(
    QTableWidget *table, const QString &sheetName, bool numbers, int *lastRow)
{
    return tableToXLSX(new XlsxDocument, table, sheetName, numbers, lastRow);
}

bool XLSXHelper::saveTableToXLSX(
    QTableWidget *table, const QString &filepath, const QString &sheetName, bool numbers)
{
    XlsxDocument document;
    // lastRow isn't needed here, so the default null is used.
    tableToXLSX(&document, table, sheetName, numbers);
    return document.saveAs(filepath);
}

bool XLSXHelper::saveXLSXtoCSV(XlsxDocument *document, const QString &filepath)
{
    if (!document)
        return false;
    QString text;
    for (const QString &name : document->sheetNames()) {
        // Selecting changes the document's current sheet; after the loop, the last sheet stays
        // current.
        document->selectSheet(name);
        const XlsxWorksheet *sheet = document->currentWorksheet();
        if (sheet) {
            text += name + QLatin1String("\r\n\r\n");
            // Every cell up to the used range is written, including empty ones. A sheet with A1 =
            // 1 and B2 = "x" gives "1;;" and ";x;", each followed by "\r\n".
            for (int r = 1; r <= sheet->lastRow(); ++r) {
                for (int c = 1; c <= sheet->lastColumn(); ++c)
                    text += sheet->cellValue(r, c).toString() + QLatin1Char(';');
                text += QLatin1String("\r\n");
            }
        }
        text += QLatin1String("\r\n\r\n");
    }
    QSaveFile file(filepath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setGenerateByteOrderMark(true);
    stream << text;
    stream.flush();
    return file.commit();
}

QString XLSXHelper::tableToCSVString(
    QTableWidget *table, bool numbers, const QString &separator, const QString &lineEnd)
{
    if (!table)
        return {};
    const bool rowHeaders = table->verticalHeader()->isHidden() == false;
    const bool columnHeaders = table->horizontalHeader()->isHidden() == false;
    QList<QList<QString>> lines;
    // The row header cell starts a line only when both headers are shown. In that case the header
    // line starts with an empty corner cell.
    for (int r = 0; r < table->rowCount(); ++r) {
        QList<QString> line;
        if (rowHeaders && columnHeaders)
            line.append(itemText(table->verticalHeaderItem(r)));
        for (int c = 0; c < table->columnCount(); ++c) {
            QString text = itemText(table->item(r, c));
            bool ok = false;
            // Unlike cellValue, "," is not read as a decimal point here. QString::number uses six
            // significant digits, so "3.14159265" becomes "3.14159" and "1e3" becomes "1000".
            const double value = text.toDouble(&ok);
            if (numbers && ok)
                text = QString::number(value);
            line.append(text);
        }
        lines.append(line);
    }
    if (columnHeaders) {
        QList<QString> header;
        if (rowHeaders)
            header.append(QString());
        for (int c = 0; c < table->columnCount(); ++c)
            header.append(itemText(table->horizontalHeaderItem(c)));
        lines.prepend(header);
    }
    QString result;
    for (const QList<QString> &line : lines)
        result += line.join(separator) + lineEnd;
    return result;
}
