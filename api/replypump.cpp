#include "api/replypump.h"

#include "api/httpreply.h"
#include "api/pacedconnection.h"
#include "api/replystream.h"
#include "api/replyworker.h"

#include <QTcpSocket>

#include <atomic>

namespace {

// RFC 6455 5.2: a frame of the server (unmasked): FIN and opcode, then the payload length in 7
// bits, or 126 and 16 bits, or 127 and 64 bits (network order).
QByteArray webSocketFrame(quint8 opcode, bool fin, const QByteArray &payload)
{
    const qint64 length = payload.size();
    QByteArray frame;
    frame.reserve(10 + payload.size());
    frame.append(char((fin ? 0x80 : 0x00) | opcode));
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

// One chunk of a chunked HTTP body (RFC 9112 7.1): size in hex, CRLF, data, CRLF.
void appendChunk(QByteArray &out, const QByteArray &data)
{
    if (data.isEmpty())
        return; // an empty chunk would end the body
    out.append(QByteArray::number(data.size(), 16));
    out.append("\r\n", 2);
    out.append(data);
    out.append("\r\n", 2);
}

} // namespace

// What the pieces of one reply share: the stream and how its body is framed. The workers make
// its pieces one at a time; only `gone` is read across threads.
struct ReplyPump::State
{
    enum class Body { Undecided, Length, Chunked, UntilClose };

    std::shared_ptr<ReplyStream> stream;
    Framing framing = Framing::Http;
    QByteArray connection; // the Connection header's value in an HTTP head
    Body body = Body::Undecided;
    bool first = true;
    qint64 written = 0; // text bytes made so far
    std::atomic<bool> gone {false}; // the connection went: make nothing more
};

struct ReplyPump::Piece
{
    QByteArray wire; // the bytes to write, framed
    ReplyStream::Step step = ReplyStream::Step::More;
    bool closeAfter = false; // the body ends with the connection
};

namespace {

using Step = ReplyStream::Step;

} // namespace

ReplyPump::ReplyPump(ReplyWorker *worker, QObject *parent)
    : QObject(parent)
    , m_worker(worker)
{ }

ReplyPump::~ReplyPump()
{
    for (auto &entry : m_flows)
        entry.second.state->gone = true;
}

void ReplyPump::start(QTcpSocket *tcp, std::shared_ptr<ReplyStream> stream, Framing framing,
    Finished finished, const QByteArray &connection)
{
    auto state = std::make_shared<State>();
    state->stream = std::move(stream);
    state->framing = framing;
    state->connection = connection;
    Flow &flow = m_flows[tcp];
    flow.tcp = tcp;
    flow.state = state;
    flow.finished = std::move(finished);
    flow.context = new QObject(this);
    // The client took bytes: its next piece may be due.
    connect(tcp, &QTcpSocket::bytesWritten, flow.context, [this, tcp] { pump(tcp); });
    connect(tcp, &QTcpSocket::disconnected, flow.context, [this, tcp] { end(tcp, false); });
    connect(tcp, &QObject::destroyed, flow.context, [this, tcp] { end(tcp, false); });
    // The first piece is asked without looking at the connection: even one that went meets its
    // end only later, never inside this call.
    ask(tcp, flow);
}

void ReplyPump::ask(QTcpSocket *key, Flow &flow)
{
    if (m_making < MaxMaking && m_turns.empty()) {
        make(key, flow);
        return;
    }
    if (!flow.queued) {
        flow.queued = true;
        m_turns.push_back(key);
    }
}

void ReplyPump::nextTurns()
{
    while (m_making < MaxMaking && !m_turns.empty()) {
        QTcpSocket *key = m_turns.front();
        m_turns.pop_front();
        const auto it = m_flows.find(key);
        if (it == m_flows.end() || !it->second.queued)
            continue;
        it->second.queued = false;
        QTcpSocket *tcp = it->second.tcp;
        // Gone while it waited: nothing is made for it.
        if (!tcp || tcp->state() != QAbstractSocket::ConnectedState) {
            end(key, false);
            continue;
        }
        make(key, it->second);
    }
}

void ReplyPump::make(QTcpSocket *key, Flow &flow)
{
    flow.making = true;
    ++m_making;
    // The room left in the window, so a client that takes its reply fast gets much in one
    // round; the first piece is the least, as many clients leave once the answer begins.
    const qint64 unsent = flow.tcp ? flow.tcp->bytesToWrite() : 0;
    const qsizetype pieceBytes = std::exchange(flow.begun, true)
        ? qsizetype(qMax<qint64>(PieceBytes, m_window - unsent))
        : PieceBytes;
    m_worker->submit<Piece>(
        [state = flow.state, pieceBytes](const std::atomic<bool> &stop) {
            Piece piece;
            if (stop || state->gone) {
                piece.step = Step::Failed;
                return piece;
            }
            piece = makePiece(*state, pieceBytes);
            return piece;
        },
        [this, key, state = flow.state](Piece piece) {
            --m_making;
            delivered(key, state, std::move(piece));
            nextTurns();
        });
}

ReplyPump::Piece ReplyPump::makePiece(State &state, qsizetype pieceBytes)
{
    Piece piece;
    QByteArray text;
    text.reserve(pieceBytes + 4096);
    piece.step = state.stream->next(text, pieceBytes);
    if (piece.step == Step::Failed)
        return piece;
    state.written += text.size();
    const bool last = piece.step == Step::Done;
    const bool first = std::exchange(state.first, false);
    if (state.framing == Framing::WebSocketText) {
        piece.wire = webSocketFrame(first ? 0x1 : 0x0, last, text);
        return piece;
    }
    if (first) {
        const qint64 exact = state.stream->exactSize();
        if (last) {
            piece.wire = HttpReply::jsonAnswer(text, state.connection);
            return piece;
        }
        if (exact >= 0) {
            state.body = State::Body::Length;
            piece.wire = HttpReply::jsonHead(exact, state.connection);
        } else if (state.framing == Framing::Http) {
            state.body = State::Body::Chunked;
            piece.wire = HttpReply::jsonChunkedHead(state.connection);
        } else {
            state.body = State::Body::UntilClose;
            piece.wire = HttpReply::jsonHeadUntilClose();
        }
    }
    switch (state.body) {
    case State::Body::Chunked:
        appendChunk(piece.wire, text);
        if (last)
            piece.wire.append("0\r\n\r\n");
        break;
    case State::Body::Length:
        // A length announced is kept or the connection is cut: never a body that lies about it.
        if (last && state.written != state.stream->exactSize()) {
            piece.step = Step::Failed;
            return piece;
        }
        [[fallthrough]];
    case State::Body::UntilClose:
    case State::Body::Undecided:
        if (piece.wire.isEmpty())
            piece.wire = std::move(text);
        else
            piece.wire.append(text);
        piece.closeAfter = last && state.body == State::Body::UntilClose;
        break;
    }
    return piece;
}

void ReplyPump::pump(QTcpSocket *key)
{
    const auto it = m_flows.find(key);
    if (it == m_flows.end() || it->second.making || it->second.queued)
        return;
    QTcpSocket *tcp = it->second.tcp;
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState) {
        end(key, false);
        return;
    }
    // The rest waits until the client has taken enough.
    if (tcp->bytesToWrite() >= m_window)
        return;
    ask(key, it->second);
}

