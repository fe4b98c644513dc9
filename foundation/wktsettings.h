#pragma once

#include "foundation/abstractsettings.h"
#include "foundation/metadescription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class AbstractMetaDescriptor;
class QIODevice;

// Base of every settings class. Each setting is a Qt property NAME with getNAME, setNAME,
// resetNAME and the notify signal changedNAME, described by class-information entries
// "NAMEEditable" "true", "NAMEDefault", "NAMEMinimum", ... (see MetaDescription). A setter
// clamps, returns early when the value is unchanged, otherwise stores, emits changedNAME and
// calls changedProperty("NAME"), which saves the whole file at once while auto-save is on.
//
// The file is written atomically, so a crash never leaves it truncated. GUI thread (the thread
// that created the object) only; no locks; every save runs synchronously on the caller's thread.
class WkTSettings : public AbstractSettings
{
    Q_OBJECT
public:
    enum WkTSettingsFormat { XML = 0, JSON = 1 };
    Q_ENUM(WkTSettingsFormat)

    // Creates the folder of filepath (with its parents) but does not read the file: the owner
    // calls reload(). An empty path gives an object without a file.
    explicit WkTSettings(const QString &filepath = QString(), bool autoSave = true,
        QObject *parent = nullptr, WkTSettingsFormat format = XML);

    // Created on first use and kept for the object's lifetime (a child of this object).
    AbstractMetaDescriptor *metaDescriptor() override;

    // Exact name; an invalid QVariant / empty text when no setting has it.
    QVariant getValue(const QString &name) override;
    QString getTextValue(const QString &name);
    virtual bool containsProperty(const QString &name);
    // Name compared ignoring case, editable or not; false for an unknown name or a value that
    // does not convert (the setting keeps its value).
    bool setValue(const QString &name, const QVariant &value) override;
    // As setValue, from the text form: "x, y" for points and sizes, a JSON object for a
    // StringMap, the text itself for every other type.
    bool setTextValue(const QString &name, const QString &value);
    MetaDescription *getPropertyByName(const QString &name); // ignoring case; null when none
    // True for a setting marked "NAMESecret" "true" (name ignoring case). Secrets are kept in the
    // settings file, but getValue/getTextValue give nothing for them, setValue/setTextValue refuse
    // them, and the capabilities, maps and JSON/XML texts below leave them out: those functions
    // serve the API and exports. Code that owns the object uses the property's own getter/setter.
    bool isSecret(const QString &name);
    QList<QString> getPropertiesNames();
    QString getClassName();

    // Reads the file in the current format without saving anything back, then emits reloaded.
    // False without a path (nothing emitted) and when the file is missing, unreadable or
    // malformed (the settings then keep the values they had).
    bool reload();
    // Writes the whole file in the current format; emits saved only when it was written (and,
    // for an object without a file, always). False when the file cannot be written: the
    // values stay in memory.
    bool save();
    // Every editable setting with a default is reset (each change saves), then reloaded.
    void loadDefaults();

    QString getFilepath() const { return filepath; }
    void setFilepath(const QString &path);
    bool getAutoSave() const { return autoSave; }
    void setAutoSave(bool value) { autoSave = value; }
    WkTSettingsFormat getFormat() const { return format; }
    void setFormat(WkTSettingsFormat value) { format = value; }

    QMap<QString, QVariant> getQVariantMap();
    bool loadFromQVariantMap(const QMap<QString, QVariant> &map);
    bool loadFromJson(const QByteArray &json);
    bool loadFromJson(const QJsonDocument &document);
    bool loadFromJson(const QJsonObject &object);
    bool loadFromJson(const QString &json);
    // Applies an XML document, then emits reloaded; false for malformed XML or a rejected value.
    bool loadFromXMLString(const QString &text);
    QJsonObject saveToJson();
    QString saveToJsonString(QJsonDocument::JsonFormat format = QJsonDocument::Compact);
    QString saveToJsonByteArray(); // compact JSON text
    QString saveToString(); // the XML document

    // One capabilities object per setting in property order (only visible editable ones unless
    // all); the API and the web pages draw their settings pages from them.
    QJsonArray getAllCapabilitiesJson(bool all);
    // One map per setting: name -> "[\"name\"=\"HPF\", \"type\"=\"float\", ...]".
    QList<QMap<QString, QString>> getAllCapabilities();
    QMap<QString, QString> getPropertyCapabilities(const QString &name); // exact name

    // Adds (when absent) or removes (when present) the trimmed item; true when the list changed.
    static bool toogleItemInStringList(QList<QString> &list, QString item, bool add);
    // Writes one "Component" document holding every object's settings, atomically; false when
    // the file cannot be written.
    static bool saveListFromString(QList<WkTSettings *> &objects, const QString &filepath);

signals:
    void reloaded();
    void saved();

protected slots:
    // Called by every setter after a change: emits propertyChanged and saves unless reloading.
    void changedProperty(QString name);

protected:
    static QString writeComponentsToString(QList<WkTSettings *> &objects);
    static void writeComponentsToFile(QIODevice &device, QList<WkTSettings *> &objects);

private:
    QJsonObject getPropertyCapabilities(AbstractMetaDescription *description);
    QString getPropertyCapabilitiesString(AbstractMetaDescription *description);

    bool reloading = false;
    bool autoSave = false;
    WkTSettingsFormat format = XML;
    QString filepath;
    AbstractMetaDescriptor *descriptor = nullptr;
};
