#pragma once

#include "signal/tablecells.h"

#include <QFile>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

// An in-memory table of named columns and rows of QVariant cells with a number format per
// column, stored in one of two file forms:
// - text form: "a;b;\n" then one line per row, every cell followed by ";" ("5;1.23;\n"), UTF-8;
// - typed form: "[Binary]\n", the names line, the type-names line ("int64;float;"), the widths
//   line ("8;4;"), then the rows packed in column widths, big-endian as QDataStream writes them.
// It loads a whole file, saves a whole table, or writes a table continuously, one row at a time,
// while rows are added (the KVD writer's use).
//
// The cells are stored flat (TableCells): a loaded table takes about 9 bytes per cell, and a load
// reads every line once, in time linear in the file. A cell keeps the kind of value it was set
// to; cells loaded from a typed file are int, qint64, float or double by their column's type;
// cells loaded from a text file are doubles where the text reads as a number, else text.
// A row loaded from a text line holds at most one cell per column: the cells past the last
// column, which no column reaches, are not kept.
//
// Not thread-safe: used by the thread of its owner. Operations on missing rows or columns are
// ignored (setters) or give 0 / empty lists (getters); file failures give false.
class NumericTableCSV : public QObject
{
    Q_OBJECT
public:
    // Text form of a cell / typed form: type name, width, stored as.
    // Fixed underlying type: values outside the list are valid and behave like Double.
    enum CellNumberFormat : int {
        CellNumberFormat_Double = 0, // shortest exact decimal / "double", 8
        CellNumberFormat_Int8 = 1, // integer / "int8", 1
        CellNumberFormat_Int16 = 2, // integer / "int16", 2
        CellNumberFormat_Int = 3, // integer / "int32", 4
        CellNumberFormat_Int32 = 3,
        CellNumberFormat_Int64 = 4, // 64-bit integer / "int64", 8
        CellNumberFormat_Double_1precision = 5, // fixed, 1 decimal / "float", 4
        CellNumberFormat_Double_2precision = 6, // fixed, 2 decimals / "float", 4
        CellNumberFormat_Double_3precision = 7, // fixed, 3 decimals / "double", 8
    };
    Q_ENUM(CellNumberFormat)

    explicit NumericTableCSV(QObject *parent = nullptr);
    ~NumericTableCSV() override;

    int count() const { return int(m_cells.rowCount()); }
    int headerCount() const { return int(m_headers.size()); }
    // First column with exactly this name (case-sensitive), or -1.
    int columnIndex(const QString &name) const;
    QList<QString> headers() const { return m_headers; }

    // Replaces the column names and removes every row; the cell formats stay.
    void setHeaders(const QList<QString> &headers);
    // A column without a format is written as CellNumberFormat_Double; any value outside the
    // enumeration behaves the same way.
    void setCellFormat(int column, CellNumberFormat format);
    void setCellFormat(const QString &columnName, CellNumberFormat format);
    QMap<int, CellNumberFormat> cellFormats() const { return m_cellFormats; }

    // Sets one cell; a row beyond the last appends rows of 0.0 cells up to it. Negative rows or
    // columns, columns past the last and unknown names set nothing.
    void setValue(int row, int column, const QVariant &value);
    void setValue(int row, const QString &columnName, const QVariant &value);

    // The cell, or 0 when the column or row does not exist or the row is shorter.
    QVariant valueAt(int column, int row) const;
    QVariant valueAt(const QString &name, int row) const;
    // Rows first (negative = 0) up to end, exclusive (negative = all), capped at the row count;
    // empty when the column does not exist.
    QList<QVariant> valuesAt(int column, int first, int end) const;
    QList<QVariant> valuesAt(const QString &name, int first, int end) const;
    double doubleValueAt(int column, int row) const;
    double doubleValueAt(const QString &name, int row) const;
    QList<double> doubleValuesAt(int column, int first, int end) const;
    QList<double> doubleValuesAt(const QString &name, int first, int end) const;

    void resetValues(); // removes every row

    // Empties the table, then reads the file (typed form when it begins with "[Binary]").
    // False when the file cannot be read or is malformed: typed header lines of different
    // counts, no columns, or an unknown type name. A partial last row of a typed file is left
    // out.
    bool load(const QString &path);
    // Writes the whole table (replacing the file; its folder is created). False without
    // columns or rows, or when the file cannot be written.
    bool save(const QString &path, bool textForm);

    // Continuous writing: start opens (replaces) the file and writes the header lines;
    // writeLastLine appends the last row (rows stay in memory) straight to the file, and on a
    // failure (a full disk) cuts the file back to its last whole row;
    // stopWriting closes the file. Each returns false when there is nothing to do or the file
    // operation fails.
    bool startContinuousRecord(const QString &path, bool textForm);
    bool writeLastLine();
    // The system's reason for the last failed continuous write; empty before one.
    QString continuousError() const;
    bool stopWriting();

    QString currentFilePath() const { return m_currentFilePath; }
    // Bytes the rows hold in memory (diagnostics and tests).
    qint64 memoryUsage() const { return m_cells.heldBytes(); }

protected:
    // Header lines in the form asked for; only when the file is open. Captures the written
    // formats that data lines use.
    void writeHeaders(QFile *file, bool textForm);
    // One row in the written formats; false when the row does not exist or the file is not open.
    bool writeDataLine(QFile *file, int row, bool textForm);
    // The bytes of one row as writeDataLine writes them; empty when the row does not exist.
    QByteArray dataLineBytes(int row, bool textForm) const;

private:
    CellNumberFormat formatOf(int column) const;
    bool loadTyped(QFile &file);
    bool loadText(QFile &file);

    QList<QString> m_headers;
    TableCells m_cells; // the rows, flat
    QString m_separator = QStringLiteral(";");
    QString m_currentFilePath;
    QMap<int, CellNumberFormat> m_cellFormats;
    std::unique_ptr<QFile> m_continuousFile;
    qint64 m_continuousEnd = 0; // bytes of whole rows (and the header) in the continuous file
    QString m_continuousError; // why the last continuous write failed
    bool m_writing = false;
    bool m_textForm = true;
    QList<int> m_writtenFormats;
};
