#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <vector>

// The cells of a table, stored flat: row after row, each cell an 8-byte value with a 1-byte
// kind, so that a table loaded from a file takes memory in proportion to the file (about 9 bytes
// per cell, plus the characters of cells that are text). Rows may differ in length. A cell keeps
// the kind of value it was given: int, 64-bit integer, float, double or text (any other value is
// kept as a double when it converts to one, else as its text).
//
// Text cells live in one shared character buffer; replacing a text cell leaves its old
// characters behind until clear().
//
// Not thread-safe: used by the thread of its owner.
class TableCells
{
public:
    qsizetype rowCount() const { return qsizetype(m_rowEnds.size()); }
    qsizetype rowSize(qsizetype row) const { return m_rowEnds[row] - rowStart(row); }
    qsizetype cellCount() const { return qsizetype(m_kinds.size()); }
    // Bytes the cells hold (capacity of the arrays and the text buffer).
    qint64 heldBytes() const;

    void clear();
    // Room for this many more rows and cells, so that loading a file does not regrow the arrays.
    void reserve(qsizetype rows, qsizetype cells);
    // Gives back the room the arrays grew beyond their cells (after a load).
    void squeeze();

    // Appends an empty row; the append operations below add cells to the last row.
    void appendRow();
    void appendInt(int value) { append(Kind::Int, std::uint64_t(std::int64_t(value))); }
    void appendInt64(qint64 value) { append(Kind::Int64, std::uint64_t(value)); }
    void appendFloat(float value);
    void appendDouble(double value);
    void appendText(QStringView text);
    void appendValue(const QVariant &value);

    // The cell; row and column must exist (column < rowSize(row)).
    QVariant value(qsizetype row, qsizetype column) const;
    double doubleValue(qsizetype row, qsizetype column) const;
    // Sets the cell; a row shorter than column + 1 is first filled up with cells of 0.0.
    void setValue(qsizetype row, qsizetype column, const QVariant &value);

private:
    enum class Kind : std::uint8_t { Int, Int64, Float, Double, Text };

    qsizetype rowStart(qsizetype row) const { return row == 0 ? 0 : m_rowEnds[row - 1]; }
    void append(Kind kind, std::uint64_t bits);
    // The kind and bits a value is stored as; text goes into the character buffer.
    std::pair<Kind, std::uint64_t> encode(const QVariant &value);
    std::uint64_t textBits(QStringView text);
    QString text(std::uint64_t bits) const;

    std::vector<std::uint64_t> m_bits;
    std::vector<Kind> m_kinds;
    std::vector<qsizetype> m_rowEnds; // one past the last cell of each row
    QString m_texts; // the characters of every text cell
};
