#pragma once

#include "api/connectiongate.h"
#include "api/requestframer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QTcpSocket;

// A listening socket of the API that bounds what each client may hold: the number of connections
// (per port, per peer address, and descriptors kept in reserve), the time to send a request or a
// handshake, the idle time between HTTP requests, and the bytes received but not yet answered
// (per connection and, through the shared ConnectionGate, for all clients). A refused connection
// is closed at once and counted in the log; the others go on. When accepting fails (the process
// is out of descriptors) the port pauses and tries again every AcceptRetryMs.
//
// Role Http: accepted sockets go to the Qt HTTP server bound to this listener, which owns them.
// Past maxPendingBytes on one connection before an answer is written, the client gets a 413
// answer with a JSON error; past the shared byte maximum a 503 answer; both close the connection.
// Every request's head is checked whole in the raw bytes before the server reads it
// (RequestFramer): too many header lines or too long a head get 431, an ambiguous framing or a
// missing or doubled Host 400, and the connection closes; nothing of it reaches the server.
// Each byte is checked once, as the socket takes it from the kernel (the kernel's count of the
// stream says which of the bytes waiting in the socket are new: the server reads one request
// per signal and leaves the rest waiting), and counted as the server stores it (each chunk of a
// body costs HttpPieceBytes beyond its bytes). The kernel's receive buffer is kept to
// HttpReceiveBufferBytes, so one turn of the event loop never reads more than that of a
// connection.
// Role WebSocket: the listener keeps each socket until its handshake request is complete
// (at most MaxHandshakeBytes), then emits handshakeReceived; the receiver hands the socket on
// (QWebSocketServer::handleConnection) or refuses it. Afterwards what the connection holds is
// the bytes waiting in its socket plus the frames of an unfinished message (frameReceived), until
// messageComplete: each byte counts once, however often the socket signals.
//
// Other addresses than loopback share maxConnectionsPerPort minus loopbackReserve connections.
//
// GUI thread (the thread of the servers).
class CappedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    enum class Role { Http, WebSocket };
    static constexpr int MaxHandshakeBytes = 16 * 1024;
    // Longest request head (request line and headers) on the HTTP role.
    static constexpr qsizetype MaxHeadBytes = 64 * 1024;
    // Copies of a request's bytes that Qt 6.4's HTTP server keeps in memory while the request
    // arrives: each byte counts this many times toward the shared maximum, so the maximum bounds
    // resident memory (measured with bench/api_heldmemory.py, also on a bare QHttpServer: 255 MiB
    // of half-sent bodies took 511 MiB).
    static constexpr int HttpCopiesHeld = 2;
    // Memory Qt's server spends on each chunk of a body it keeps as a buffer of its own, beyond
    // the bytes: the buffer's header and allocation, its place in the list. Measured with
    // bench/api_heldmemory.py (one-byte chunks: about 51 bytes a chunk beyond the six bytes on the
    // wire).
    static constexpr qint64 HttpPieceBytes = 64;
    // Receive buffer of an HTTP connection in the kernel: the most one signal brings in.
    static constexpr int HttpReceiveBufferBytes = 128 * 1024;
    static constexpr int AcceptRetryMs = 200;

    // The gate must outlive the listener.
    CappedTcpServer(Role role, ConnectionGate *gate, QObject *parent = nullptr);

    // Applies the gate's limits (backlog, time limits) from now on; call after changing them.
    void applyLimits();
    void setMaxPendingBytes(qint64 bytes) { m_maxPendingBytes = bytes; }
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }
    int openConnections() const { return int(m_watches.size()); }

    // Http: a handler works on the socket's request; no time limit closes it meanwhile.
    void setBusy(QTcpSocket *socket, bool busy);
    // WebSocket: the socket of a handed-on connection, by its peer; null when unknown.
    QTcpSocket *handedOnSocket(const QHostAddress &peer, quint16 peerPort) const;
    // WebSocket: a frame was read from the socket, holding bytes as stored; unless it is the
    // last of its message, its bytes stay held (in the WebSocket's message buffer). Past the
    // shared maximum the connection is cut.
    void frameReceived(QTcpSocket *socket, qint64 bytes, bool lastOfMessage);
    // WebSocket: a whole message arrived on the socket; its bytes are no longer held.
    void messageComplete(QTcpSocket *socket);
    // Refuses a connection whose handshake was received: answered with status (403 unless
    // given), closed, counted.
    void refuseHandshake(QTcpSocket *socket, ConnectionGate::Refusal reason,
        const QByteArray &status = "403 Forbidden");

signals:
    // WebSocket: the handshake request (head: its bytes up to the blank line, still unread in
    // the socket) arrived in time. The receiver hands the socket on or calls refuseHandshake.
    void handshakeReceived(QTcpSocket *socket, const QByteArray &head);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    enum class Phase {
        Idle, // Http: no request begun (a new connection or after an answer)
        Headers, // Http: a request begun, headers not complete; WebSocket: handshake
        Body, // Http: headers complete, answer not yet written
        Open, // WebSocket: handed on
        Refused // Http: answered with a refusal; what still comes is dropped unread
    };
    struct Watch
    {
        QHostAddress peer;
        Phase phase = Phase::Idle;
        qint64 deadlineMs = 0; // on m_clock; 0: none
        qint64 held = 0; // counted toward the shared maximum
        qint64 pending = 0; // Http: bytes received since the last answer
        bool busy = false;
        bool answered = false; // Http: at least one answer written
        bool local = false; // the peer is on this machine (loopback reserve)
        qint64 frameBytes = 0; // WebSocket: frames of an unfinished message, read from the socket
        std::shared_ptr<RequestFramer> framer; // Http
        qint64 fed = 0; // Http: bytes of the stream given to the framer
    };

    void onReadyRead(QTcpSocket *socket);
    bool followRequests(QTcpSocket *socket, Watch &watch);
    void recountWebSocket(QTcpSocket *socket, Watch &watch);
    void onBytesWritten(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void sweep();
    void refuseOpen(QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &answer);
    qint64 nowMs() const { return m_clock.elapsed(); }

    Role m_role;
    ConnectionGate *m_gate;
    qint64 m_maxPendingBytes = 0; // 0: no limit
    QHash<QTcpSocket *, Watch> m_watches;
    int m_otherConnections = 0; // open connections of peers that are not local
    QElapsedTimer m_clock;
    QTimer m_sweep;
    QTimer m_retryAccept;
};
