/*
 * Moves the editable settings of one settings object between their descriptions and stored forms:
 * XML documents and fragments, JSON, variant maps and files. Every export walks the descriptions
 * in property order and filters them through exported(), so secrets follow the Secrets argument.
 * Every import finds descriptions by exact name through editableByName and writes them through
 * each description's setValue. SettingsCodec encodes and decodes the values. Whole-document loads
 * read or check everything before applying, so malformed input changes nothing, while a rejected
 * value only fails the result; files are written through writeFileAtomically and read through
 * readSettingsFile.
 */
#include "foundation/abstractmetadescriptor.h"

#include "foundation/foundationlog.h"
#include "foundation/settingscodec.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <optional>
#include <utility>

namespace {

// The whole file, or nothing when it cannot be opened. A missing file is no fault (the first
// start has none), so only an existing unreadable one is warned about.
std::optional<QByteArray> readSettingsFile(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        if (in.exists())
            qCWarning(lcFoundation) << "Cannot read" << file << ":" << in.errorString();
        else
            qCDebug(lcFoundation) << "No settings file" << file;
        return std::nullopt;
    }
    // Raw bytes; each caller decodes them as UTF-8 text before parsing.
    return in.readAll();
}

} // namespace

AbstractMetaDescriptor::AbstractMetaDescriptor(QObject *parent)
    : QObject(parent)
{ }

AbstractMetaDescription *AbstractMetaDescriptor::at(int index) const
{
    // Checked here so an out-of-range index yields null instead of reaching QList::at, whose index
    // must be valid.
    if (index < 0 || index >= properties.size())
        return nullptr;
    return properties.at(index);
}

AbstractMetaDescription *AbstractMetaDescriptor::propertyByName(const QString &name) const
{
    // Exact, case-sensitive lookup in the name map; a missing name gives null without inserting an
    // entry.
    return propertiesByName.value(name, nullptr);
}

AbstractMetaDescription *AbstractMetaDescriptor::editableByName(QStringView name) const
{
    // Linear scan in property order; only editable descriptions match, by exact case-sensitive
    // name, so the loaders never write read-only settings.
    for (AbstractMetaDescription *description : properties) {
        if (description->editable && description->name == name)
            return description;
    }
    return nullptr;
}

void AbstractMetaDescriptor::clear()
{
    // Only the pointers are dropped; the descriptions remain children of this object and are
    // deleted with it.
    properties.clear();
    propertiesByName.clear();
}

void AbstractMetaDescriptor::defaults()
{
    // std::as_const keeps the range-for from detaching the implicitly shared list.
    for (AbstractMetaDescription *description : std::as_const(properties)) {
        if (description->editable && description->hasDefault)
            description->setDefault();
    }
}

AbstractMetaDescription *AbstractMetaDescriptor::propertyByNameIgnoringCase(
    const QString &name) const
{
    for (AbstractMetaDescription *description : properties) {
        // When two names differ only in case, the one earlier in property order wins; non-editable
        // descriptions match too, and their own setValue then decides.
        if (description->name.compare(name, Qt::CaseInsensitive) == 0)
            return description;
    }
    return nullptr;
}

bool AbstractMetaDescriptor::setValue(const QString &name, const QVariant &value)
{
    AbstractMetaDescription *description = propertyByNameIgnoringCase(name);
    // Short-circuits on null, so an unknown name returns false without calling anything.
    return description && description->setValue(value);
}

bool AbstractMetaDescriptor::setTextValue(const QString &name, const QString &value)
{
    AbstractMetaDescription *description = propertyByNameIgnoringCase(name);
    return description && description->setTextValue(value);
}

namespace {

// An editable setting is exported unless it is a secret that must be left out.
bool exported(const AbstractMetaDescription &description, AbstractMetaDescriptor::Secrets secrets)
{
    // Example: an editable secret is exported with Secrets::Included and dropped with LeftOut; a
    // non-editable setting is never exported.
    return description.editable
        && !(description.secret && secrets == AbstractMetaDescriptor::Secrets::LeftOut);
}

} // namespace

QMap<QString, QVariant> AbstractMetaDescriptor::getQVariantMap(Secrets secrets)
{
    QMap<QString, QVariant> map;
    // Values are read live through getValue, so an unreadable property appears in the map as an
    // invalid QVariant.
    for (AbstractMetaDescription *description : std::as_const(properties)) {
        if (exported(*description, secrets))
            map.insert(description->name, description->getValue());
    }
    return map;
}

QMap<QString, QString> AbstractMetaDescriptor::getPropertiesNameAndType() const
{
    QMap<QString, QString> map;
    // Unlike the exports this lists non-editable and secret settings too, since only types are
    // given, no values.
    for (AbstractMetaDescription *description : properties)
        map.insert(description->name, description->typeName);
    return map;
}

