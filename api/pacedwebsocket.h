#pragma once

#include "api/pacedconnection.h"

#include <deque>

// One WebSocket connection as Qt's WebSocket reads it (the pacing and the wire:
// pacedconnection.h): first the handshake request, then whole frames only.
//
// Qt's WebSocket reads a frame as its bytes come and waits at most 5 s for the rest of one it
// has begun, then closes the connection ("Timeout when reading data from socket."): a client
// whose reading was paused in the middle of a frame, while it took a big reply, was cut. Here a
// frame is handed on only once all its bytes arrived (head of 2 to 14 bytes, RFC 6455 5.2, and
// its payload), so Qt never waits for one.
//
// Handshake: bytes are taken up to the end of the request head (CappedTcpServer::
// MaxHandshakeBytes at most, else 431); the head is then handed on and the listener told
// (handshakeReceived). Frames follow only once startFrames is called (the WebSocket built on this
// socket is connected), at most ConnectionLimits::webSocketReadWindowBytes of them per turn of
// the event loop (or one whole frame when a bigger one is next), nothing while the client's
// replies fill its window. While paused at most ReadAheadBytes are taken; otherwise enough to
// complete the frame under way. A frame announcing more than the frame limit is never taken
// whole: its head alone is handed on, which Qt's WebSocket refuses (close code 1009).
//
// Held bytes (toward the shared maximum): every byte taken until Qt's WebSocket reads it; what
// it stores of unfinished messages is counted by the listener (CappedTcpServer::frameReceived).
//
// Time: until the WebSocket is set up (startFrames), ConnectionLimits::headerTimeoutMs from the
// connection; afterwards only the time to take waiting replies (no idle limit).
//
// Qt's WebSocket closing (its close frame written, after the client's or the server's own) ends
// the connection in order (PacedConnection::finish): no frame of a reply follows the close frame.
// A client that shuts its sending side without a close frame is taken as closing: what was
// written reaches it, then the connection ends.
//
// Owned by its listener until handed on, then by Qt's WebSocket server and WebSocket. Thread of
// the listener (GUI thread).
class PacedWebSocket : public PacedConnection
{
    Q_OBJECT
public:
    PacedWebSocket(TcpWire *wire, CappedTcpServer *listener);

    // The WebSocket reading this socket is set up: frames may follow, of at most maxFrameBytes
    // of payload each (the WebSocket's maxAllowedIncomingFrameSize).
    void startFrames(qint64 maxFrameBytes);

protected:
    qint64 turnDeadlineMs() override;
    bool turnExpiryIsFault() const override;
    void inputEnded() override { finish(); }
    bool follow(const QByteArray &fresh) override;
    void serve() override;
    qint64 readAheadLimit() const override;
    void consumed(qint64 bytes) override;
    void repliesTaken() override;
    void nextTurn() override;

private:
    enum class Phase {
        Handshake, // the request head not complete
        Upgrading, // the head handed on, the WebSocket not yet set up
        Frames,
        Oversized // the head of a frame over the limit handed on; nothing more
    };

    void serveHandshake();
    void scanFrames();

    Phase m_phase = Phase::Handshake;
    qint64 m_deadlineMs = 0; // of the handshake
    qint64 m_maxFrameBytes = 0;
    std::deque<qint64> m_frameEnds; // stream offsets of whole frames not yet handed on
    qint64 m_scanAt = 0; // where the first frame not yet whole begins
    qint64 m_incompleteEnd = 0; // where that frame ends, once its head is read (else 0)
    bool m_oversized = false; // that frame announces more than the limit
    bool m_windowHanded = false; // a window of frames went to the reader in this turn
};
