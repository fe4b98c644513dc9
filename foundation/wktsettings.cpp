#include "foundation/wktsettings.h"

#include "foundation/fileutilities.h"
#include "foundation/foundationlog.h"
#include "foundation/metadescriptor.h"
#include "foundation/settingscodec.h"

#include <QFileInfo>
#include <QIODevice>
#include <QXmlStreamWriter>

WkTSettings::WkTSettings(
    const QString &path, bool autoSaveOn, QObject *parent, WkTSettingsFormat storageFormat)
    : AbstractSettings(parent)
{
    // setFilepath creates the folder now; if creating it fails, the path is still stored, so a
    // later save() fails and returns false.
    setFilepath(path);
    // Assigned after the path, and nothing is read here; with auto-save on, no change can arrive
    // before the owner calls reload().
    autoSave = autoSaveOn;
    format = storageFormat;
}

void WkTSettings::setFilepath(const QString &path)
{
    // An empty path skips folder creation: the object has no file, and reload() and save() then do
    // nothing on disk.
    if (!path.isEmpty()) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!FileUtilities::createIfNotExists(folder))
            qCWarning(lcFoundation) << "Cannot create the settings folder" << folder;
    }
    filepath = path;
}

AbstractMetaDescriptor *WkTSettings::metaDescriptor()
{
    // Built on the first call from any member. Every read, write and export below goes through
    // here, so whichever runs first creates it.
    if (!descriptor) {
        descriptor = new MetaDescriptor(this);
        descriptor->set(this);
    }
    return descriptor;
}

void WkTSettings::changedProperty(QString name)
{
    emit propertyChanged(name);
    // Loading inside reload() sets properties one by one; the reloading flag stops each of those
    // changes from rewriting the file mid-load. With auto-save off, changes stay in memory until
    // save().
    if (autoSave && !reloading)
        save();
}

bool WkTSettings::reload()
{
    if (filepath.isEmpty())
        return false;
    // Set only for the duration of the load. reloaded is emitted even when the load fails, with ok
    // false.
    reloading = true;
    // JSON selects the JSON file routines; any other format value reads XML.
    const bool ok = format == JSON ? metaDescriptor()->loadFromJsonFile(filepath)
                                   : metaDescriptor()->load(filepath);
    reloading = false;
    emit reloaded();
    return ok;
}

bool WkTSettings::save()
{
    // An object without a file skips the write but still emits saved and returns true.
    if (!filepath.isEmpty()) {
        const bool ok = format == JSON ? metaDescriptor()->saveToJsonFile(filepath)
                                       : metaDescriptor()->save(filepath);
        if (!ok)
            return false;
    }
    emit saved();
    return true;
}

void WkTSettings::loadDefaults()
{
    // reloading stays false here, so with auto-save on each default that changes a value saves the
    // file through changedProperty.
    metaDescriptor()->defaults();
    emit reloaded();
}

QVariant WkTSettings::getValue(const QString &name)
{
    AbstractMetaDescription *description = metaDescriptor()->propertyByName(name);
    // Exact-name lookup; a secret gives an invalid QVariant, the same result as an unknown name.
    return description && !description->secret ? description->getValue() : QVariant();
}

QString WkTSettings::getTextValue(const QString &name)
{
    AbstractMetaDescription *description = metaDescriptor()->propertyByName(name);
    return description && !description->secret ? SettingsCodec::valueText(description->getValue())
                                               : QString();
}

bool WkTSettings::containsProperty(const QString &name)
{
    return metaDescriptor()->propertyByName(name) != nullptr;
}

bool WkTSettings::setValue(const QString &name, const QVariant &value)
{
    // isSecret matches ignoring case, the same way the descriptor's setters look up names, so a
    // secret cannot be reached through another spelling of its name. A secret returns false before
    // the descriptor is touched.
    return !isSecret(name) && metaDescriptor()->setValue(name, value);
}

bool WkTSettings::setTextValue(const QString &name, const QString &value)
{
    return !isSecret(name) && metaDescriptor()->setTextValue(name, value);
}

bool WkTSettings::isSecret(const QString &name)
{
    const AbstractMetaDescription *description = metaDescriptor()->propertyByNameIgnoringCase(name);
    return description && description->secret;
}

MetaDescription *WkTSettings::getPropertyByName(const QString &name)
{
    // Null both for an unknown name and for a description that is not a MetaDescription.
    return qobject_cast<MetaDescription *>(metaDescriptor()->propertyByNameIgnoringCase(name));
}

