#pragma once

#include "api/connectiongate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class PacedConnection;
class QTcpSocket;

// A listening socket of the API that bounds what each client may hold: the number of connections
// (per port, per peer address, and descriptors kept in reserve), the time to send a request or a
// handshake, the idle time between HTTP requests, the bytes received but not yet answered (per
// connection and, through the shared ConnectionGate, for all clients), and the time a client may
// leave its replies untaken. A refused connection is closed at once and counted in the log; the
// others go on. When accepting fails (the process is out of descriptors) the port pauses and
// tries again every AcceptRetryMs.
//
// Each accepted connection is read through a paced stand-in socket that owns it
// (pacedconnection.h): the client is served at the pace it takes its replies, each byte is
// checked and counted once as it is taken, and a client with reply bytes waiting that takes none
// of them for unreadReplyIdleMs is cut.
//
// Role Http: each connection goes at once to the HTTP server bound to this listener (Qt's, or
// the plain front end) as a PacedSocket, which the server then owns: it hands the server one
// request at a time (see pacedsocket.h). Contract with the server: once a request's whole answer
// is written to the socket, call answerWritten(socket); until then no further request of that
// connection reaches the server (the answer may be prepared elsewhere and written later, in
// pieces). Past maxPendingBytes on one connection before an answer is written, the client gets
// a 413 answer with a JSON error; past the shared byte maximum a 503 answer; a head that Qt's
// server would read differently (RequestFramer) 431 or 400; each closes the connection and
// nothing of it reaches the server.
// Role WebSocket: the listener keeps each connection (a PacedWebSocket) until its handshake
// request is complete (at most MaxHandshakeBytes), then emits handshakeReceived; the receiver
// hands the socket on (QWebSocketServer::handleConnection) or refuses it, and once the WebSocket
// is set up lets frames follow (PacedWebSocket::startFrames): whole frames only, none while the
// client's replies fill its window. What the connection holds is the bytes taken and not yet read
// by the WebSocket plus the frames of an unfinished message (frameReceived), until
// messageComplete.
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
    // Open connections that are ending (in order, or refused), their clients taking what is left.
    int endingConnections() const;
    // Reply bytes written for the clients of this port that still wait to be sent.
    qint64 unsentBytes() const;
    // The clock of every time limit, in ms (tests step it by hand); a steady clock by default.
    void setClock(std::function<qint64()> clockMs);

    const ConnectionLimits &limits() const { return m_gate->limits(); }
    // Http: the whole answer to the request the server read last from socket (a PacedSocket
    // this listener handed on) is written; the connection's next request may follow.
    void answerWritten(QTcpSocket *socket);
    // WebSocket: the socket of a handed-on connection (a PacedWebSocket), by its peer; null
    // when unknown.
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
    // the socket, which is a PacedWebSocket) arrived in time. The receiver hands the socket on or
    // calls refuseHandshake.
    void handshakeReceived(QTcpSocket *socket, const QByteArray &head);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class PacedConnection;
    friend class PacedSocket;
    friend class PacedWebSocket;
    // For the paced connections: the clock, the held bytes of one connection, a refusal of its
    // request (answered with status and a JSON error, then closed) or of the connection (answer
    // written as it is; none: cut at once), and a complete handshake request.
    qint64 clockMs() const { return m_clockMs ? m_clockMs() : m_clock.elapsed(); }
    bool holdFor(QTcpSocket *socket, qint64 bytes);
    void releaseFor(QTcpSocket *socket, qint64 bytes);
    void refuseRequest(QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &status,
        const QString &error);
    void refuseConnection(
        QTcpSocket *socket, ConnectionGate::Refusal reason, const QByteArray &answer);
    void handshakeArrived(PacedConnection *socket, const QByteArray &head);

    struct Watch
    {
        QHostAddress peer;
        PacedConnection *paced = nullptr;
        qint64 held = 0; // counted toward the shared maximum
        bool local = false; // the peer is on this machine (loopback reserve)
        bool handedOn = false; // WebSocket: given to the WebSocket server
        qint64 frameBytes = 0; // WebSocket: frames of an unfinished message, as stored
    };

    void forget(QTcpSocket *socket);
    void sweep();

    Role m_role;
    ConnectionGate *m_gate;
    qint64 m_maxPendingBytes = 0; // 0: no limit
    QHash<QTcpSocket *, Watch> m_watches;
    int m_otherConnections = 0; // open connections of peers that are not local
    QElapsedTimer m_clock;
    std::function<qint64()> m_clockMs; // replaces m_clock when set
    QTimer m_sweep;
    QTimer m_retryAccept;
};
