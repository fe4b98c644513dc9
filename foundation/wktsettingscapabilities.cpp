// The capabilities of WkTSettings: how each setting is described to the API and the web pages.
#include "foundation/abstractmetadescriptor.h"
#include "foundation/settingscodec.h"
#include "foundation/wktsettings.h"

#include <QCoreApplication>

namespace {

// Qt's translate returns the text itself when no translation exists; the text is passed as UTF-8
// under the given context.
QString translated(const QString &text, const char *context = "Generic")
{
    return QCoreApplication::translate(context, text.toUtf8().constData());
}

// Example: "!-ms" gives "ms", while "ms" stays as it is.
QString withoutMarker(const QString &text)
{
    // "!-" in front of a unit keeps it from being taken for a translatable text in the class
    // information; it is never shown.
    return text.startsWith(u"!-") ? text.mid(2) : text;
}

// key and, when the translation differs, key + "Translated"
void insertTranslatable(QJsonObject &object, const QString &key, const QString &text)
{
    // Example: a name with no translation gives only "name"; when the translation differs,
    // "nameTranslated" is added beside it.
    object.insert(key, text);
    const QString translation = translated(text);
    if (translation != text)
        object.insert(key + QLatin1String("Translated"), translation);
}

} // namespace

// Secrets are skipped even when all is true; otherwise only settings that are both visible and
// editable are listed.
QJsonArray WkTSettings::getAllCapabilitiesJson(bool all)
{
    QJsonArray array;
    for (AbstractMetaDescription *description : metaDescriptor()->getProperties()) {
        if (description->secret)
            continue;
        if (all || (description->visible && description->editable))
            array.append(getPropertyCapabilities(description));
    }
    return array;
}

QJsonObject WkTSettings::getPropertyCapabilities(AbstractMetaDescription *description)
{
    const AbstractMetaDescription &d = *description;
    QJsonObject object;
    insertTranslatable(object, u"name"_qs, d.name);
    object.insert(u"type"_qs, d.typeName);
    // The value is encoded by SettingsCodec from the description and the live value; "default"
    // carries the default's text form.
    object.insert(u"value"_qs, SettingsCodec::toJson(d, description->getValue()));
    if (d.hasDefault)
        object.insert(u"default"_qs, d.defaultText);
    if (d.hasMinimum)
        object.insert(u"min"_qs, d.minimum);
    if (d.hasMaximum)
        object.insert(u"max"_qs, d.maximum);
    if (d.hasStep)
        object.insert(u"step"_qs, d.step);
    if (d.hasSpecialType)
        object.insert(u"specialType"_qs, d.specialType);
    if (!d.category.isEmpty())
        insertTranslatable(object, u"category"_qs, d.category);
    // Extras are copied as they stand. Keys inserted later (pickOption, suffix, description,
    // enums, the flags) replace an extra with the same key.
    for (auto it = d.extras.cbegin(); it != d.extras.cend(); ++it)
        object.insert(it.key(), it.value());
    if (!d.pickOption.isEmpty())
        object.insert(u"pickOption"_qs, d.pickOption);
    if (!d.pickExtensions.isEmpty())
        object.insert(u"pickExtensions"_qs, d.pickExtensions);
    if (!d.suffix.isEmpty())
        insertTranslatable(object, u"suffix"_qs, withoutMarker(d.suffix));
    if (!d.prefix.isEmpty())
        insertTranslatable(object, u"prefix"_qs, withoutMarker(d.prefix));
    // The raw "Description" extra was copied above; here its translation is added under the
    // lower-case key.
    if (d.extras.contains(u"Description"_qs))
        object.insert(u"description"_qs, translated(d.extras.value(u"Description"_qs)));
    // The two arrays are parallel: the translation of a text sits at the same index as the text.
    if (!d.enums.isEmpty()) {
        QJsonArray texts;
        QJsonArray translations;
        for (const QString &text : d.enums) {
            texts.append(text);
            translations.append(translated(text));
        }
        object.insert(u"enums"_qs, texts);
        object.insert(u"enumsTranslations"_qs, translations);
    }
    // Keys of a Qt enum are translated with the enum's own name as context, not "Generic".
    if (description->isEnumType()) {
        const QMetaEnum enumeration = description->enumerator();
        QJsonArray keys;
        QJsonArray translations;
        for (int i = 0; i < enumeration.keyCount(); ++i) {
            const QString key = QString::fromLatin1(enumeration.key(i));
            keys.append(key);
            translations.append(translated(key, enumeration.name()));
        }
        object.insert(u"enum"_qs, keys);
        object.insert(u"enumTranslations"_qs, translations);
    }
    // Flags appear only when they differ from the usual case, so most objects carry none of them.
    if (!d.showDefault)
        object.insert(u"hideDefault"_qs, true);
    if (d.readOnly)
        object.insert(u"readOnly"_qs, true);
    if (!d.visible)
        object.insert(u"hidden"_qs, true);
    // Each entry becomes "key:value", and the entries are joined with ';' in the map's order.
    // Example: {mode: auto} gives "mode:auto".
    if (!d.visibleBound.isEmpty()) {
        QList<QString> items;
        for (auto it = d.visibleBound.cbegin(); it != d.visibleBound.cend(); ++it)
            items.append(it.key() + u':' + it.value());
        object.insert(u"visibleBound"_qs, items.join(u';'));
    }
    return object;
}

// The older text form, e.g. ["name"="HPF", "type"="float", "default"="...", "value"="..."]. Values
// are inserted without escaping.
QString WkTSettings::getPropertyCapabilitiesString(AbstractMetaDescription *description)
{
    const AbstractMetaDescription &d = *description;
    auto item = [](const QString &key, const QString &value) {
        return QLatin1Char('"') + key + QLatin1String("\"=\"") + value + QLatin1Char('"');
    };
    QList<QString> items {item(u"name"_qs, d.name), item(u"type"_qs, d.typeName),
        item(u"default"_qs, d.defaultText),
        item(u"value"_qs, SettingsCodec::valueText(description->getValue()))};
    // Only numeric types get limits, each written with six significant digits: 0.1 gives "0.1",
    // 1234567 gives "1.23457e+06".
    if (d.typeName == u"int" || d.typeName == u"float" || d.typeName == u"double") {
        items.append(item(u"minimum"_qs, QString::number(d.minimum, 'g', 6)));
        items.append(item(u"maximum"_qs, QString::number(d.maximum, 'g', 6)));
        items.append(item(u"step"_qs, QString::number(d.step, 'g', 6)));
    }
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

QList<QMap<QString, QString>> WkTSettings::getAllCapabilities()
{
    QList<QMap<QString, QString>> list;
    for (AbstractMetaDescription *description : metaDescriptor()->getProperties()) {
        // A single-entry map per non-secret setting, keyed by its name.
        if (!description->secret)
            list.append({{description->name, getPropertyCapabilitiesString(description)}});
    }
    return list;
}

QMap<QString, QString> WkTSettings::getPropertyCapabilities(const QString &name)
{
    // Exact name. Both an unknown name and a secret give an empty map; the key is the name exactly
    // as the caller passed it.
    AbstractMetaDescription *description = metaDescriptor()->propertyByName(name);
    if (!description || description->secret)
        return {};
    return {{name, getPropertyCapabilitiesString(description)}};
}
