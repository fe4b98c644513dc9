#pragma once

#include "api/httprequest.h"

#include <QByteArray>
#include <QString>

// Reads HTTP/1.x requests one after the other from the bytes of one connection. The head (request
// line and headers) is bounded, the body is framed by Content-Length only and bounded before any
// of it is read; anything it cannot read safely is refused with a status for the answer, after
// which the connection must close (the stream can no longer be framed):
// - 400: a request line that is not "METHOD target HTTP/x.y", a target that is not a path
//   (or an http URL), control characters or blanks inside it, a header line without a name,
//   a folded header line, a Content-Length that is not a number or differs between headers;
// - 411: a Transfer-Encoding (chunked bodies are not read: the sender must state the length);
// - 413: a Content-Length above the body limit (refused before the body is read);
// - 431: a head longer than the head limit;
// - 505: an HTTP version other than 1.0 and 1.1.
// Not thread-safe; the thread of its connection.
class HttpRequestReader
{
public:
    enum class Outcome {
        NeedMore, // nothing complete yet; all bytes given so far are kept
        Ready, // request() holds a whole request; its bytes left the buffer
        Refused // refusalStatus() and refusalText() say why; the connection must close
    };

    HttpRequestReader(qint64 maxHeadBytes, qint64 maxBodyBytes);

    // Takes what the next request needs from the front of buffer; bytes of a following request
    // stay in it. After Ready or Refused, call again for the next request (Refused stays).
    Outcome read(QByteArray &buffer);
    const HttpRequest &request() const { return m_request; }
    int refusalStatus() const { return m_status; }
    QByteArray refusalReason() const;
    QString refusalText() const { return m_text; }

    // The percent-decoded path of a target's path part (before "?"), as UTF-8.
    static QString decodedPath(const QByteArray &target);

private:
    Outcome refuse(int status, const QString &text);
    Outcome parseHead(const QByteArray &head);
    qsizetype headEnd(const QByteArray &buffer);

    qint64 m_maxHeadBytes;
    qint64 m_maxBodyBytes;
    bool m_inBody = false;
    bool m_refused = false;
    qint64 m_bodyLength = 0;
    qsizetype m_headStart = 0; // first byte of the request line in the buffer
    qsizetype m_lineStart = 0; // start of the first line not yet seen whole; 0: not begun
    HttpRequest m_request;
    int m_status = 0;
    QString m_text;
};
