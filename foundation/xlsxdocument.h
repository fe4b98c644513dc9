#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

// A workbook in memory, written as an Office Open XML spreadsheet (.xlsx): named worksheets of
// cells addressed by row and column, both counted from 1. Numbers (finite int, double, ...)
// are stored as numbers, booleans as booleans, everything else as inline text - so a text that
// begins with "=" stays text and is never evaluated as a formula. Only what the export needs:
// no styles, formulas or merged cells; the document is written, not read.
//
// A plain value class, used by one thread at a time.
class XlsxWorksheet
{
public:
    explicit XlsxWorksheet(const QString &name = QString())
        : m_name(name)
    { }

    QString name() const { return m_name; }
    // Ignored for a row or column below 1, or above the format's limits (1,048,576 rows,
    // 16,384 columns). An invalid value empties the cell.
    bool write(int row, int column, const QVariant &value);
    // The used range: 0 when the sheet is empty.
    int lastRow() const;
    int lastColumn() const;
    // An invalid QVariant for an empty cell.
    QVariant cellValue(int row, int column) const;
    const QMap<QPair<int, int>, QVariant> &cells() const { return m_cells; }

private:
    QString m_name;
    QMap<QPair<int, int>, QVariant> m_cells; // (row, column) -> value
};

class XlsxDocument
{
public:
    // Adds a worksheet and makes it current. The name is made acceptable to spreadsheet
    // programs: the characters [ ] : * ? / \ become "_", at most 31 characters, never empty
    // ("Sheet<n>") and unique (ignoring case, by " (2)" ...). Returns the name used.
    QString addSheet(const QString &name);
    QList<QString> sheetNames() const;
    // False when no sheet has that name.
    bool selectSheet(const QString &name);
    // The current worksheet; null before the first addSheet.
    XlsxWorksheet *currentWorksheet();
    // Writes into the current worksheet, adding "Sheet1" first when there is none.
    bool write(int row, int column, const QVariant &value);

    // Writes the workbook atomically (a failed save leaves an existing file as it was). A
    // document without sheets is saved with one empty "Sheet1". False when the file cannot be
    // written.
    bool saveAs(const QString &path) const;

    // "A", "Z", "AA" ... for columns from 1; "" below 1.
    static QString columnName(int column);

private:
    QList<XlsxWorksheet> m_sheets;
    int m_current = -1;
};
