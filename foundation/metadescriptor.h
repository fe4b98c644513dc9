#pragma once

#include "foundation/abstractmetadescriptor.h"

#include <QMetaProperty>

// The settings descriptor of one QObject: one MetaDescription per writable property
// ("objectName" excepted), base-class properties first. The object is not owned.
class MetaDescriptor : public AbstractMetaDescriptor
{
    Q_OBJECT
    Q_PROPERTY(QMetaProperty *item READ getItem WRITE setItem NOTIFY itemChanged)
public:
    explicit MetaDescriptor(QObject *parent = nullptr);

    void set(QObject *object) override;
    // The most derived class name of the described object.
    QString getClassName() override;

    QMetaProperty *getItem() const { return item; }
    void setItem(QMetaProperty *value);

signals:
    void itemChanged(QMetaProperty *value);

private:
    QMetaProperty *item = nullptr;
    QObject *object = nullptr;
};
