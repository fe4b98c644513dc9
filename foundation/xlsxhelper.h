#pragma once

#include "foundation/xlsxdocument.h"

#include <QList>
#include <QString>
#include <QVariant>

class QTableWidget;

// Export of tabular data: rows of values or a table widget's contents into an .xlsx workbook,
// a workbook into one semicolon-separated text file, a table widget into delimited text.
// Stateless; GUI thread for the table widget forms.
class XLSXHelper
{
public:
    XLSXHelper() = delete;

    // Row r, position c of the data into row r + 1, column c + 1 of a new worksheet; saved.
    static bool dataToXLSX(
        const QList<QList<QVariant>> &data, const QString &filepath, const QString &sheetName);
    // Adds a worksheet with the table's headers and cells (see the layouts in the source) and
    // returns the document. numbers: a cell text that reads as a number (with "," read as ".")
    // is written as that number. lastRow (optional) receives the table's row count plus 1.
    static XlsxDocument *tableToXLSX(XlsxDocument *document, QTableWidget *table,
        const QString &sheetName, bool numbers, int *lastRow = nullptr);
    // The same into a new document owned by the caller.
    static XlsxDocument *tableToXLSX(
        QTableWidget *table, const QString &sheetName, bool numbers, int *lastRow = nullptr);
    static bool saveTableToXLSX(
        QTableWidget *table, const QString &filepath, const QString &sheetName, bool numbers);
    // Every worksheet: its name, a blank line, its used range with ";" after every cell, rows
    // ended by "\r\n", then two line ends; UTF-8 with a byte-order mark. False for a null
    // document or a file that cannot be written.
    static bool saveXLSXtoCSV(XlsxDocument *document, const QString &filepath);
    // The table's cells (with the visible headers) as text lines.
    static QString tableToCSVString(QTableWidget *table, bool numbers,
        const QString &separator = QStringLiteral(";"),
        const QString &lineEnd = QStringLiteral("\r\n"));
};
