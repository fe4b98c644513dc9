#pragma once

#include "api/httpresponse.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

// A named action of the plain front end that writes the whole HTTP answer itself (headers and
// body); matched like ActionHandler and asked before every ActionHandler. When it reports the
// request handled, its response is sent as it stands. Not owned by the front end; must outlive
// it. Runs on the front end's thread (GUI thread).
class RawActionHandler : public QObject
{
    Q_OBJECT
public:
    explicit RawActionHandler(const QString &name)
        : name(name)
    { }

    virtual bool action(QMap<QString, QString> &args, QByteArray &body, HttpResponse &response)
    {
        Q_UNUSED(args);
        Q_UNUSED(body);
        Q_UNUSED(response);
        return false;
    }

    QString name;
};
