#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// Reads one HTTP/1.1 response from a byte stream as it arrives: the status line, the header
// fields, then the body in the framing the head announces (a length, chunked transfer coding, or
// everything up to the close). Body bytes are handed to the body sink as they are decoded;
// nothing but one line of the head or of the chunk framing is held, so memory stays bounded
// whatever the peer sends. Interim 1xx responses are skipped.
class HttpReplyParser
{
public:
    enum class State { Head, Body, Done, Failed, Stopped };
    // Called once the head is complete, before any body byte; false stops the parser.
    using HeadSink = std::function<bool()>;
    // Called with each decoded piece of the body; false stops the parser.
    using BodySink = std::function<bool(const char *data, qsizetype size)>;

    static constexpr qsizetype MaxHeadBytes = 64 * 1024; // status line, fields, trailers
    static constexpr qsizetype MaxChunkLineBytes = 4 * 1024;

    // bodyless: the request was a HEAD, whose response carries no body whatever it announces.
    explicit HttpReplyParser(bool bodyless = false);

    void setHeadSink(HeadSink sink) { m_headSink = std::move(sink); }
    void setBodySink(BodySink sink) { m_bodySink = std::move(sink); }

    // Takes the next bytes of the stream. Bytes after the end of the response are ignored.
    void feed(QByteArrayView data);
    // The peer closed the connection: the end of a body framed by the close, or a cut reply.
    void closed();

    State state() const { return m_state; }
    bool isDone() const { return m_state == State::Done; }
    // Why the stream is not a well-formed response (State::Failed).
    QString error() const { return m_error; }

    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    // The last value of a header field (names compared ignoring case); empty when absent.
    QByteArray header(QByteArrayView name) const;
    // The announced body length, or -1 when the body is chunked or ends at the close.
    qint64 contentLength() const { return m_framing == Framing::Length ? m_announced : -1; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    // Consumes from data at pos; returns false when the parser stopped or failed.
    bool feedHead(QByteArrayView data, qsizetype &pos);
    bool feedBody(QByteArrayView data, qsizetype &pos);
    bool feedChunked(QByteArrayView data, qsizetype &pos);
    // Gathers bytes up to a line feed into m_line; true with the line (without CR LF) complete.
    // Fails when used (the bytes of the section taken so far, this line's included) and the new
    // bytes pass limit: a count that does not depend on where the stream was split.
    bool takeLine(
        QByteArrayView data, qsizetype &pos, qsizetype limit, qsizetype used, const char *what);
    bool headLine(const QByteArray &line);
    bool startBody();
    bool chooseFraming();
    bool chunkSizeLine(const QByteArray &line);
    bool deliver(const char *data, qsizetype size);
    bool fail(const QString &reason);
    void resetHead();

    const bool m_bodyless;
    HeadSink m_headSink;
    BodySink m_bodySink;
    State m_state = State::Head;
    QString m_error;

    QByteArray m_line;
    qsizetype m_headBytes = 0; // bytes of the head (or trailer) taken, its open line's included
    bool m_statusSeen = false;
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;

    Framing m_framing = Framing::None;
    qint64 m_announced = 0;
    qint64 m_left = 0; // Length: bytes of the body left; Chunked: bytes of the chunk left
    ChunkStep m_chunkStep = ChunkStep::Size;
};
