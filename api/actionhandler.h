#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

// A named action of the plain front end that answers with JSON: it takes the requests whose path
// begins with "/" and its name (letter case ignored), writes its keys into the reply object and
// says whether it handled the request. The front end adds "result" and "time". Not owned by the
// front end; must outlive it. Runs on the front end's thread (GUI thread).
class ActionHandler : public QObject
{
    Q_OBJECT
public:
    explicit ActionHandler(const QString &name)
        : name(name)
    { }

    virtual bool action(QMap<QString, QString> &args, QByteArray &body, QJsonObject &result)
    {
        Q_UNUSED(args);
        Q_UNUSED(body);
        Q_UNUSED(result);
        return false;
    }

    QString name;
};