void ReplyPump::delivered(QTcpSocket *key, const std::shared_ptr<State> &state, Piece piece)
{
    const auto it = m_flows.find(key);
    // The connection went (and perhaps another took its address) meanwhile.
    if (it == m_flows.end() || it->second.state != state)
        return;
    it->second.making = false;
    QTcpSocket *tcp = it->second.tcp;
    if (!tcp || tcp->state() != QAbstractSocket::ConnectedState) {
        end(key, false);
        return;
    }
    if (piece.step == Step::Failed) {
        end(key, false);
        PacedConnection::cut(tcp);
        return;
    }
    if (!piece.wire.isEmpty())
        PacedConnection::writeShared(tcp, piece.wire);
    if (piece.step == Step::Done) {
        end(key, true);
        if (piece.closeAfter && tcp)
            tcp->disconnectFromHost();
        return;
    }
    pump(key);
}

void ReplyPump::end(QTcpSocket *key, bool written)
{
    const auto it = m_flows.find(key);
    if (it == m_flows.end())
        return;
    Flow flow = std::move(it->second);
    m_flows.erase(it);
    flow.state->gone = true;
    // Possibly inside one of its own slots: disconnected now, deleted later.
    if (flow.tcp)
        flow.tcp->disconnect(flow.context);
    flow.context->deleteLater();
    if (flow.finished)
        flow.finished(written);
}
