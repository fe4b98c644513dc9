#pragma once

#include "api/rawactionhandler.h"

class HTWSServer;

// The raw action "api" of the plain front end: the API reference page of the server's categories
// and commands, built once at construction from the template (commands registered afterwards do
// not reach it). The server is not owned. GUI thread.
class APIActionHandler : public RawActionHandler
{
    Q_OBJECT
public:
    APIActionHandler(const QString &templatePath, HTWSServer *server);

    // Sends the page as "text/html; charset=UTF-8"; always true.
    bool action(QMap<QString, QString> &args, QByteArray &body, HttpResponse &response) override;

    HTWSServer *server;
    QByteArray page;
};
