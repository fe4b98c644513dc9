#pragma once

#include "api/apimessage.h"
#include "api/connectiongate.h"
#include "api/referrer.h"
#include "api/requestframer.h"
#include "api/webfolder.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class HTWSCommand;
class HTWSCommandCategory;
class CappedTcpServer;
class Help;
class HttpReply;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class ReplyPump;
class ReplyWorker;
class WkHttpServer;
struct HttpAnswer;
struct WebSocketOut;
enum class OutboxWrite;
template <typename Payload> class ReplyOutbox;

// One WebSocket text message waiting for the next tick. The socket is held weakly: a client
// that went away (and whose object was deleted) can never receive a reply meant for it, nor can a
// new client that happens to reuse its address.
struct QueuedMessage
{
    QPointer<QWebSocket> socket;
    QString text;
    qint64 heldBytes = 0; // counted toward the shared maximum while it waits
};

// The transport of the API: an HTTP server and a WebSocket server on the GUI thread, the
// registry of commands and the three roads by which messages arrive (HTTP requests, WebSocket
// text messages handled every 30 ms, in-process messages of the window's bridge). Every reply is
// a JSON object with "command", "result", "time" and, on failure, "error". The same HTTP server
// delivers the API reference page at /api and the web-interface files of the web folder.
//
// Clients are bounded by ConnectionLimits (connections, time, held and unread bytes, messages per
// tick; see connectionlimits.h): past a limit the one offender is refused or closed and the rest
// go on. Commands are refused, as for pages of other sites, when an HTTP request or a WebSocket
// handshake names another machine in its Host header (a page whose name was rebound to this
// machine's address); the window's bridge sends no Host and is not asked.
//
// Big values of replies (deferredjson.h) are written on the reply worker's threads; each
// connection's answers still leave in the order of its requests (ReplyOutbox), and an answer
// whose connection has gone, or that is still being built when the server is destroyed, is
// dropped. The window's bridge answers at once, so its replies are written on this thread.
//
// GUI thread only. The server owns both servers, the queue timer, the reply worker and the help
// command; commands and categories are owned by whoever made them and must outlive the server.
class HTWSServer : public QObject
{
    Q_OBJECT
public:
    // Biggest HTTP request body and WebSocket message accepted by default, in bytes. A bigger body
    // is answered with an error; a client sending a bigger message is disconnected (close code
    // 1009, "too much data").
    static constexpr qint64 DefaultMaxBodyBytes = 64 * 1024 * 1024;
    static constexpr qint64 DefaultMaxWebSocketMessageBytes = 4 * 1024 * 1024;
    // Room for the request line and headers on top of the body limit. A connection that sends
    // more than both before it is answered is answered 413 and closed, before Qt's server has
    // read it into memory.
    static constexpr qint64 MaxHeaderBytes = 64 * 1024;
    // Interval of the WebSocket queue, in ms.
    static constexpr int QueueIntervalMs = 30;

    // Starts listening for HTTP at once on address:httpPort (port 0 picks a free port, which
    // portHTTP then reports). A port in use is reported in the console and the log; the server
    // then simply does not answer HTTP. webFolder: backslashes become "/", a trailing "/" added.
    HTWSServer(int httpPort, int webSocketPort, const QString &webFolder, const QString &serverName,
        QObject *parent = nullptr, const QHostAddress &address = QHostAddress::Any);
    ~HTWSServer() override;

    // Starts the WebSocket server and the queue timer and installs the HTTP handler; with a
    // front end set, its requests that no handler took run as commands (referrer HTTP, the name
    // the path with every "/" removed), on the front end's thread, which must be this one.
    void start();
    // Closes the WebSocket server and drops the connections to the front end; HTTP, the timer and
    // open client sockets stay.
    void stop();
    // The optional plain HTTP front end (null in the program); set before start. Not owned; a
    // front end that is destroyed is forgotten.
    void setHttpFrontEnd(WkHttpServer *frontEnd);
    // Rebuilds the name map and the help command's information from commands; a command appended
    // to commands is reachable only after this.
    void updateCommandReference();
    // Handles one message in-process (the window's bridge) and returns the compact JSON reply.
    QString processManualMessage(const QString &message);
    // True while a command runs for a message that processManualMessage handed in (the
    // program's own window), false for HTTP and WebSocket messages, also for one handled in a
    // command's local event loop meanwhile. Commands that would act for a stored user without
    // its password ask it. About the calling thread's messages.
    static bool isInProcessMessage();
    // Error of a command for local clients only (HTWSCommand::localClientsOnly) asked by
    // another host.
    static QString localClientsOnlyError();

