/*
 * Holds a table of named columns in memory and moves it to and from disk in two forms. The text
 * form has one separator-terminated line per row. The typed form has a "[Binary]" marker and three
 * header lines (names, type names, byte widths), followed by fixed-width big-endian rows. Each
 * column's number format decides its text (decimals or integer) and its binary type and width.
 * writeHeaders fixes the formats for a file, and every later row of that file is encoded with
 * them. Continuous recording keeps a file open, writes each row at a tracked end offset and cuts
 * back a partial row on failure.
 */
#include "signal/numerictablecsv.h"

#include "foundation/diskwrite.h"
#include "foundation/fileutilities.h"
#include "foundation/texthelper.h"
#include "signal/signallog.h"

#include <QDataStream>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {
using Format = NumericTableCSV::CellNumberFormat;

// A format outside CellNumberFormat_Double .. CellNumberFormat_Double_3precision, in enum order,
// becomes CellNumberFormat_Double; formatOf applies this to every stored format.
Format normalised(int format)
{
    return format >= NumericTableCSV::CellNumberFormat_Double
            && format <= NumericTableCSV::CellNumberFormat_Double_3precision
        ? Format(format)
        : NumericTableCSV::CellNumberFormat_Double;
}

// A cell as a 64-bit integer, rounded like QVariant rounds, without the undefined conversion of
// NaN or out-of-range doubles (cells may hold any number the pipeline computed).
qint64 toInt64(const QVariant &cell)
{
    const int type = cell.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::QString) {
        bool ok = false;
        if (type == QMetaType::QString) {
            // A string is tried as a whole integer first, so "9007199254740993" keeps every digit
            // a double could not hold; "2.6" fails here and is rounded below to 3.
            const qint64 whole = cell.toString().trimmed().toLongLong(&ok);
            if (ok)
                return whole;
        }
        const double value = cell.toDouble(&ok);
        if (!ok || std::isnan(value))
            return 0;
        // qint64 reaches about 9.22e18, and cutting at 9.2e18 keeps llround inside its range: 1e19
        // becomes the maximum, -1e19 the minimum.
        if (value >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (value <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(std::llround(value));
    }
    // Integers, booleans and any other type use QVariant's own conversion.
    return cell.toLongLong();
}

template <typename T> T saturated(qint64 value)
{
    // For example saturated<qint8>(300) is 127 and saturated<qint8>(-300) is -128.
    if (value > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::max();
    if (value < std::numeric_limits<T>::min())
        return std::numeric_limits<T>::min();
    return T(value);
}

// Type names of the typed header. loadTyped maps "float" back to
// CellNumberFormat_Double_2precision, so a one-decimal column is read back as a two-decimal one.
QString typeName(Format format)
{
    switch (format) {
    case NumericTableCSV::CellNumberFormat_Int8:
        return QStringLiteral("int8");
    case NumericTableCSV::CellNumberFormat_Int16:
        return QStringLiteral("int16");
    case NumericTableCSV::CellNumberFormat_Int32:
        return QStringLiteral("int32");
    case NumericTableCSV::CellNumberFormat_Int64:
        return QStringLiteral("int64");
    case NumericTableCSV::CellNumberFormat_Double_1precision:
    case NumericTableCSV::CellNumberFormat_Double_2precision:
        return QStringLiteral("float");
    default:
        return QStringLiteral("double");
    }
}

// Bytes per cell in the typed form. These must agree with what writeTypedCell streams, since
// loadTyped steps through each row by these widths.
int width(Format format)
{
    switch (format) {
    case NumericTableCSV::CellNumberFormat_Int8:
        return 1;
    case NumericTableCSV::CellNumberFormat_Int16:
        return 2;
    case NumericTableCSV::CellNumberFormat_Int32:
    case NumericTableCSV::CellNumberFormat_Double_1precision:
    case NumericTableCSV::CellNumberFormat_Double_2precision:
        return 4;
    default:
        return 8;
    }
}

// The shortest decimal that reads back to the same number: 1234567.89 stays "1234567.89" (six
// significant digits gave "1.23457e+06", and the file lost what the table held). A float cell is
// written as the shortest text of the float, "0.1" rather than "0.100000001490116".
QString shortestText(const QVariant &cell)
{
    if (cell.typeId() == QMetaType::Float) {
        const float value = cell.toFloat();
        if (std::isfinite(value)) {
            char text[32];
            const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
            if (error == std::errc())
                return QString::fromLatin1(text, end - text);
        }
    }
    // Non-float cells, and float cells that are infinite or NaN, are written from their double
    // value.
    return QString::number(cell.toDouble(), 'g', QLocale::FloatingPointShortest);
}

QString cellText(const QVariant &cell, Format format)
{
    switch (format) {
    case NumericTableCSV::CellNumberFormat_Int8:
    case NumericTableCSV::CellNumberFormat_Int16:
    case NumericTableCSV::CellNumberFormat_Int32:
        // In text, the three narrower integer formats are limited only to the int range, so 300 in
        // an Int8 column is written as "300"; the typed form limits it to the column's own width.
        return QString::number(saturated<int>(toInt64(cell)));
    case NumericTableCSV::CellNumberFormat_Int64:
        return QString::number(toInt64(cell));
    case NumericTableCSV::CellNumberFormat_Double_1precision:
        // Fixed decimals: 3.14159 gives "3.1", "3.14" and "3.142" for the three formats.
        return QString::number(cell.toDouble(), 'f', 1);
    case NumericTableCSV::CellNumberFormat_Double_2precision:
        return QString::number(cell.toDouble(), 'f', 2);
    case NumericTableCSV::CellNumberFormat_Double_3precision:
        return QString::number(cell.toDouble(), 'f', 3);
    default:
        return shortestText(cell);
    }
}

// QDataStream writes big-endian by default, which is the order loadTyped reads back with
// qFromBigEndian.
void writeTypedCell(QDataStream &stream, const QVariant &cell, Format format)
{
    switch (format) {
    case NumericTableCSV::CellNumberFormat_Int8:
        stream << saturated<qint8>(toInt64(cell));
        break;
    case NumericTableCSV::CellNumberFormat_Int16:
        stream << saturated<qint16>(toInt64(cell));
        break;
    case NumericTableCSV::CellNumberFormat_Int32:
        stream << saturated<qint32>(toInt64(cell));
        break;
    case NumericTableCSV::CellNumberFormat_Int64:
        stream << toInt64(cell);
        break;
    case NumericTableCSV::CellNumberFormat_Double_1precision:
    case NumericTableCSV::CellNumberFormat_Double_2precision:
        // QDataStream writes a float as eight bytes unless single precision is set, which would
        // break the four-byte width that width() gives these formats.
        stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
        stream << cell.toFloat();
        break;
    default:
        stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
        stream << cell.toDouble();
        break;
    }
}
} // namespace

NumericTableCSV::NumericTableCSV(QObject *parent)
    : QObject(parent)
{ }

NumericTableCSV::~NumericTableCSV() = default;

int NumericTableCSV::columnIndex(const QString &name) const
{
    return int(m_headers.indexOf(name));
}

void NumericTableCSV::setHeaders(const QList<QString> &headers)
{
    m_headers = headers;
    // Rows are laid out by column position, so cells built for the old headers are dropped with
    // them.
    m_cells.clear();
}

void NumericTableCSV::setCellFormat(int column, CellNumberFormat format)
{
    // Formats are keyed by column position and survive setHeaders. The name overload resolves
    // against the current headers and ignores unknown names.
    m_cellFormats.insert(column, format);
}

void NumericTableCSV::setCellFormat(const QString &columnName, CellNumberFormat format)
{
    const int column = columnIndex(columnName);
    if (column >= 0)
        setCellFormat(column, format);
}

NumericTableCSV::CellNumberFormat NumericTableCSV::formatOf(int column) const
{
    return normalised(m_cellFormats.value(column, CellNumberFormat_Double));
}

void NumericTableCSV::setValue(int row, int column, const QVariant &value)
{
    if (row < 0 || column < 0 || column >= m_headers.size())
        return;
    // Missing rows up to row are added, each with a 0.0 cell for every header column, so cells
    // never set read as 0: setValue(3, ...) on an empty table creates rows 0 to 3.
    while (m_cells.rowCount() <= row) {
        m_cells.appendRow();
        for (qsizetype c = 0; c < m_headers.size(); ++c)
            m_cells.appendDouble(0.0);
    }
    m_cells.setValue(row, column, value);
}

void NumericTableCSV::setValue(int row, const QString &columnName, const QVariant &value)
{
    const int column = columnIndex(columnName);
    if (column >= 0)
        setValue(row, column, value);
}

QVariant NumericTableCSV::valueAt(int column, int row) const
{
    // Rows read from text may hold fewer cells than there are headers; those cells, and any other
    // cell out of range, read as 0.
    if (column < 0 || column >= m_headers.size() || row < 0 || row >= m_cells.rowCount()
        || column >= m_cells.rowSize(row))
        return QVariant(0);
    return m_cells.value(row, column);
}

QVariant NumericTableCSV::valueAt(const QString &name, int row) const
{
    return valueAt(columnIndex(name), row);
}

QList<QVariant> NumericTableCSV::valuesAt(int column, int first, int end) const
{
    QList<QVariant> values;
    if (column < 0 || column >= m_headers.size())
        return values;
    // first below 0 starts at row 0 and a negative end means up to the last row; (-5, 100) on ten
    // rows returns rows 0 to 9.
    const int from = std::max(first, 0);
    const int to = end < 0 ? count() : std::min(end, count());
    for (int row = from; row < to; ++row)
        values.append(valueAt(column, row));
    return values;
}

QList<QVariant> NumericTableCSV::valuesAt(const QString &name, int first, int end) const
{
    return valuesAt(columnIndex(name), first, end);
}

double NumericTableCSV::doubleValueAt(int column, int row) const
{
    if (column < 0 || column >= m_headers.size() || row < 0 || row >= m_cells.rowCount()
        || column >= m_cells.rowSize(row))
        return 0;
    return m_cells.doubleValue(row, column);
}

double NumericTableCSV::doubleValueAt(const QString &name, int row) const
{
    return valueAt(name, row).toDouble();
}

QList<double> NumericTableCSV::doubleValuesAt(int column, int first, int end) const
{
    QList<double> values;
    if (column < 0 || column >= m_headers.size())
        return values;
    const int from = std::max(first, 0);
    const int to = end < 0 ? count() : std::min(end, count());
    values.reserve(std::max(to - from, 0));
    for (int row = from; row < to; ++row)
        values.append(doubleValueAt(column, row));
    return values;
}

QList<double> NumericTableCSV::doubleValuesAt(const QString &name, int first, int end) const
{
    return doubleValuesAt(columnIndex(name), first, end);
}

void NumericTableCSV::resetValues()
{
    m_cells.clear();
}

void NumericTableCSV::writeHeaders(QFile *file, bool textForm)
{
    if (!file || !file->isOpen())
        return;
    // The formats are frozen here: a later setCellFormat does not change how rows of this file are
    // encoded, so every row matches the header.
    m_writtenFormats.clear();
    for (int column = 0; column < m_headers.size(); ++column)
        m_writtenFormats.append(formatOf(column));

    QString names;
    // Each name, the last one included, is followed by the separator, as each data cell is.
    for (const QString &name : m_headers)
        names += name + m_separator;
    if (textForm) {
        file->write((names + u'\n').toUtf8());
        return;
    }
    QString types;
    QString widths;
    for (int format : m_writtenFormats) {
        types += typeName(Format(format)) + m_separator;
        widths += QString::number(width(Format(format))) + m_separator;
    }
    // load recognises the typed form by these eight bytes at the very start of the file.
    file->write(QByteArrayLiteral("[Binary]\n"));
    file->write((names + u'\n').toUtf8());
    file->write((types + u'\n').toUtf8());
    file->write((widths + u'\n').toUtf8());
}

bool NumericTableCSV::writeDataLine(QFile *file, int row, bool textForm)
{
    if (!file || !file->isOpen())
        return false;
    const QByteArray bytes = dataLineBytes(row, textForm);
    // An empty row counts as a failure, and so does a write that stores fewer bytes than the row
    // has.
    return !bytes.isEmpty() && file->write(bytes) == bytes.size();
}

QByteArray NumericTableCSV::dataLineBytes(int row, bool textForm) const
{
    if (row < 0 || row >= m_cells.rowCount())
        return {};
    const qsizetype cells = m_cells.rowSize(row);
    // Before any writeHeaders no formats are frozen; a text row is then only a line break, and a
    // typed row is empty.
    const qsizetype columns = std::min(m_headers.size(), m_writtenFormats.size());
    QByteArray bytes;
    if (textForm) {
        QString line;
        // Text stops at the row's last cell, so a short row gives a short line.
        for (qsizetype c = 0; c < columns && c < cells; ++c)
            line += cellText(m_cells.value(row, c), Format(m_writtenFormats.at(c))) + m_separator;
        bytes = (line + u'\n').toUtf8();
    } else {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // Missing cells are written as 0, so every typed row has the full width that loadTyped
        // divides by.
        for (qsizetype c = 0; c < columns; ++c)
            writeTypedCell(stream, c < cells ? m_cells.value(row, c) : QVariant(0),
                Format(m_writtenFormats.at(c)));
    }
    return bytes;
}

bool NumericTableCSV::save(const QString &path, bool textForm)
{
    // An empty table writes no file at all.
    if (m_headers.isEmpty() || m_cells.rowCount() == 0)
        return false;
    FileUtilities::createIfNotExists(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcSignal) << "Table: cannot write" << path << "-" << file.errorString();
        return false;
    }
    writeHeaders(&file, textForm);
    bool written = true;
    // writeDataLine is called before the &&, so every row is attempted even after one fails, and
    // the result still reports the failure.
    for (int row = 0; row < count(); ++row)
        written = writeDataLine(&file, row, textForm) && written;
    written = file.flush() && written;
    file.close();
    return written;
}