bool AbstractMetaDescriptor::writeFileAtomically(const QString &file, const QByteArray &content)
{
    // Without commit() the temporary file is discarded and the old file stays as it was.
    QSaveFile out(file);
    // Each step must succeed in turn; comparing the written count catches a short write, and only
    // commit() replaces the target.
    if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.commit())
        return true;
    // errorString reports the step that failed.
    qCWarning(lcFoundation) << "Cannot write" << file << ":" << out.errorString();
    return false;
}

// ---- XML ----------------------------------------------------------------------------------

QString AbstractMetaDescriptor::saveAsXmlString(Secrets secrets)
{
    QString text;
    QXmlStreamWriter writer(&text);
    // Indented output, four spaces per level, one element per line.
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    saveXmlContent(writer, secrets);
    writer.writeEndDocument();
    return text;
}

bool AbstractMetaDescriptor::save(const QString &file)
{
    // Uses the default Secrets::Included, so the file keeps secret settings.
    return writeFileAtomically(file, saveAsXmlString().toUtf8());
}

bool AbstractMetaDescriptor::loadFromXmlString(const QString &text)
{
    // The whole document is read before anything is applied, so a malformed or truncated
    // document leaves every setting as it was instead of half-applied.
    QXmlStreamReader reader(text);
    QList<std::pair<AbstractMetaDescription *, QVariant>> pending;
    bool allApplied = true;
    bool rootSeen = false;
    // Only start elements are considered; text, end elements and comments are skipped.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // The first start element is the root and must name this class; later start elements are
        // looked up as settings.
        if (!rootSeen) {
            rootSeen = true;
            // Another class's file (or a file of some other program) must not be applied to
            // this object because a few element names happen to match.
            if (reader.name() != getClassName()) {
                qCWarning(lcFoundation).noquote()
                    << "Settings" << getClassName() << ": the document belongs to"
                    << reader.name().toString() << "; nothing applied";
                return false;
            }
        }
        // Elements naming no editable setting are skipped, so unknown or read-only entries are
        // ignored.
        AbstractMetaDescription *description = editableByName(reader.name());
        if (!description)
            continue;
        bool ok = false;
        const QVariant value = SettingsCodec::readSetting(reader, *description, &ok);
        // A parse error inside a value ends the scan; the check after the loop then discards
        // everything collected.
        if (reader.hasError())
            break;
        // An undecodable value is dropped alone; the remaining settings are still collected and
        // applied, and the result becomes false.
        if (!ok) {
            qCWarning(lcFoundation)
                << "Settings" << getClassName() << ": unreadable value of" << description->name;
            allApplied = false;
            continue;
        }
        pending.append({description, value});
    }
    if (reader.hasError()) {
        qCWarning(lcFoundation).nospace()
            << "Settings " << getClassName() << ": malformed XML at line " << reader.lineNumber()
            << ", column " << reader.columnNumber() << ": " << reader.errorString()
            << "; nothing applied";
        return false;
    }
    // Applied in document order; a setting that appears twice is written twice, so the later value
    // wins.
    for (const auto &[description, value] : std::as_const(pending)) {
        if (!description->setValue(value)) {
            qCWarning(lcFoundation) << "Settings" << getClassName() << ": value of"
                                    << description->name << "rejected:" << value;
            allApplied = false;
        }
    }
    return allApplied;
}

bool AbstractMetaDescriptor::load(const QString &file)
{
    const std::optional<QByteArray> bytes = readSettingsFile(file);
    // A missing or unreadable file returns false before any parsing, leaving every setting
    // unchanged.
    return bytes && loadFromXmlString(QString::fromUtf8(*bytes));
}

bool AbstractMetaDescriptor::saveXmlContent(QXmlStreamWriter &writer, Secrets secrets)
{
    // loadFromXmlString checks the root against the same name, so a document written here is
    // accepted there.
    writer.writeStartElement(getClassName());
    for (AbstractMetaDescription *description : std::as_const(properties)) {
        if (exported(*description, secrets))
            SettingsCodec::writeSetting(writer, *description, description->getValue());
    }
    writer.writeEndElement();
    // Always true; the writer keeps its own error state.
    return true;
}

void AbstractMetaDescriptor::loadXmlContent(const QString &name, QXmlStreamReader &reader)
{
    // Unlike loadFromXmlString this applies each value at once and checks no root;
    // QXmlStreamReader::atEnd is also true after an error, so malformed input ends the loop with
    // earlier settings already written.
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // The stop element is not consumed: the reader is left on it for the caller.
        if (reader.name() == name)
            return;
        AbstractMetaDescription *description = editableByName(reader.name());
        if (!description)
            continue;
        bool ok = false;
        const QVariant value = SettingsCodec::readSetting(reader, *description, &ok);
        // A rejected value is folded into ok so it gets the same warning as an undecodable one.
        if (ok && !description->setValue(value))
            ok = false;
        if (!ok) {
            qCWarning(lcFoundation)
                << "Settings" << getClassName() << ": unreadable value of" << description->name;
        }
    }
}