    int portHTTP() const { return httpPort; }
    int portWebSocket() const { return webSocketPort; }
    bool isListeningHttp() const { return m_httpListening; }
    bool isListeningWebSocket() const;
    int clientCount() const { return int(clients.size()); }
    QString webFolderPath() const { return webFolder; }
    // Applies to requests and connections from now on.
    void setSizeLimits(qint64 maxBodyBytes, qint64 maxWebSocketMessageBytes);
    // Limits of connections, time and memory; apply to new connections and from the next tick.
    void setLimits(const ConnectionLimits &limits);
    const ConnectionLimits &limits() const { return m_gate->limits(); }
    // Refusals counted so far, bytes held now, open TCP connections per port.
    const ConnectionGate &gate() const { return *m_gate; }
    // The clock of the connections' time limits, in ms (tests step it by hand).
    void setClock(std::function<qint64()> clockMs);
    // Which peers count as this machine's (loopback by default): the loopback reserve of the
    // connection limits and the commands for local clients only. Tests play other hosts with it.
    void setLocalPeerRule(std::function<bool(const QHostAddress &)> rule);
    int openHttpConnections() const;
    // Reply bytes written for HTTP and WebSocket clients that still wait to be sent.
    qint64 unsentReplyBytes() const;
    int openWebSocketConnections() const;
    // Connections of both ports that are ending, their clients taking what is left.
    int endingConnections() const;
    // WebSocket messages waiting for a tick, and the most handled in one tick so far.
    // (Those of clients whose replies fill their window included.)
    int queuedMessageCount() const;
    int mostMessagesInOneTick() const { return m_mostInOneTick; }
    // The most WebSocket messages read from one connection in one turn so far.
    int mostMessagesInOneRead() const { return m_mostInOneRead; }
    // The threads that write big replies (tests hold them with its gate).
    ReplyWorker &replyWorker() { return *m_replyWorker; }
    // Big replies still leaving their connections in pieces.
    int leavingReplies() const;

public slots:
    void onSslErrors(const QList<QSslError> &errors);
    void socketDisconnected();
    void processBinaryMessage(const QByteArray &message);
    void processTextMessage(const QString &message);
    void onNewConnection();
    // The WebSocket and bridge road: parses the text forms, runs the command, completes the reply.
    QJsonObject processAnyMessage(const QString &message, const QByteArray &body);
    // Lower-cases action (the caller sees it), writes "command" and runs the command: its
    // processCommandWithBody when body is not empty. An unknown name writes "error", false.
    bool processMessage(Referrer referrer, QString &action, QJsonObject &result,
        const QByteArray &body, QMap<QString, QString> &args);

protected:
    QString referenceTemplate;
    QList<HTWSCommandCategory *> categories;
    QList<HTWSCommand *> commands;
    QWebSocketServer *webSocketServer = nullptr;
    QSet<QWebSocket *> clients;
    // Taken from the front, added at the back: a deque never moves its entries, however long a
    // flood makes it (a list moved all of them as it grew, for seconds in one turn).
    std::deque<QueuedMessage> messageQueue;
    QTimer *queueTimer = nullptr;
    QHttpServer *httpServer = nullptr;
    WkHttpServer *httpFrontEnd = nullptr;
    QMap<QString, HTWSCommand *> commandMap;
    Help *help = nullptr;
    int webSocketPort = 1336;
    int httpPort = 2336;
    QString webFolder;

