#pragma once

#include "foundation/abstractmetadescription.h"

#include <QMetaProperty>

// Describes one Qt property of one settings object: reads its class-information attributes
// ("<Property>Default", "<Property>Minimum", ...) once in set() and gives uniform access to the
// value. The described object is not owned and must outlive the description (the settings
// descriptor that owns this description is a child of the object's own lifetime).
// GUI thread only; no locks.
class MetaDescription : public AbstractMetaDescription
{
    Q_OBJECT
public:
    explicit MetaDescription(QObject *parent = nullptr);

    int propertyIndex = -1; // index in the object's meta-object, inherited properties counted
    QObject *object = nullptr;

    QMetaEnum enumerator() override;
    bool isEnumType() override;

    // Reads "QPointF(1.5f, 2)", "640,480" and the like into x and y; false unless exactly two
    // parts remain (a part that is no number gives 0).
    static bool parsePointOrSize(QString text, double &x, double &y);

public slots:
    // Stores the property and object and reads every attribute; connects the property's notify
    // signal so each change of the setting is re-announced through valueChanged.
    void set(int metapropertyindex, QObject *object);

    QVariant getValue() override;
    // False for a read-only property or a value the property system cannot convert (the
    // setting then keeps its value). A map of variants is accepted for a StringMap setting.
    bool setValue(const QVariant &value) override;
    // Points and sizes are read by parsePointOrSize; every other type from the text itself.
    bool setTextValue(QString value) override;
    void setDefault() override;
    void valueChangedSlot() override;

private:
    int clindex(const QString &attribute) const;
    QString clinfo(const QString &attribute) const;
    QString stringForAlias(const QString &attribute) const; // null text when absent
    QMetaProperty metaprop() const;
    static bool assignDouble(double &target, QString &text);
    void readDefault(const QString &raw);
    void resetLimits();
};