// ---- JSON and variants --------------------------------------------------------------------

QJsonObject AbstractMetaDescriptor::saveToJson(Secrets secrets)
{
    QJsonObject object;
    // Same filter and property order as the XML export; SettingsCodec turns each value into its
    // JSON form.
    for (AbstractMetaDescription *description : std::as_const(properties)) {
        if (exported(*description, secrets))
            object.insert(
                description->name, SettingsCodec::toJson(*description, description->getValue()));
    }
    return object;
}

QString AbstractMetaDescriptor::saveToJsonString(QJsonDocument::JsonFormat format, Secrets secrets)
{
    // The JSON bytes are UTF-8, decoded here into a QString.
    return QString::fromUtf8(saveToJsonByteArray(format, secrets));
}

QByteArray AbstractMetaDescriptor::saveToJsonByteArray(
    QJsonDocument::JsonFormat format, Secrets secrets)
{
    return QJsonDocument(saveToJson(secrets)).toJson(format);
}

bool AbstractMetaDescriptor::saveToJsonFile(const QString &file)
{
    // Compact and with secrets, like the XML settings file.
    return writeFileAtomically(file, saveToJsonByteArray(QJsonDocument::Compact));
}

bool AbstractMetaDescriptor::loadFromQVariantMap(const QMap<QString, QVariant> &map)
{
    bool allApplied = true;
    // Iterates the descriptions, not the map, so keys must match names exactly; keys naming
    // nothing or a read-only setting are ignored, and settings absent from the map keep their
    // values.
    for (AbstractMetaDescription *description : std::as_const(properties)) {
        if (!description->editable)
            continue;
        const auto it = map.constFind(description->name);
        if (it == map.cend())
            continue;
        // A rejection does not stop the loop; the other settings are still written.
        if (!description->setValue(it.value())) {
            qCWarning(lcFoundation) << "Settings" << getClassName() << ": value of"
                                    << description->name << "rejected:" << it.value();
            allApplied = false;
        }
    }
    return allApplied;
}

bool AbstractMetaDescriptor::loadFromJson(const QJsonObject &object)
{
    // An empty object counts as a failure, though nothing is changed.
    if (object.isEmpty()) {
        qCDebug(lcFoundation) << "JSON object is empty" << Q_FUNC_INFO;
        return false;
    }
    // JSON has no form for points, sizes and bytes: they arrive as texts and are decoded here.
    const QVariantMap source = object.toVariantMap();
    QMap<QString, QVariant> map;
    bool readable = true;
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        // Keys are matched case-sensitively against editable settings only; the rest are dropped
        // before conversion.
        AbstractMetaDescription *description = editableByName(it.key());
        if (!description)
            continue;
        bool ok = false;
        const QVariant value = SettingsCodec::fromJson(*description, it.value(), &ok);
        // An undecodable value is left out of the map, but the others still go on to be applied.
        if (ok) {
            map.insert(it.key(), value);
        } else {
            qCWarning(lcFoundation) << "Settings" << getClassName() << ": unreadable value of"
                                    << description->name << ":" << it.value();
            readable = false;
        }
    }
    // loadFromQVariantMap is evaluated first, so the decoded values are applied even when another
    // value was unreadable; either failure gives false.
    return loadFromQVariantMap(map) && readable;
}

bool AbstractMetaDescriptor::loadFromJson(const QJsonDocument &document)
{
    // A null document, or one holding an empty object or array, changes nothing.
    if (document.isNull() || document.isEmpty())
        return false;
    if (document.isArray()) {
        qCDebug(lcFoundation) << "JSON is not an object." << Q_FUNC_INFO;
        return false;
    }
    return loadFromJson(document.object());
}

bool AbstractMetaDescriptor::loadFromJson(const QByteArray &json)
{
    if (json.isEmpty())
        return false;
    QJsonParseError error;
    // error receives the parse outcome; any code other than NoError means the document is
    // unusable.
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcFoundation) << "Settings" << getClassName() << ": malformed JSON at offset"
                                << error.offset << ":" << error.errorString();
        return false;
    }
    return loadFromJson(document);
}

bool AbstractMetaDescriptor::loadFromJson(const QString &json)
{
    // Encoded back to UTF-8 bytes for the parser.
    return loadFromJson(json.toUtf8());
}

bool AbstractMetaDescriptor::loadFromJsonFile(const QString &file)
{
    // Through QString like the XML file: malformed UTF-8 is read as U+FFFD instead of failing
    // the JSON parser.
    const std::optional<QByteArray> bytes = readSettingsFile(file);
    return bytes && loadFromJson(QString::fromUtf8(*bytes));
}
