/*
 * Builds an .xlsx package from sheets held in memory. XlsxWorksheet keeps a sparse map of cells,
 * and XlsxDocument keeps the list of sheets plus the index of the current one, which write() and
 * selectSheet() use. saveAs() copies the sheets and writes zip entries in a fixed order: content
 * types, package relationships, the workbook, its relationships, and then one worksheet part per
 * sheet. Sheet number i (from 1) is used for sheet<i>.xml, rId<i> and sheetId i, so the parts
 * refer to one another consistently. Each part is built as a byte array by a QXmlStreamWriter
 * helper.
 */
#include "foundation/xlsxdocument.h"

#include "foundation/foundationlog.h"

#include <QSaveFile>
#include <QXmlStreamWriter>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cmath>

namespace {

// These are the format's sheet limits, enforced by XlsxWorksheet::write.
const int maxRows = 1048576;
const int maxColumns = 16384;

// XML 1.0 cannot carry most control characters; a cell text keeps everything else.
QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 || u == 0x09 || u == 0x0a || u == 0x0d)
            out += (u == 0xfffe || u == 0xffff) ? QChar(0xfffd) : c;
    }
    return out;
}

bool isNumber(const QVariant &value, double *number)
{
    // Only numeric meta types count as numbers, so the string "12" stays text.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        *number = value.toDouble();
        // NaN and infinities can't be stored as numbers; returning false sends them to inline
        // text.
        return std::isfinite(*number);
    default:
        return false;
    }
}

// Starts one XML part: the declaration and the root element in its default namespace.
void startPart(QXmlStreamWriter &w, const QString &root, const QString &ns)
{
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(root);
    w.writeDefaultNamespace(ns);
}

void writeEmpty(
    QXmlStreamWriter &w, const QString &name, const QList<QPair<QString, QString>> &attributes)
{
    w.writeEmptyElement(name);
    for (const auto &[attribute, value] : attributes)
        w.writeAttribute(attribute, value);
}

const QString partType = QStringLiteral("PartName");
const QString contentType = QStringLiteral("ContentType");

// Registers the default types for .rels and .xml, then overrides the workbook part and sheet1 ...
// sheet<sheets>. The count must match the worksheet entries that saveAs writes.
QByteArray contentTypes(int sheets)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    startPart(w, QStringLiteral("Types"),
        QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types"));
    writeEmpty(w, QStringLiteral("Default"),
        {{QStringLiteral("Extension"), QStringLiteral("rels")},
            {contentType,
                QStringLiteral("application/vnd.openxmlformats-package.relationships+xml")}});
    writeEmpty(w, QStringLiteral("Default"),
        {{QStringLiteral("Extension"), QStringLiteral("xml")},
            {contentType, QStringLiteral("application/xml")}});
    writeEmpty(w, QStringLiteral("Override"),
        {{partType, QStringLiteral("/xl/workbook.xml")},
            {contentType,
                QStringLiteral("application/"
                               "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")}});
    for (int i = 1; i <= sheets; ++i)
        writeEmpty(w, QStringLiteral("Override"),
            {{partType, QStringLiteral("/xl/worksheets/sheet%1.xml").arg(i)},
                {contentType,
                    QStringLiteral(
                        "application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml")}});
    w.writeEndDocument();
    return xml;
}

// Writes one Relationship element per (id, target) pair, all with the same type.
QByteArray relationships(const QList<QPair<QString, QString>> &targets, const QString &type)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    startPart(w, QStringLiteral("Relationships"),
        QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships"));
    for (const auto &[id, target] : targets)
        writeEmpty(w, QStringLiteral("Relationship"),
            {{QStringLiteral("Id"), id}, {QStringLiteral("Type"), type},
                {QStringLiteral("Target"), target}});
    w.writeEndDocument();
    return xml;
}

const QString mainNamespace
    = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QString relationshipNamespace
    = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