bool NumericTableCSV::startContinuousRecord(const QString &path, bool textForm)
{
    // Any earlier continuous file is closed first; if the new one cannot be opened, no file is
    // kept and writing stays off.
    if (m_continuousFile)
        m_continuousFile->close();
    m_continuousFile.reset();
    m_writing = false;
    FileUtilities::createIfNotExists(QFileInfo(path).absolutePath());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcSignal) << "Table: cannot create" << path << "-" << file->errorString();
        return false;
    }
    m_continuousFile = std::move(file);
    m_writing = true;
    m_textForm = textForm;
    writeHeaders(m_continuousFile.get(), textForm);
    // The header is flushed out of QFile's buffer and the size taken as the end offset, because
    // rows are then written straight to the descriptor at that offset; a header still buffered
    // would be written later over them.
    m_continuousFile->flush();
    m_continuousEnd = m_continuousFile->size();
    return m_writing;
}

bool NumericTableCSV::writeLastLine()
{
    // Only the newest row is encoded, so a caller fills one row per call and resets the values
    // afterwards, as KVDWriter does.
    if (!m_continuousFile || count() == 0)
        return false;
    // Each row reaches the disk as it is written, straight through the system: a recording
    // that ends abruptly keeps every row up to the last one.
    const QByteArray bytes = dataLineBytes(count() - 1, m_textForm);
    const int fd = m_continuousFile->handle();
    if (DiskWrite::writeAt(
            fd, m_continuousFile->fileName(), m_continuousEnd, bytes.constData(), bytes.size())) {
        m_continuousEnd += bytes.size();
        return true;
    }
    // The system's reason, and no part of a row left behind: the file ends on its last whole
    // row.
    const int error = errno;
    // The error text comes from errno saved on the line above, before the logging and ftruncate
    // below could change it.
    m_continuousError = qt_error_string(error);
    // m_continuousEnd did not advance, so cutting to it removes any bytes of the failed row, and
    // the next row is written at the same offset.
    if (::ftruncate(fd, off_t(m_continuousEnd)) != 0)
        qCWarning(lcSignal) << "Table: cannot cut" << m_continuousFile->fileName()
                            << "back to its last row -" << qt_error_string(errno);
    return false;
}

