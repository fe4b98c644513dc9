#pragma once

#include <QList>
#include <QMap>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QVariant>

// What the system knows about one setting (a Qt property of a settings object) beyond its value:
// editability, default, limits, unit texts, category and display hints, read once from the
// class-information entries "<Property><Attribute>". Plain public fields; GUI thread only.
class AbstractMetaDescription : public QObject
{
    Q_OBJECT
public:
    explicit AbstractMetaDescription(QObject *parent = nullptr);

    QString defaultText; // the default as text (see MetaDescription::set)
    double minimum; // meaningful when hasMinimum
    double maximum; // meaningful when hasMaximum
    double step; // meaningful when hasStep
    QString
        typeName; // "bool", "int", "QString", "StringMap", ...; "Enum" for an enum with a default
    QString displayName;
    QMap<QString, QString> visibleBound; // property name -> required value text
    QString name;
    QString category;
    QString pickOption; // "SpecialType" up to its first ':'
    QString pickExtensions; // "SpecialType" after its first ':'
    QString specialType;
    QString suffix;
    QString prefix;
    QList<QString> enums;
    QString icon;
    QMap<QString, QString> extras; // "Description", "Placeholder", "Precision", "Suggestions"
    int typeId = 0;
    int priority = 2147483647;
    bool showDefault = true;
    bool readOnly = false;
    bool editable = false;
    bool visible = false;
    // "Secret": a password or key. Stored in the settings file, but never returned, listed,
    // exported or written through WkTSettings' generic functions (they serve the API).
    bool secret = false;
    bool hasMinimum = false;
    bool hasMaximum = false;
    bool hasDefault = false;
    bool hasStep = false;
    bool hasSpecialType = false;

    virtual QMetaEnum enumerator() = 0;
    virtual bool isEnumType() = 0;

public slots:
    // Writes the property; false when it is read-only or the value does not convert.
    virtual bool setValue(const QVariant &value) = 0;
    // The current value; an invalid QVariant when it cannot be read.
    virtual QVariant getValue() = 0;
    // Restores the default through the property's RESET function; nothing without a default.
    virtual void setDefault() = 0;
    // Re-announces the current value through valueChanged.
    virtual void valueChangedSlot() = 0;
    // Writes the property from its text form (points and sizes as "x, y").
    virtual bool setTextValue(QString value) = 0;

signals:
    void valueChanged(QVariant value);
};