QByteArray workbook(const QList<QString> &names)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    startPart(w, QStringLiteral("workbook"), mainNamespace);
    // Declares the "r" prefix so that each sheet's id attribute lands in the relationships
    // namespace.
    w.writeNamespace(relationshipNamespace, QStringLiteral("r"));
    w.writeStartElement(QStringLiteral("sheets"));
    for (int i = 0; i < names.size(); ++i) {
        w.writeEmptyElement(QStringLiteral("sheet"));
        // addSheet already cleaned the name, so this second pass changes nothing for names made by
        // addSheet.
        w.writeAttribute(QStringLiteral("name"), xmlSafe(names[i]));
        w.writeAttribute(QStringLiteral("sheetId"), QString::number(i + 1));
        w.writeAttribute(
            relationshipNamespace, QStringLiteral("id"), QStringLiteral("rId%1").arg(i + 1));
    }
    w.writeEndDocument();
    return xml;
}

QByteArray worksheet(const XlsxWorksheet &sheet)
{
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    startPart(w, QStringLiteral("worksheet"), mainNamespace);
    w.writeStartElement(QStringLiteral("sheetData"));
    // Row numbers start at 1, so 0 means that no row element is open yet.
    int openRow = 0;
    // The map is ordered by row, then column: the order the format requires.
    for (auto it = sheet.cells().cbegin(); it != sheet.cells().cend(); ++it) {
        const auto [row, column] = it.key();
        // A row element opens when the row changes and closes the previous one. Cells (1,1),
        // (1,3), (4,2) give row 1 with A1 and C1, then row 4 with B4; rows 2 and 3 are left out.
        // writeEndDocument closes the last row.
        if (row != openRow) {
            if (openRow)
                w.writeEndElement();
            w.writeStartElement(QStringLiteral("row"));
            w.writeAttribute(QStringLiteral("r"), QString::number(row));
            openRow = row;
        }
        w.writeStartElement(QStringLiteral("c"));
        w.writeAttribute(
            QStringLiteral("r"), XlsxDocument::columnName(column) + QString::number(row));
        const QVariant &value = it.value();
        double number = 0;
        // Booleans are written as type "b" with the value 1 or 0.
        if (value.typeId() == QMetaType::Bool) {
            w.writeAttribute(QStringLiteral("t"), QStringLiteral("b"));
            w.writeTextElement(QStringLiteral("v"), value.toBool() ? "1" : "0");
        } else if (isNumber(value, &number)) {
            // Seventeen significant digits let a double read back exactly; for example, 0.1 is
            // written as 0.10000000000000001.
            w.writeTextElement(QStringLiteral("v"), QString::number(number, 'g', 17));
        } else {
            // Text is written as an inline string, so no shared-strings part is needed.
            // xml:space="preserve" keeps leading and trailing spaces.
            w.writeAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
            w.writeStartElement(QStringLiteral("is"));
            w.writeStartElement(QStringLiteral("t"));
            w.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
            w.writeCharacters(xmlSafe(value.toString()));
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndDocument();
    return xml;
}

// Succeeds only if every byte was written and the zip reports no error after the entry is closed.
bool addEntry(QuaZip &zip, const QString &name, const QByteArray &data)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
        return false;
    const bool written = file.write(data) == data.size();
    file.close();
    return written && file.getZipError() == 0;
}

} // namespace

bool XlsxWorksheet::write(int row, int column, const QVariant &value)
{
    if (row < 1 || column < 1 || row > maxRows || column > maxColumns)
        return false;
    // An invalid value removes the cell, so the map only ever holds non-empty cells, and lastRow
    // and lastColumn reflect exactly those.
    if (value.isValid())
        m_cells.insert({row, column}, value);
    else
        m_cells.remove({row, column});
    return true;
}

int XlsxWorksheet::lastRow() const
{
    // The map is ordered by row first, so the last key carries the highest row.
    return m_cells.isEmpty() ? 0 : m_cells.lastKey().first;
}

int XlsxWorksheet::lastColumn() const
{
    // The highest column needs a full scan. For example, with cells (1,5) and (2,2), the last key
    // is (2,2) but the result is 5.
    int last = 0;
    for (auto it = m_cells.keyBegin(); it != m_cells.keyEnd(); ++it)
        last = std::max(last, it->second);
    return last;
}

QVariant XlsxWorksheet::cellValue(int row, int column) const
{
    return m_cells.value({row, column});
}