QString NumericTableCSV::continuousError() const
{
    return m_continuousError;
}

bool NumericTableCSV::stopWriting()
{
    // False only when no continuous file is open.
    if (!m_continuousFile)
        return false;
    m_continuousFile->close();
    m_continuousFile.reset();
    m_writing = false;
    return true;
}

bool NumericTableCSV::load(const QString &path)
{
    // Headers and cells are cleared and the path stored before opening, so a failed load leaves an
    // empty table.
    m_headers.clear();
    m_cells.clear();
    m_currentFilePath = path;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSignal) << "Table: cannot read" << path;
        return false;
    }
    // peek leaves the marker unread, so loadTyped skips it with its first readLine.
    if (file.size() >= 8 && file.peek(8) == QByteArrayLiteral("[Binary]"))
        return loadTyped(file);
    return loadText(file);
}

bool NumericTableCSV::loadTyped(QFile &file)
{
    file.readLine(); // "[Binary]"
    const QString names = QString::fromUtf8(file.readLine());
    const QString types = QString::fromUtf8(file.readLine());
    const QString widths = QString::fromUtf8(file.readLine());
    const QList<QString> columnNames = TextHelper::splitAndTrim(names, m_separator);
    const QList<QString> typeNames = TextHelper::splitAndTrim(types, m_separator);
    const QList<QString> widthTexts = TextHelper::splitAndTrim(widths, m_separator);
    if (columnNames.size() != typeNames.size() || columnNames.size() != widthTexts.size()) {
        qCWarning(lcSignal) << "Table: header lines of different lengths in" << file.fileName();
        return false;
    }
    // A row of no columns would never advance through the data: nothing to read.
    if (columnNames.isEmpty()) {
        qCWarning(lcSignal) << "Table: no columns in" << file.fileName();
        return false;
    }
    // "int" is taken as another name for int32. Types are matched exactly, so any other name,
    // "Int32" or "long" for example, fails the load.
    static const QMap<QString, Format> formats {
        {QStringLiteral("int"), CellNumberFormat_Int32},
        {QStringLiteral("int32"), CellNumberFormat_Int32},
        {QStringLiteral("int8"), CellNumberFormat_Int8},
        {QStringLiteral("int16"), CellNumberFormat_Int16},
        {QStringLiteral("int64"), CellNumberFormat_Int64},
        {QStringLiteral("float"), CellNumberFormat_Double_2precision},
        {QStringLiteral("double"), CellNumberFormat_Double},
    };
    QList<Format> columnFormats;
    for (const QString &type : typeNames) {
        if (!formats.contains(type)) {
            qCWarning(lcSignal) << "Table: unknown cell type" << type << "in" << file.fileName();
            return false;
        }
        columnFormats.append(formats.value(type));
    }
    // Replaced only after every type is known, so a refused file leaves m_cellFormats as it was.
    m_cellFormats.clear();
    for (int c = 0; c < columnFormats.size(); ++c)
        m_cellFormats.insert(c, columnFormats.at(c));
    m_headers = columnNames;

    // The rows are read in chunks of whole rows straight into the flat cells: no per-cell object
    // and no second pass. A partial last row is left out.
    qsizetype rowWidth = 0;
    for (Format format : columnFormats)
        rowWidth += width(format);
    // Integer division drops a trailing partial row: 100 bytes after the header with 16-byte rows
    // give 6 rows and leave 4 bytes unread.
    const qint64 rows = (file.size() - file.pos()) / rowWidth;
    m_cells.reserve(rows, rows * columnFormats.size());
    // About 64 KiB per read: 16-byte rows give 4096 rows per chunk, and a row wider than 65536
    // bytes still gives one row per chunk.
    const qint64 rowsPerChunk = std::max<qint64>(1, (1 << 16) / rowWidth);
    QByteArray chunk;
    for (qint64 row = 0; row < rows;) {
        const qint64 wanted = std::min(rowsPerChunk, rows - row);
        chunk = file.read(wanted * rowWidth);
        const qint64 got = chunk.size() / rowWidth;
        // A read with no whole row ends the loop at once; a short read ends it after the rows it
        // did hold.
        if (got == 0)
            break;
        const auto *in = reinterpret_cast<const uchar *>(chunk.constData());
        for (qint64 r = 0; r < got; ++r) {
            m_cells.appendRow();
            for (Format format : columnFormats) {
                switch (format) {
                case CellNumberFormat_Int8:
                    m_cells.appendInt(qint8(*in));
                    break;
                case CellNumberFormat_Int16:
                    m_cells.appendInt(qFromBigEndian<qint16>(in));
                    break;
                case CellNumberFormat_Int32:
                    m_cells.appendInt(qFromBigEndian<qint32>(in));
                    break;
                case CellNumberFormat_Int64:
                    m_cells.appendInt64(qFromBigEndian<qint64>(in));
                    break;
                // A four-byte float, as writeTypedCell writes for one- and two-decimal columns.
                case CellNumberFormat_Double_2precision:
                    m_cells.appendFloat(qFromBigEndian<float>(in));
                    break;
                // An eight-byte double; of the map's formats only CellNumberFormat_Double reaches
                // here.
                default:
                    m_cells.appendDouble(qFromBigEndian<double>(in));
                    break;
                }
                in += width(format);
            }
        }
        row += got;
        if (got < wanted)
            break;
    }
    return true;
}

