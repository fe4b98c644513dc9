#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class AbstractMetaDescriptor;

// The interface of a settings object: settings read and written by name, changes announced by
// name. WkTSettings is the implementation.
class AbstractSettings : public QObject
{
    Q_OBJECT
public:
    explicit AbstractSettings(QObject *parent = nullptr);

    virtual AbstractMetaDescriptor *metaDescriptor() = 0;
    // The base knows no settings: an invalid QVariant.
    virtual QVariant getValue(const QString &name);
    virtual bool setValue(const QString &name, const QVariant &value) = 0;

signals:
    void propertyChanged(QString name);
};
