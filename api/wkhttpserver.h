#pragma once

#include "api/connectionlimits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class ActionHandler;
class CappedTcpServer;
class ConnectionGate;
class HttpRequest;
class HttpResponse;
class RawActionHandler;
class WkHttpRequestHandler;

// The plain HTTP front end: a second, simpler HTTP entry to the API, which the program does not
// create (the API server answers HTTP itself and keeps an optional pointer to a front end). It
// listens on one port, routes each request by its path to named action handlers (raw ones first,
// then JSON ones, each matched by "/" + name as a prefix of the path, letter case ignored), hands
// requests no handler took to its owner (onAction), answers "/hello", serves the static files of
// its folder and otherwise replies with JSON holding "result" and "time".
//
// Its connections are bounded like the API server's (ConnectionLimits: connections per port and
// per peer, time to a complete head and body, idle time, bytes held) and its requests are read
// strictly (HttpRequestReader: bounded head, Content-Length only, bad requests answered 400 and
// closed). Bodies above maxBodyBytes are refused (413) before any routing. Handlers and onAction
// are not reached by pages of other sites or requests naming another machine in Host (the API
// server's rule, requestorigin.h); files and "/hello" are served to anyone. Files are served only
// from inside the folder: "..", backslashes, ":" (resource and drive paths), absolute paths and
// links leading out are refused and answered like a missing file.
//
// GUI thread: the listener, every connection, the routing, both signals and every handler run on
// the thread that made the server. Handlers are not owned and must outlive the server.
class WkHttpServer : public QObject
{
    Q_OBJECT
public:
    // Biggest request body, in bytes (below the API server's own limit of 64 MiB).
    static constexpr qint64 DefaultMaxBodyBytes = 50'000'000;

    // Creates folder when missing and listens at once on address:port (all interfaces by
    // default; port 0 picks a free port, which serverPort() reports). A port in use is logged;
    // the server then does not answer.
    WkHttpServer(unsigned int port, const QString &folder, QObject *parent = nullptr,
        const QHostAddress &address = QHostAddress::Any);
    ~WkHttpServer() override;

    // Arguments of the query after the first "?": items split at "&" (empty ones skipped), key
    // before the first "=" (trimmed, percent-decoded), value the rest joined again with "="
    // (percent-decoded once, not trimmed, "+" kept). A later duplicate key wins; keys keep their
    // letter case. No "?": empty.
    static QMap<QString, QString> parseUrl(const QString &url);

    // Appended to the JSON or the raw handlers; asked in the order added.
    void addAction(ActionHandler *handler);
    void addAction(RawActionHandler *handler);
    // The folder of the static files, with "/" separators and a trailing "/".
    void setFolder(const QString &folder);
    QString folderPath() const { return folder; }

    // Routes one request (path: its decoded path) and fills the response; always true.
    bool action(QString path, HttpRequest &request, HttpResponse &response);
    // The peer of the request whose onAction is being emitted (null outside of it).
    QHostAddress actionPeer() const { return m_actionPeer; }

    bool isListening() const;
    quint16 serverPort() const;
    // Applies to requests read from now on.
    void setMaxBodyBytes(qint64 bytes);
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    // Limits of connections, time and memory; apply to new connections and the next sweep.
    void setLimits(const ConnectionLimits &limits);
    const ConnectionGate &gate() const { return *m_gate; }
    int openConnections() const;

signals:
    // Before the routing, with the request path; a receiver may rewrite it. Direct connections
    // only (the path is a reference).
    void preaction(QString &action);
    // A request no handler took: a receiver runs it, writes its reply keys and sets handled.
    // Direct connections only (the arguments are references).
    void onAction(QString action, QMap<QString, QString> &args, QByteArray &body,
        QJsonObject &result, bool &handled);

protected:
    unsigned int port;
    QList<ActionHandler *> actions;
    QList<RawActionHandler *> rawActions;
    QString folder;
    CappedTcpServer *listener = nullptr;

private:
    void acceptConnections();
    bool sendFile(const QString &path, HttpResponse &response);
    bool sendDownload(const QJsonObject &result, HttpResponse &response);

    ConnectionGate *m_gate = nullptr;
    std::unique_ptr<WkHttpRequestHandler> m_handler;
    qint64 m_maxBodyBytes = DefaultMaxBodyBytes;
    QHostAddress m_actionPeer;
};
