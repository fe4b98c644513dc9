#pragma once

#include "api/connectiongate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

class PacedSocket;
class QTcpSocket;

// A listening socket of the API that bounds what each client may hold: the number of connections
// (per port, per peer address, and descriptors kept in reserve), the time to send a request or a
// handshake, the idle time between HTTP requests, the bytes received but not yet answered (per
// connection and, through the shared ConnectionGate, for all clients), and the time a client may
// leave its replies untaken. A refused connection is closed at once and counted in the log; the
// others go on. When accepting fails (the process is out of descriptors) the port pauses and
// tries again every AcceptRetryMs.
//
// Role Http: each accepted connection goes to the HTTP server bound to this listener (Qt's, or
// the plain front end) as a PacedSocket, which the server then owns: it hands the server one
// request at a time, at the pace the client takes its answers, and checks every byte once as it
// arrives (see pacedsocket.h). Contract with the server: once a request's whole answer is
// written to the socket, call answerWritten(socket); until then no further request of that
// connection reaches the server and no time limit closes it (the answer may be prepared
// elsewhere and written later). Past maxPendingBytes on one connection before an answer is
// written, the client gets a 413 answer with a JSON error; past the shared byte maximum a 503
// answer; a head that Qt's server would read differently (RequestFramer) 431 or 400; each
// closes the connection and nothing of it reaches the server.
// Role WebSocket: the listener keeps each socket until its handshake request is complete
// (at most MaxHandshakeBytes), then emits handshakeReceived; the receiver hands the socket on
// (QWebSocketServer::handleConnection) or refuses it. Afterwards what the connection holds is
// the bytes waiting in its socket plus the frames of an unfinished message (frameReceived), until
// messageComplete: each byte counts once, however often the socket signals. A handed-on client
// with reply bytes waiting that takes none of them for unreadReplyIdleMs is cut.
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
    static constexpr int AcceptRetryMs = 200;

    // The gate must outlive the listener.
    CappedTcpServer(Role role, ConnectionGate *gate, QObject *parent = nullptr);

    // Applies the gate's limits (backlog, time limits) from now on; call after changing them.
    void applyLimits();
    void setMaxPendingBytes(qint64 bytes) { m_maxPendingBytes = bytes; }
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }
    int openConnections() const { return int(m_watches.size()); }
    // Reply bytes written for the clients of this port that still wait to be sent.
    qint64 unsentBytes() const;

    const ConnectionLimits &limits() const { return m_gate->limits(); }
    // Http: the whole answer to the request the server read last from socket (a PacedSocket
    // this listener handed on) is written; the connection's next request may follow.
    void answerWritten(QTcpSocket *socket);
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
    friend class PacedSocket;
    // For the paced connections: the listener's clock, the held bytes of one connection, and a
    // refusal of its request (answered with status and a JSON error, then closed).
    qint64 clockMs() const { return m_clock.elapsed(); }
    bool holdFor(QTcpSocket *socket, qint64 bytes);
    void releaseFor(QTcpSocket *socket, qint64 bytes);
    void refuseRequest(QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &status,
        const QString &error);

private:
    enum class Phase {
        Http, // Http: the paced socket keeps its own time
        Headers, // WebSocket: handshake
        Open // WebSocket: handed on
    };
    struct Watch
    {
        QHostAddress peer;
        Phase phase = Phase::Headers;
        qint64 deadlineMs = 0; // on m_clock; 0: none
        qint64 held = 0; // counted toward the shared maximum
        bool local = false; // the peer is on this machine (loopback reserve)
        qint64 frameBytes = 0; // WebSocket: frames of an unfinished message, read from the socket
        qint64 lastTakenMs = 0; // WebSocket: the client last took reply bytes (or had none)
        PacedSocket *paced = nullptr; // Http
    };

    void onReadyRead(QTcpSocket *socket);
    void recountWebSocket(QTcpSocket *socket, Watch &watch);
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
