#pragma once

#include "api/pacedconnection.h"
#include "api/requestframer.h"

#include <deque>

// One HTTP connection as the server behind the listener reads it (the pacing and the wire:
// pacedconnection.h): one request at a time.
//
// Each byte is checked once, as it is taken (RequestFramer: a request that Qt's server would
// read differently is refused before any of it reaches the reader), and counted toward the
// shared maximum as stored until its request is answered. The bytes of the request being read
// flow to the reader as they arrive; the next request is handed on only once the answer to the
// previous one is written (answerWritten) and the answers the client has not yet taken are under
// the reply window. Meanwhile at most ReadAheadBytes of following requests are taken.
//
// Time limits: while answer bytes wait for the client, it must take some of them within the
// unread-reply idle time (pacedconnection.h), also while an answer is still being written in
// pieces. The limits of the turn (turnDeadlineMs) run only while no answer bytes wait unsent:
// none while an answer is being prepared (from the end of a request to answerWritten), the time
// to a complete head, to the end of the body, and the keep-alive idle time, which runs from when
// the last byte of its answers left for the kernel. Past the keep-alive time the connection ends
// in order, behind whatever the kernel still holds for the client.
//
// A client that shuts its sending side has its requests that arrived whole answered; then (or at
// once, when none is left to answer) the connection ends in order.
//
// Owned by its listener until handed on, then by the reader (Qt's server deletes it once
// disconnected). Thread of the listener (GUI thread).
class PacedSocket : public PacedConnection
{
    Q_OBJECT
public:
    PacedSocket(TcpWire *wire, CappedTcpServer *listener);

    // The whole answer to the request last handed on is written: the next may follow.
    void answerWritten();
    // How the request last handed on wants its answer (its version, HEAD, persistence).
    const RequestFramer::Manner &request() const { return m_request; }

protected:
    qint64 turnDeadlineMs() override;
    bool turnExpiryIsFault() const override;
    void inputEnded() override;
    bool follow(const QByteArray &fresh) override;
    void serve() override;
    void repliesTaken() override;
    bool answerUnderWay() const override;

private:
    enum class Phase {
        Idle, // no request begun (a new connection, or after an answer)
        Headers, // a request handed on, its head not complete
        Body, // its head handed on, not its end
        Answering // handed on whole, its answer not yet written
    };
    enum class Mark { HeadEnd, RequestEnd };
    struct StreamMark
    {
        qint64 offset; // in the stream, just after the mark
        Mark kind;
        qint64 pieces; // body pieces of the stream up to the mark
        RequestFramer::Manner manner; // HeadEnd: of that request
    };

    // A request ahead of the one handed on arrived whole.
    bool wholeRequestAhead() const;

    RequestFramer m_framer;
    qint64 m_answeredEnd = 0; // stream offset after the last answered request
    qint64 m_answeredPieces = 0; // body pieces up to m_answeredEnd
    qint64 m_answeringPieces = 0; // body pieces up to the end of the request being answered
    qint64 m_answerFrom = 0; // bytes written before the answer being prepared
    qint64 m_heads = 0; // framer marks noted so far
    qint64 m_ends = 0;
    std::deque<StreamMark> m_marks; // ahead of what was handed on
    Phase m_phase = Phase::Idle;
    RequestFramer::Manner m_request;
    bool m_answered = false; // at least one answer written
    qint64 m_deadlineMs = 0; // time to a complete head or body
};