QString XlsxDocument::addSheet(const QString &name)
{
    QString base = name;
    // Steps: the forbidden characters become "_", characters that XML can't carry are dropped, and
    // the result is cut to 31 characters. A name that is blank after trimming becomes "Sheet"
    // followed by the sheet count plus one.
    for (const QChar bad : QStringLiteral("[]:*?/\\"))
        base.replace(bad, QLatin1Char('_'));
    base = xmlSafe(base).left(31);
    if (base.trimmed().isEmpty())
        base = QStringLiteral("Sheet%1").arg(m_sheets.size() + 1);
    QString unique = base;
    // Comparison ignores case, so "data" collides with "Data". Adding "Data" twice gives "Data
    // (2)". A 31-character name keeps its first 27 characters before " (2)", so the name stays
    // within 31.
    for (int n = 2; sheetNames().contains(unique, Qt::CaseInsensitive); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        unique = base.left(31 - suffix.size()) + suffix;
    }
    m_sheets.append(XlsxWorksheet(unique));
    m_current = int(m_sheets.size()) - 1;
    return unique;
}

QList<QString> XlsxDocument::sheetNames() const
{
    QList<QString> names;
    for (const XlsxWorksheet &sheet : m_sheets)
        names.append(sheet.name());
    return names;
}

bool XlsxDocument::selectSheet(const QString &name)
{
    // Matching is exact and case-sensitive, unlike the uniqueness check in addSheet.
    const qsizetype index = sheetNames().indexOf(name);
    if (index < 0)
        return false;
    m_current = int(index);
    return true;
}

XlsxWorksheet *XlsxDocument::currentWorksheet()
{
    // The result points into m_sheets; appending a sheet may move the list's storage, so don't
    // keep the pointer across addSheet.
    return m_current >= 0 ? &m_sheets[m_current] : nullptr;
}

bool XlsxDocument::write(int row, int column, const QVariant &value)
{
    if (m_current < 0)
        addSheet(QStringLiteral("Sheet1"));
    return m_sheets[m_current].write(row, column, value);
}

QString XlsxDocument::columnName(int column)
{
    // Bijective base 26, with no zero digit. For 28: (27 % 26) = 1 gives "B", column becomes 27 /
    // 26 = 1, then 0 gives "A", so the result is "AB". For 26: 25 gives "Z", column becomes 0, so
    // the result is "Z".
    QString name;
    while (column > 0) {
        const int digit = (column - 1) % 26;
        name.prepend(QChar(u'A' + digit));
        column = (column - 1) / 26;
    }
    return name;
}

bool XlsxDocument::saveAs(const QString &path) const
{
    // Works on a copy so that a const document can still be saved with a default sheet.
    QList<XlsxWorksheet> sheets = m_sheets;
    if (sheets.isEmpty())
        sheets.append(XlsxWorksheet(QStringLiteral("Sheet1")));
    // QSaveFile writes to a temporary file; the target path is replaced only by commit().
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcFoundation) << "XLSX: cannot write" << path << out.errorString();
        return false;
    }
    bool ok = true;
    {
        QuaZip zip(&out);
        zip.setAutoClose(false); // the save file is committed below, only when all went well
        if (!zip.open(QuaZip::mdCreate))
            return false;
        QList<QPair<QString, QString>> sheetTargets;
        QList<QString> names;
        for (int i = 0; i < sheets.size(); ++i) {
            // These ids and paths must match the numbering used by workbook() and contentTypes().
            sheetTargets.append({QStringLiteral("rId%1").arg(i + 1),
                QStringLiteral("worksheets/sheet%1.xml").arg(i + 1)});
            names.append(sheets[i].name());
        }
        // The && chain stops at the first entry that fails, and the worksheet loop below doesn't
        // start after a failure.
        ok = addEntry(zip, QStringLiteral("[Content_Types].xml"), contentTypes(int(sheets.size())))
            && addEntry(zip, QStringLiteral("_rels/.rels"),
                relationships({{QStringLiteral("rId1"), QStringLiteral("xl/workbook.xml")}},
                    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/"
                                   "relationships/officeDocument")))
            && addEntry(zip, QStringLiteral("xl/workbook.xml"), workbook(names))
            && addEntry(zip, QStringLiteral("xl/_rels/workbook.xml.rels"),
                relationships(sheetTargets,
                    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/"
                                   "relationships/worksheet")));
        for (int i = 0; ok && i < sheets.size(); ++i)
            ok = addEntry(
                zip, QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), worksheet(sheets[i]));
        // Closing writes the zip's central directory, so an error here also fails the save.
        zip.close();
        ok = ok && zip.getZipError() == 0;
    }
    if (!ok) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}
