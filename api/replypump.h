#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class QTcpSocket;
class ReplyStream;
class ReplyWorker;

// Writes big replies (ReplyStream) to their connections a piece at a time, at the pace each
// client takes them: the next piece is made on the reply workers only once the connection's
// unsent bytes fall under the window, and it fills the room left in the window (the first piece,
// and any piece, at least PieceBytes), so what one connection holds is at most the window plus
// PieceBytes, whatever the reply's size. Each connection has at most one piece being made, and at
// most MaxMaking pieces are being made at once for all connections together; connections waiting
// for their turn are served in order, so a small reply is not held up behind a big one, and a
// connection that went meanwhile gets nothing made when its turn comes. A connection that goes
// stops its reply at once: nothing more is made for it, and its stream (its open files) goes with
// the piece being made, if any.
//
// Framing, done with each piece on the worker:
// - Http: a reply made in one piece is a plain answer with its Content-Length; a longer one
//   announces its exact length when every value knew it before (Base64 of files), else it is
//   chunked (HttpNoChunks: ended by closing the connection instead, for clients that may not
//   know chunks).
// - WebSocketText: one text message, its first piece a text frame, the others continuation
//   frames, the last with FIN; written straight to the TCP connection beneath the QWebSocket
//   (never a QString). Qt writes its own control frames (pongs, close) only between whole writes,
//   so only between frames; the caller writes no other message on the connection meanwhile.
//
// GUI thread (the thread of the connections). finished never runs inside start().
class ReplyPump : public QObject
{
    Q_OBJECT
public:
    enum class Framing { Http, HttpNoChunks, WebSocketText };
    // Least bytes asked of the stream for one piece (more when the window has more room).
    static constexpr qsizetype PieceBytes = 256 * 1024;
    // Pieces being made (or waiting for a worker) at once, for all connections.
    static constexpr int MaxMaking = 4;
    // written: true once the last byte is in the connection's buffer; false when the connection
    // went first or the reply could not be made (the connection is then aborted).
    using Finished = std::function<void(bool written)>;

    // worker: outlives this pump.
    explicit ReplyPump(ReplyWorker *worker, QObject *parent = nullptr);
    ~ReplyPump() override;

    // Unsent bytes of a connection under which its next piece is made.
    void setWindow(qint64 bytes) { m_window = bytes; }
    // Starts writing stream to tcp (connected). One reply per connection at a time. connection:
    // the value of the Connection header of an HTTP answer (HttpReply::connectionValue), none
    // when empty; an answer ended by closing always says "close".
    void start(QTcpSocket *tcp, std::shared_ptr<ReplyStream> stream, Framing framing,
        Finished finished, const QByteArray &connection = {});
    // Stops the reply leaving tcp, if any: nothing more of it is written (its connection is being
    // closed, and a WebSocket's close frame must be the last frame it gets). Its finished runs
    // now, with false.
    void stop(QTcpSocket *tcp) { end(tcp, false); }
    // Replies still leaving.
    int active() const { return int(m_flows.size()); }

private:
    struct State;
    struct Flow
    {
        QPointer<QTcpSocket> tcp;
        std::shared_ptr<State> state;
        Finished finished;
        QObject *context = nullptr; // receives the connection's signals for this flow (a child)
        bool making = false; // a piece is being made on the workers
        bool queued = false; // waits in m_turns for a piece to be made
        bool begun = false; // its first piece was asked
    };
    struct Piece;

    // Makes the flow's next piece now, or queues it for its turn.
    void ask(QTcpSocket *key, Flow &flow);
    void make(QTcpSocket *key, Flow &flow);
    void nextTurns();
    // The next piece of state's reply, about pieceBytes long, framed (on a worker).
    static Piece makePiece(State &state, qsizetype pieceBytes);
    void pump(QTcpSocket *tcp);
    void delivered(QTcpSocket *tcp, const std::shared_ptr<State> &state, Piece piece);
    void end(QTcpSocket *tcp, bool written);

    ReplyWorker *m_worker;
    qint64 m_window = 1024 * 1024;
    std::unordered_map<QTcpSocket *, Flow> m_flows;
    std::deque<QTcpSocket *> m_turns; // flows waiting for a piece, in order (gone ones skipped)
    int m_making = 0;
};