QList<QString> WkTSettings::getPropertiesNames()
{
    QList<QString> names;
    // The descriptor's property order. Unlike the maps and texts, secret names are included.
    for (AbstractMetaDescription *description : metaDescriptor()->getProperties())
        names.append(description->name);
    return names;
}

QString WkTSettings::getClassName()
{
    return metaDescriptor()->getClassName();
}

QMap<QString, QVariant> WkTSettings::getQVariantMap()
{
    return metaDescriptor()->getQVariantMap(AbstractMetaDescriptor::Secrets::LeftOut);
}

bool WkTSettings::loadFromQVariantMap(const QMap<QString, QVariant> &map)
{
    // Unlike loadFromXMLString, these loaders emit no reloaded and do not set the reloading flag,
    // so with auto-save on each changed value saves the file.
    return metaDescriptor()->loadFromQVariantMap(map);
}

bool WkTSettings::loadFromJson(const QByteArray &json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool WkTSettings::loadFromJson(const QJsonDocument &document)
{
    return metaDescriptor()->loadFromJson(document);
}

bool WkTSettings::loadFromJson(const QJsonObject &object)
{
    return metaDescriptor()->loadFromJson(object);
}

bool WkTSettings::loadFromJson(const QString &json)
{
    return metaDescriptor()->loadFromJson(json);
}

bool WkTSettings::loadFromXMLString(const QString &text)
{
    const bool ok = metaDescriptor()->loadFromXmlString(text);
    // Emitted whether or not the text was accepted.
    emit reloaded();
    return ok;
}

QJsonObject WkTSettings::saveToJson()
{
    return metaDescriptor()->saveToJson(AbstractMetaDescriptor::Secrets::LeftOut);
}

QString WkTSettings::saveToJsonString(QJsonDocument::JsonFormat jsonFormat)
{
    return metaDescriptor()->saveToJsonString(jsonFormat, AbstractMetaDescriptor::Secrets::LeftOut);
}

// Produces the same text as saveToJsonString(QJsonDocument::Compact).
QString WkTSettings::saveToJsonByteArray()
{
    return metaDescriptor()->saveToJsonString(
        QJsonDocument::Compact, AbstractMetaDescriptor::Secrets::LeftOut);
}

QString WkTSettings::saveToString()
{
    return metaDescriptor()->saveAsXmlString(AbstractMetaDescriptor::Secrets::LeftOut);
}

bool WkTSettings::toogleItemInStringList(QList<QString> &list, QString item, bool add)
{
    // Compared and stored trimmed. Example: " a " with list ["a"] and add true finds index 0 and
    // returns false; with add false it removes "a" and returns true. Text that is empty after
    // trimming returns false either way.
    item = item.trimmed();
    if (item.isEmpty())
        return false;
    // indexOf finds the first match, so a removal takes only one copy of a duplicated item.
    const qsizetype index = list.indexOf(item);
    if (add) {
        if (index >= 0)
            return false;
        list.append(item);
        return true;
    }
    if (index < 0)
        return false;
    list.removeAt(index);
    return true;
}

QString WkTSettings::writeComponentsToString(QList<WkTSettings *> &objects)
{
    QString text;
    // The writer fills the QString directly; auto-formatting indents nested elements by four
    // spaces.
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    // One Component root holds every object's content in list order. Null entries are skipped, and
    // writeEndDocument closes the open Component element.
    writer.writeStartElement(u"Component"_qs);
    for (WkTSettings *object : std::as_const(objects)) {
        if (object)
            object->metaDescriptor()->saveXmlContent(writer);
    }
    writer.writeEndDocument();
    return text;
}

void WkTSettings::writeComponentsToFile(QIODevice &device, QList<WkTSettings *> &objects)
{
    // The device is opened here in text mode; when that fails, a warning is logged and nothing is
    // written.
    if (!device.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCWarning(lcFoundation) << "Cannot write the settings components:" << device.errorString();
        return;
    }
    device.write(writeComponentsToString(objects).toUtf8());
    device.close();
}

bool WkTSettings::saveListFromString(QList<WkTSettings *> &objects, const QString &path)
{
    // The result of the atomic write is returned as it is.
    return AbstractMetaDescriptor::writeFileAtomically(
        path, writeComponentsToString(objects).toUtf8());
}
