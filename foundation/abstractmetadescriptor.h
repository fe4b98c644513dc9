#pragma once

#include "foundation/abstractmetadescription.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class QXmlStreamReader;
class QXmlStreamWriter;

// Holds the property descriptions of one settings object, in property order, and turns the
// editable settings into their stored forms and back: the XML settings document (the format of
// Settings.xml and VirtualDevices.xml), "Component" fragments, a JSON object and a map of
// variants. The descriptions are children of the descriptor. GUI thread only; no locks.
//
// Files are written atomically (a temporary file renamed over the old one), so an interrupted
// write leaves the previous file intact. Loading reports false for a file that cannot be read,
// a malformed document (then nothing is changed) and a value the setting rejects (the other
// settings are still applied); each failure leaves a warning on "orvex.foundation".
class AbstractMetaDescriptor : public QObject
{
    Q_OBJECT
public:
    explicit AbstractMetaDescriptor(QObject *parent = nullptr);

    // Builds the descriptions for the object (which is not owned).
    virtual void set(QObject *object) = 0;
    // The name of the root element of the XML forms.
    virtual QString getClassName() = 0;

    int count() const { return properties.size(); }
    QList<AbstractMetaDescription *> getProperties() const { return properties; }
    AbstractMetaDescription *at(int index) const; // null outside 0 .. count()-1
    AbstractMetaDescription *propertyByName(const QString &name) const; // exact name; null if none
    // The first description whose name equals name ignoring case, editable or not; null if none.
    AbstractMetaDescription *propertyByNameIgnoringCase(const QString &name) const;

    // Every editable setting with a default is reset to it, in property order.
    void defaults();
    // The description propertyByNameIgnoringCase finds is written; false when no name matches
    // or the value is rejected.
    bool setValue(const QString &name, const QVariant &value);
    bool setTextValue(const QString &name, const QString &value);

    // Whether the exports below include secret settings: files keep them, anything handed to
    // callers outside the settings object leaves them out.
    enum class Secrets { Included, LeftOut };

    // editable settings: name -> value
    QMap<QString, QVariant> getQVariantMap(Secrets secrets = Secrets::Included);
    QMap<QString, QString> getPropertiesNameAndType() const; // every setting: name -> typeName

    Q_INVOKABLE QString saveAsXmlString(Secrets secrets = Secrets::Included);
    // Writes the XML document as UTF-8, atomically; false when the file cannot be written.
    Q_INVOKABLE bool save(const QString &file);
    // Applies a whole XML document. False for malformed XML or a root element other than
    // getClassName() (nothing is changed), or when a setting rejects its value (the others are
    // applied). Unknown elements inside the root are ignored.
    bool loadFromXmlString(const QString &text);
    // False, changing nothing, when the file cannot be read; else as loadFromXmlString.
    Q_INVOKABLE bool load(const QString &file);

    // Writes the class element of a "Component" document into a document the caller opened.
    bool saveXmlContent(QXmlStreamWriter &writer, Secrets secrets = Secrets::Included);
    // Reads settings elements from the reader's position up to the end of the input or the first
    // start element named name.
    void loadXmlContent(const QString &name, QXmlStreamReader &reader);

    Q_INVOKABLE QJsonObject saveToJson(Secrets secrets = Secrets::Included);
    Q_INVOKABLE QString saveToJsonString(QJsonDocument::JsonFormat format = QJsonDocument::Compact,
        Secrets secrets = Secrets::Included);
    Q_INVOKABLE QByteArray saveToJsonByteArray(
        QJsonDocument::JsonFormat format = QJsonDocument::Compact,
        Secrets secrets = Secrets::Included);
    // Compact JSON as UTF-8, atomically; false when the file cannot be written.
    bool saveToJsonFile(const QString &file);
    // False for empty input, text that is no JSON object, an empty object, or a value a setting
    // rejects (the others are applied). Keys that name no editable setting are ignored.
    bool loadFromJson(const QByteArray &json);
    bool loadFromJson(const QJsonDocument &document);
    bool loadFromJson(const QJsonObject &object);
    bool loadFromJson(const QString &json);
    bool loadFromJsonFile(const QString &file);
    // Each editable setting named in the map receives its value; false when one rejects it.
    bool loadFromQVariantMap(const QMap<QString, QVariant> &map);

    // Replaces the file's content with bytes through a temporary file that is renamed over it,
    // so a crash or a full disk never leaves a truncated file; false (with a warning) on failure.
    static bool writeFileAtomically(const QString &file, const QByteArray &content);

public slots:
    // Empties the lists; the descriptions stay children until the descriptor is destroyed.
    void clear();

protected:
    QList<AbstractMetaDescription *> properties;
    QMap<QString, AbstractMetaDescription *> propertiesByName;

private:
    AbstractMetaDescription *editableByName(QStringView name) const;
};
