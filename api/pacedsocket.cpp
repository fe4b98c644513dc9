#include "api/pacedsocket.h"

#include "api/cappedtcpserver.h"

PacedSocket::PacedSocket(TcpWire *wire, CappedTcpServer *listener)
    : PacedConnection(wire, listener)
    , m_framer(CappedTcpServer::MaxHeadBytes)
{
    m_deadlineMs = nowMs() + limits().headerTimeoutMs;
}

bool PacedSocket::follow(const QByteArray &fresh)
{
    // Body bytes are skipped unread; heads and chunk lines are read, stopping at each head's
    // and each request's end to note where it is in the stream.
    const qint64 piecesBefore = m_framer.bodyPieces();
    qsizetype at = 0;
    while (at < fresh.size()) {
        const qint64 blind = qMin<qint64>(fresh.size() - at, m_framer.blindBytes());
        if (blind > 0) {
            m_framer.skip(blind);
            at += blind;
        } else {
            qsizetype taken = 0;
            if (!m_framer.feed(QByteArrayView(fresh).sliced(at), &taken)) {
                const int status = m_framer.refusalStatus();
                listener()->refuseRequest(this, ConnectionGate::Refusal::MalformedRequest,
                    status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request",
                    m_framer.refusalText());
                return false;
            }
            if (taken == 0)
                break;
            at += taken;
        }
        if (m_framer.headsCompleted() != m_heads) {
            m_heads = m_framer.headsCompleted();
            m_marks.push_back(
                {takenBytes() + at, Mark::HeadEnd, m_framer.bodyPieces(), m_framer.lastManner()});
        }
        if (m_framer.requestsEnded() != m_ends) {
            m_ends = m_framer.requestsEnded();
            m_marks.push_back({takenBytes() + at, Mark::RequestEnd, m_framer.bodyPieces(), {}});
        }
    }
    // As the server stores them: the bytes twice, and each chunk with its overhead (which also
    // counts toward the request's size: freeing millions of one-byte chunks at once is slow).
    const qint64 overhead
        = (m_framer.bodyPieces() - piecesBefore) * CappedTcpServer::HttpPieceBytes;
    const qint64 pending = takenBytes() + fresh.size() - m_answeredEnd
        + (m_framer.bodyPieces() - m_answeredPieces) * CappedTcpServer::HttpPieceBytes;
    const qint64 maxPending = listener()->maxPendingBytes();
    if (maxPending > 0 && pending > maxPending) {
        listener()->refuseRequest(this, ConnectionGate::Refusal::TooLarge, "413 Payload Too Large",
            QStringLiteral("The request is larger than %1 bytes").arg(maxPending));
        return false;
    }
    if (!listener()->holdFor(this, fresh.size() * CappedTcpServer::HttpCopiesHeld + overhead)) {
        listener()->refuseRequest(this, ConnectionGate::Refusal::HeldBytes,
            "503 Service Unavailable",
            QStringLiteral("The server holds too many unfinished requests; try again"));
        return false;
    }
    return true;
}

void PacedSocket::serve()
{
    // While the reader handles a request, the loop below waits for it to return.
    if (handingOn())
        return;
    while (m_phase != Phase::Answering && !isRefused() && releasedBytes() < takenBytes()
        && state() == QAbstractSocket::ConnectedState) {
        if (m_phase == Phase::Idle) {
            // A new request: its turn comes once the client has taken enough of its answers.
            if (repliesFillWindow())
                return;
            m_phase = Phase::Headers;
            // A new connection's time for its first request runs from the connection.
            if (m_answered)
                m_deadlineMs = nowMs() + limits().headerTimeoutMs;
        }
        // Up to the next head's or request's end: the reader takes one request per signal.
        const qint64 end = m_marks.empty() ? takenBytes() : m_marks.front().offset;
        while (!m_marks.empty() && m_marks.front().offset == end) {
            const StreamMark mark = m_marks.front();
            m_marks.pop_front();
            if (mark.kind == Mark::HeadEnd) {
                m_request = mark.manner;
                m_phase = Phase::Body;
                m_deadlineMs = nowMs() + limits().bodyTimeoutMs;
            } else {
                m_phase = Phase::Answering;
                m_answeringPieces = mark.pieces;
                m_answerFrom = writtenBytes();
                break;
            }
        }
        handOn(end);
    }
    // The client sends nothing more: once no whole request is left to answer, the connection
    // ends (a request begun can no longer complete).
    if (atInputEnd() && m_phase != Phase::Answering && !handingOn() && !wholeRequestAhead())
        finish();
}

bool PacedSocket::wholeRequestAhead() const
{
    for (const StreamMark &mark : m_marks)
        if (mark.kind == Mark::RequestEnd)
            return true;
    return false;
}

void PacedSocket::inputEnded()
{
    serveLater();
}

void PacedSocket::repliesTaken()
{
    // The client took answers: the next request may be its turn now.
    if (m_phase == Phase::Idle) {
        serve();
        take();
    }
}

void PacedSocket::answerWritten()
{
    if (m_phase != Phase::Answering)
        return;
    // The answered request's bytes are no longer held; those behind it still are.
    const qint64 released = (releasedBytes() - m_answeredEnd) * CappedTcpServer::HttpCopiesHeld
        + (m_answeringPieces - m_answeredPieces) * CappedTcpServer::HttpPieceBytes;
    m_answeredEnd = releasedBytes();
    m_answeredPieces = m_answeringPieces;
    listener()->releaseFor(this, released);
    m_phase = Phase::Idle;
    m_answered = true;
    // Answered while the reader handled it: the loop in serve goes on by itself.
    if (!handingOn() && (releasedBytes() < takenBytes() || atInputEnd()))
        serveLater();
}

bool PacedSocket::answerUnderWay() const
{
    return m_phase == Phase::Answering && writtenBytes() > m_answerFrom;
}

qint64 PacedSocket::turnDeadlineMs()
{
    // Answers wait unsent (also one still being written): only the time to take them runs.
    if (bytesToWrite() > 0 || m_phase == Phase::Answering)
        return 0;
    // Keep-alive: from when the client took the last byte of its answers.
    if (m_phase == Phase::Idle && m_answered)
        return allSentMs() + limits().keepAliveIdleMs;
    return m_deadlineMs;
}

bool PacedSocket::turnExpiryIsFault() const
{
    return !(m_phase == Phase::Idle && m_answered);
}
