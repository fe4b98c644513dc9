#pragma once

#include <QObject>
#include <QString>

// One text published as the Qt property "Value" with the change signal changedValue, so that
// user interfaces and descriptors can follow it. Lives on the thread of its creator; not locked.
class NotifyString : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Value READ getValue WRITE setValue NOTIFY changedValue)
    Q_CLASSINFO("ValueEditable", "true")

public:
    // Stores the text; emits nothing.
    explicit NotifyString(const QString &value = QString(), QObject *parent = nullptr);

    QString getValue() const;
    // Stores the text and emits changedValue every time, also when the text is unchanged.
    void setValue(const QString &value);

signals:
    void changedValue(QString value);

private:
    QString m_value;
};
