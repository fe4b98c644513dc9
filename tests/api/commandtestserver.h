#pragma once

// The program's API server on free ports of 127.0.0.1 for the command tests, with three ways in:
// the window's bridge (in-process), HTTP over a real socket and WebSocket over a real socket.

#include "apitestclient.h"
#include "fakeapicontext.h"

#include "api/orvexdataserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

class CommandTestServer
{
public:
    // webFolder: where static files (and the games) live; none by default.
    explicit CommandTestServer(FakeApiContext *context, const QString &webFolder = QString())
        : server(0, webFolder, context, nullptr, 0, QHostAddress::LocalHost)
    {
        server.start();
    }

    static QJsonObject json(const QByteArray &text)
    {
        return QJsonDocument::fromJson(text).object();
    }

    // The bridge: a WebSocket-like referrer, handled at once.
    QJsonObject bridge(const QString &message)
    {
        return json(server.processManualMessage(message).toUtf8());
    }
    // One HTTP GET of target ("/setlpf?value=3"); an empty object when nothing came back.
    QJsonObject http(const QByteArray &target)
    {
        return json(ApiTestClient::rawRequest(quint16(server.portHTTP()), "GET", target).body);
    }
    // One request as a browser-like client sends it (QNetworkAccessManager); target as above.
    QJsonObject fetch(const QByteArray &target)
    {
        QNetworkAccessManager manager;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(server.portHTTP())
            + QString::fromUtf8(target));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
            return {};
        return json(reply->readAll());
    }
    // One WebSocket text message on a connection of its own; the first reply.
    QJsonObject webSocket(const QString &message)
    {
        return json(
            ApiTestClient::firstWebSocketReply(quint16(server.portWebSocket()), message).toUtf8());
    }

    OrvexDataServer server;
};