    // Sends text to a WebSocket client in turn with its replies (after any reply still
    // leaving).
    void sendText(QWebSocket *socket, const QString &text);

    friend class APIReferenceBuilder;

private:
    void handleHttpRequest(const QHttpServerRequest &request, QHttpServerResponder &responder);
    // Writes a request's whole answer to its connection (gone: nothing) and lets the
    // connection's next request follow (CappedTcpServer::answerWritten). Every HTTP answer,
    // also one written later than its handler ran, goes through here.
    void sendBytes(
        const QByteArray &bytes, const RequestFramer::Manner &manner, QTcpSocket *socket);
    // How the request wants its answer, as its paced connection read it.
    static RequestFramer::Manner requestManner(
        const QHttpServerRequest &request, QTcpSocket *socket);
    void processQueuedMessages();
    QByteArray referencePage();
    void onHandshake(QTcpSocket *socket, const QByteArray &head);
    void connectWebSocketSignals();
    void connectFrontEnd();
    void closeClient(QWebSocket *socket, ConnectionGate::Refusal reason, const QString &text);
    void afterRead(QWebSocket *socket);
    // Parks the queued messages of a client whose unsent replies fill the reply window (its
    // connection hands Qt nothing meanwhile), lets them go once they no longer do.
    void paceClient(QWebSocket *socket);
    // Hands a client's waiting messages back to the queue, ahead of the rest.
    void releaseParked(QWebSocket *socket);
    void forgetClient(QWebSocket *socket);
    // The one place a message to a WebSocket client is written (replies of a tick, messages to
    // every client, echoes, replies in pieces): only to a client that takesMessages.
    OutboxWrite sendWebSocketOut(QWebSocket *socket, WebSocketOut &out);
    // The client is connected and not closing: its close frame neither came nor went, and its
    // connection is open both ways.
    bool takesMessages(QWebSocket *socket) const;
    OutboxWrite streamHttpAnswer(QTcpSocket *tcp, HttpAnswer &answer);
    static void reportListenFailure(const QString &what, int port, const QString &reason);

    QHostAddress m_address;
    WebFolder m_files;
    ConnectionGate *m_gate = nullptr; // child of this server, shared by both ports
    CappedTcpServer *m_httpListener = nullptr; // owned by httpServer
    CappedTcpServer *m_webSocketListener = nullptr; // child of this server
    // Each client's connection (its PacedWebSocket, which writeWhole writes to as it is).
    QHash<QWebSocket *, QPointer<QTcpSocket>> m_tcpOf;
    QSet<QWebSocket *> m_paused; // clients whose unsent replies fill the reply window
    // Per paused client (or one whose reply is being built), its messages that came to their
    // tick meanwhile, in order.
    QHash<QWebSocket *, std::deque<QueuedMessage>> m_parked;
    ReplyWorker *m_replyWorker = nullptr; // child of this server
    ReplyPump *m_pump = nullptr; // child of this server; big replies leaving in pieces
    std::unique_ptr<ReplyOutbox<HttpAnswer>> m_httpAnswers; // keyed by the QTcpSocket
    std::unique_ptr<ReplyOutbox<WebSocketOut>> m_webSocketReplies; // keyed by the QWebSocket
    bool m_webSocketSignalsConnected = false;
    bool m_frontEndConnected = false;
    int m_mostInOneTick = 0;
    int m_readSinceTurn = 0; // messages read since the last turn of a connection ended
    int m_mostInOneRead = 0;
    bool m_httpListening = false;
    bool m_handlerInstalled = false;
    qint64 m_maxBodyBytes = DefaultMaxBodyBytes;
    qint64 m_maxWebSocketMessageBytes = DefaultMaxWebSocketMessageBytes;
    QByteArray m_referencePage; // built on the first request of /api, then kept
    // Per command of commandMap, the reply object holding only its "command".
    QHash<HTWSCommand *, QJsonObject> m_replyStarts;
    // The last HTTP request's URL, its URL text and what was read from it.
    QUrl m_lastUrl;
    QString m_lastUrlText;
    ApiMessage::Request m_lastRequest;
};
