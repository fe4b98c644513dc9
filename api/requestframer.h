#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Follows the requests of one HTTP connection in its raw bytes, as they arrive and before Qt's
// HTTP server reads them, so that a request whose head could not reach the server whole, or
// whose framing two readers could take differently, is refused before it runs. Qt 6.4's server
// silently drops every header of a request with 101 or more header lines, or whose head passes
// about 128 KiB, or with one header name that is not a token: such a request would look like
// one without Host and Origin. It takes the first Content-Length as a plain number, reads no
// trailers and takes the two bytes after chunk data without looking. So only the forms it reads
// the same way pass: each request's head is checked whole (checkHead); the body is followed by
// its Content-Length or its chunks, each chunk's end exactly CRLF, and the last chunk followed by
// CRLF alone; requests pipelined behind are checked too. A chunk-size line is read as Qt reads
// it: it ends at the first CRLF after its first byte, its extensions (after ";") are ignored
// whatever they hold, and the size may have white space around it, a sign and "0x"; a size Qt
// cannot read (it takes it as the last chunk), a negative one and a line that begins with CRLF
// (read otherwise when the chunk's data ends where a read ends) are refused.
//
// Not thread-safe; the thread of its connection.
class RequestFramer
{
public:
    // Header lines of one request at most (Qt keeps 100).
    static constexpr int MaxHeaderLines = 64;

    // How a request wants its answer: the version it speaks (an HTTP/1.0 client may not know
    // chunks), whether it asks for the head alone (HEAD), and whether the connection stays open
    // after the answer (RFC 9112 9.3: in HTTP/1.1 unless it sends "Connection: close", in
    // HTTP/1.0 only when it sends "Connection: keep-alive").
    struct Manner
    {
        bool http10 = false;
        bool headOnly = false;
        bool persistent = true;
    };
    // What a whole head says about the request, or why it is refused.
    struct Head
    {
        enum class Body { None, Length, Chunked };
        int status = 0; // 0: fine; else 400 or 431
        QString error; // why, when refused
        Body body = Body::None;
        qint64 length = 0; // Body::Length
        Manner manner;
    };

    // Checks one whole head (request line and header lines; the blank line may follow). Refused
    // with 400: a request line other than "METHOD SP target SP HTTP/1.0 or HTTP/1.1" (the
    // target is any bytes but a blank, raw UTF-8 and control characters included, as Qt reads
    // it), a header name that is not a token or is followed by blanks, a folded header line, a
    // control character (or a carriage return other than before the line feed) in a header line,
    // more than one Host, no Host or an empty one in an HTTP/1.1 request, Content-Length
    // together with Transfer-Encoding, a Content-Length that is not plain digits (a list
    // included) or differs between its headers, more than one Transfer-Encoding header or one
    // whose last coding is not chunked. Refused with 431: more than MaxHeaderLines header lines.
    static Head checkHead(QByteArrayView head);

    explicit RequestFramer(qsizetype maxHeadBytes);

    // Takes the next bytes of the stream. False when a request is refused: refusalStatus() and
    // refusalText() say why, and the connection must close (it stays refused). With taken, it
    // stops right after a head completes or a request ends and says how many bytes it took, so
    // the caller learns where each request ends in the stream.
    bool feed(QByteArrayView bytes, qsizetype *taken = nullptr);
    // Bytes that are body (or chunk data) for certain, which the caller may pass to skip
    // instead of feed, unread.
    qint64 blindBytes() const;
    void skip(qint64 bytes);
    bool refused() const { return m_status != 0; }
    int refusalStatus() const { return m_status; }
    QString refusalText() const { return m_text; }
    // Heads read whole so far, and whether a head is begun and not yet complete.
    qint64 headsCompleted() const { return m_heads; }
    // The manner of the request whose head completed last.
    const Manner &lastManner() const { return m_lastManner; }
    // Requests read to their end (the head without a body, the body's last byte, the CRLF after
    // the last chunk): where Qt's server is done reading one request.
    qint64 requestsEnded() const { return m_ended; }
    bool inHead() const { return m_state == State::Head && !m_head.isEmpty(); }
    // Chunks begun so far, counted per ServerPieceBytes begun: Qt's server keeps each chunk (at
    // most ServerPieceBytes of it at a time) as a buffer of its own, which costs memory beyond
    // the bytes; a body of one-byte chunks costs several times its size. (A chunk, or a body by
    // its length, that arrives in several reads makes a buffer per read: each read costs the
    // client a packet of its own, so those are not counted.)
    qint64 bodyPieces() const { return m_pieces; }
    static constexpr qint64 ServerPieceBytes = 128 * 1024;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, LastChunkEnd };

    bool refuse(int status, const QString &text);
    bool headLine();
    bool isChunkSizeLineEnd() const;
    bool chunkSizeLine();
    void takeBody(qint64 bytes);

    qsizetype m_maxHeadBytes;
    State m_state = State::Head;
    QByteArray m_head; // the head (or chunk-size line) read so far
    qsizetype m_lineStart = 0; // start of the current line in m_head
    int m_lines = 0; // header lines of the current head
    qint64 m_remaining = 0; // body or chunk bytes still to skip
    int m_lineEndSeen = 0; // bytes of the CRLF after a chunk seen so far
    qint64 m_heads = 0;
    Manner m_lastManner;
    qint64 m_ended = 0;
    qint64 m_pieces = 0;
    int m_status = 0;
    QString m_text;
};
