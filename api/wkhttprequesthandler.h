#pragma once

#include <QPointer>

class HttpRequest;
class HttpResponse;
class WkHttpServer;

// Hands each request of the plain front end's connections to its server's routing. Thread of the
// server (GUI thread).
class WkHttpRequestHandler
{
public:
    explicit WkHttpRequestHandler(WkHttpServer *server);
    virtual ~WkHttpRequestHandler() = default;

    // Routes the request by its decoded path (WkHttpServer::action); without a server the
    // response stays empty and the connection answers 200 with no body.
    virtual void service(HttpRequest &request, HttpResponse &response);

    QPointer<WkHttpServer> server;
};
