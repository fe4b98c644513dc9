/*
 * Stores each cell as 64 raw bits in m_bits with a kind byte at the same index in m_kinds. Rows
 * exist only as running end offsets in m_rowEnds, so row r spans m_rowEnds[r - 1] .. m_rowEnds[r]
 * - 1. Numbers keep their exact bits through memcpy, ints are sign-extended to 64 bits, and text
 * is an offset and length into m_texts. value() decodes by the kind byte; setValue() re-encodes
 * and can lengthen a short row, which shifts every later row end.
 */
#include "signal/tablecells.h"

#include <cstring>
#include <limits>

namespace {
template <typename T> std::uint64_t bitsOf(T value)
{
    std::uint64_t bits = 0;
    // memcpy of a float fills only its first four bytes and leaves the rest 0; fromBits reads the
    // same bytes back, so the round trip holds on any byte order.
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

template <typename T> T fromBits(std::uint64_t bits)
{
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

void TableCells::clear()
{
    // Swapping with empty containers gives the memory back, which clear() alone would keep.
    std::vector<std::uint64_t>().swap(m_bits);
    std::vector<Kind>().swap(m_kinds);
    std::vector<qsizetype>().swap(m_rowEnds);
    // Assigning an empty QString releases the text buffer as well.
    m_texts = QString();
}

qint64 TableCells::heldBytes() const
{
    return qint64(m_bits.capacity() * sizeof(std::uint64_t) + m_kinds.capacity() * sizeof(Kind)
               + m_rowEnds.capacity() * sizeof(qsizetype))
        + m_texts.capacity() * qint64(sizeof(QChar));
}

void TableCells::reserve(qsizetype rows, qsizetype cells)
{
    // Relative to the current sizes, so a second load into the same table also gets its room.
    m_rowEnds.reserve(m_rowEnds.size() + std::size_t(rows));
    m_bits.reserve(m_bits.size() + std::size_t(cells));
    m_kinds.reserve(m_kinds.size() + std::size_t(cells));
}

void TableCells::squeeze()
{
    m_bits.shrink_to_fit();
    m_kinds.shrink_to_fit();
    m_rowEnds.shrink_to_fit();
    m_texts.squeeze();
}

void TableCells::appendRow()
{
    // The new row ends where the cells end, so it starts empty.
    m_rowEnds.push_back(cellCount());
}

void TableCells::append(Kind kind, std::uint64_t bits)
{
    m_bits.push_back(bits);
    m_kinds.push_back(kind);
    // appendRow() must come first: with no row, m_rowEnds has no last element.
    ++m_rowEnds.back();
}

void TableCells::appendFloat(float value)
{
    append(Kind::Float, bitsOf(value));
}

void TableCells::appendDouble(double value)
{
    append(Kind::Double, bitsOf(value));
}

void TableCells::appendText(QStringView text)
{
    append(Kind::Text, textBits(text));
}

void TableCells::appendValue(const QVariant &value)
{
    const auto [kind, bits] = encode(value);
    append(kind, bits);
}

std::uint64_t TableCells::textBits(QStringView text)
{
    // Offset in the high 32 bits, length in the low 32. An empty text needs no characters.
    if (text.isEmpty())
        return 0;
    const qsizetype offset = m_texts.size();
    // An offset or length beyond 32 bits yields 0, the same as empty text, so such a cell reads
    // back empty. With 5 characters held, "abc" gives (5 << 32) | 3.
    if (offset > qsizetype(std::numeric_limits<std::uint32_t>::max())
        || text.size() > qsizetype(std::numeric_limits<std::uint32_t>::max()))
        return 0;
    m_texts.append(text);
    return (std::uint64_t(offset) << 32) | std::uint64_t(text.size());
}

QString TableCells::text(std::uint64_t bits) const
{
    return m_texts.mid(qsizetype(bits >> 32), qsizetype(bits & 0xFFFFFFFFu));
}

std::pair<TableCells::Kind, std::uint64_t> TableCells::encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
        // UInt and the other unsigned types go to Int64, so a UInt such as 4000000000 stays
        // positive.
        return {Kind::Int, std::uint64_t(std::int64_t(value.toInt()))};
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return {Kind::Int64, std::uint64_t(value.toLongLong())};
    case QMetaType::Float:
        return {Kind::Float, bitsOf(value.toFloat())};
    case QMetaType::Double:
        return {Kind::Double, bitsOf(value.toDouble())};
    case QMetaType::QString:
        return {Kind::Text, textBits(value.toString())};
    default:
        break;
    }
    // Any other type is kept as a double when it converts to one, else as its text.
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok)
        return {Kind::Double, bitsOf(number)};
    return {Kind::Text, textBits(value.toString())};
}

QVariant TableCells::value(qsizetype row, qsizetype column) const
{
    // Neither row nor column is checked; the caller keeps column < rowSize(row).
    const qsizetype index = rowStart(row) + column;
    const std::uint64_t bits = m_bits[index];
    switch (m_kinds[index]) {
    case Kind::Int:
        return QVariant(int(std::int64_t(bits)));
    case Kind::Int64:
        return QVariant(qint64(bits));
    case Kind::Float:
        return QVariant(fromBits<float>(bits));
    case Kind::Double:
        return QVariant(fromBits<double>(bits));
    case Kind::Text:
        return QVariant(text(bits));
    }
    return QVariant();
}

double TableCells::doubleValue(qsizetype row, qsizetype column) const
{
    // A QVariant of a number is made without allocating; a text cell converts as QVariant does.
    return value(row, column).toDouble();
}

void TableCells::setValue(qsizetype row, qsizetype column, const QVariant &value)
{
    // For a row of 2 cells and column 4: missing is 3, three 0.0 cells go after the row's last
    // cell, and this row's end and every later one grow by 3.
    const qsizetype missing = column + 1 - rowSize(row);
    if (missing > 0) {
        // Only rows loaded short get here; the cells after them move up by the missing ones.
        const qsizetype end = m_rowEnds[row];
        m_bits.insert(m_bits.begin() + end, std::size_t(missing), bitsOf(0.0));
        m_kinds.insert(m_kinds.begin() + end, std::size_t(missing), Kind::Double);
        for (qsizetype r = row; r < rowCount(); ++r)
            m_rowEnds[r] += missing;
    }
    const auto [kind, bits] = encode(value);
    const qsizetype index = rowStart(row) + column;
    m_bits[index] = bits;
    m_kinds[index] = kind;
}
