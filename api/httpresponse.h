#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The answer to one request of the plain front end, collected while the request is routed and
// sent whole afterwards by its connection. Status 200 unless set. Header values are single
// lines: carriage returns and line feeds are removed from names and values, so no text taken
// from a request can add header lines. Content-Length always states the real body size.
// Once a last part is written the response is complete and further headers and writes are
// ignored. A plain value; the thread of its connection.
class HttpResponse
{
public:
    void setStatus(int code, const QByteArray &reason);
    int status() const { return m_status; }

    // Replaces a header of the same name (letter case ignored) or appends it.
    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }

    // Appends data to the body; lastPart completes the response.
    void write(const QByteArray &data, bool lastPart = false);
    const QByteArray &body() const { return m_body; }
    bool isComplete() const { return m_complete; }
    // Whether anything was set or written.
    bool isEmpty() const { return m_headers.isEmpty() && m_body.isEmpty() && !m_complete; }

    // Status line, headers (Content-Length set to the body's size), blank line and, unless
    // withBody is false (a HEAD request), the body. closing: the connection ends after this
    // answer, so "Connection: close" is sent in place of any Connection and Keep-Alive header.
    QByteArray toBytes(bool withBody = true, bool closing = false) const;

private:
    int m_status = 200;
    QByteArray m_reason = "OK";
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    bool m_complete = false;
};