bool NumericTableCSV::loadText(QFile &file)
{
    // Line by line, each read once: the header names, then one row per line that is not blank.
    QByteArray line = file.readLine();
    // A file with no line break after the header has no rows; the headers stay empty and load
    // reports false.
    if (!line.endsWith('\n'))
        return false; // a single line: no rows
    line.chop(1);
    m_headers = TextHelper::splitAndTrim(QString::fromUtf8(line), m_separator);
    const qsizetype columns = m_headers.size();
    while (!file.atEnd()) {
        line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        QString text = QString::fromUtf8(line);
        // Decimal commas become points, so "3,5" reads as 3.5; this applies to the whole line,
        // text cells included.
        text.replace(u',', u'.');
        const QStringView trimmed = QStringView(text).trimmed();
        if (trimmed.isEmpty())
            continue;
        m_cells.appendRow();
        qsizetype start = 0;
        for (qsizetype c = 0; c < columns; ++c) {
            qsizetype stop = trimmed.indexOf(m_separator, start);
            if (stop < 0)
                stop = trimmed.size();
            const QStringView part = trimmed.mid(start, stop - start);
            bool number = false;
            const double value = part.toDouble(&number);
            // Parts that do not parse as numbers are kept as text cells.
            if (number)
                m_cells.appendDouble(value);
            else
                m_cells.appendText(part);
            // A line with fewer parts than columns ends here with a short row. Parts beyond the
            // last column are ignored, which also drops the empty part after a trailing separator:
            // "1;2;" with two columns gives 1 and 2.
            if (stop == trimmed.size())
                break;
            start = stop + m_separator.size();
        }
    }
    // Gives back the spare capacity left by the row-by-row appends.
    m_cells.squeeze();
    return true;
}
