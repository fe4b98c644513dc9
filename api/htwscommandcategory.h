#pragma once

#include <QList>
#include <QObject>
#include <QString>

// A heading of the API reference: a title, an HTML description and sub-categories in display
// order. Categories are made once and live as long as the process; children are not owned.
class HTWSCommandCategory : public QObject
{
    Q_OBJECT
public:
    explicit HTWSCommandCategory(QObject *parent = nullptr);
    HTWSCommandCategory(const QString &name, const QString &description,
        const QList<HTWSCommandCategory *> &children, QObject *parent = nullptr);

    QString name;
    QString description; // HTML
    QList<HTWSCommandCategory *> children;
};
