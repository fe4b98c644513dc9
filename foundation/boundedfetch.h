#pragma once

#include "foundation/httpreplyparser.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QTcpSocket;

// Fetches one HTTP(S) address within limits: at most maxBytes of body (the announced length and
// the bytes read both count; past it the request is abandoned), a total deadline besides the
// silence timeout, and a bounded read buffer, so that a hostile or broken service can neither
// fill the memory nor hold a request open by trickling. The body is kept in memory or, when
// filePath is given, written to that file as it arrives (large downloads).
//
// The connection is read on this object's own thread, through a socket whose buffer holds at
// most ReadBufferBytes: while the thread is busy nothing more is taken from the network, so the
// memory a reply takes is bounded by the limit whatever the machine's load (a network thread
// reading ahead on its own could take in many times the limit before the check ran). One
// request per connection ("Connection: close"); redirects are followed up to MaxRedirects
// times, never from HTTPS to plain HTTP, and a request with a body never to another host
// (scheme, host or port); TLS errors are never ignored. A success status counts only once the
// whole request (head and body) was handed to the network: a service that answers and closes
// before reading the body has not received it.
//
// Every online client goes through this class (HttpHelper for the blocking requests, the
// synchroniser, the version check and the algorithm download for the asynchronous ones).
//
// Lives on the thread that creates it; finished() is emitted once, also when the request fails.
class BoundedFetch : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QUrl url;
        QByteArray method = "GET";
        QByteArray contentType; // sent with a body or a POST
        QByteArray body;
        // Milliseconds without any byte sent or received after which the request fails;
        // <= 0: none.
        int silenceMs = 30000;
    };
    struct Limits
    {
        qint64 maxBytes = 16 * 1024 * 1024;
        // Total time from the start to the last byte; <= 0: none.
        int deadlineMs = 60000;
        // Empty: the body stays in memory; else it is written to this file (truncated first).
        QString filePath;
    };
    // Bytes the socket may take in ahead of this reader.
    static constexpr qint64 ReadBufferBytes = 256 * 1024;
    static constexpr int MaxRedirects = 5;

    BoundedFetch(const Request &request, const Limits &limits, QObject *parent = nullptr);
    ~BoundedFetch() override;

    bool isFinished() const { return m_finished; }
    // Finished with a complete body within the limits and a success status.
    bool succeeded() const { return m_finished && m_error.isEmpty(); }
    // The reason of a failure (never the address's query); empty on success.
    QString error() const { return m_error; }
    // The body read into memory (empty when it went to a file or the request failed).
    QByteArray body() const { return succeeded() ? m_body : QByteArray(); }
    // Whether the failure was one of the transport (no connection, a cut, a time-out, a 5xx, a
    // success answered before the whole request was sent), as opposed to an answer.
    bool isTransportFailure() const;
    bool timedOut() const { return m_timedOut; }

    // Gives up at once (finished() is emitted with the reason).
    void cancel(const QString &reason);

signals:
    void finished();
    void progress(qint64 received, qint64 total);
    // The certificate problems of an HTTPS peer; the request fails on them.
    void sslErrors(const QList<QSslError> &errors);

private:
    void connectTo(const QUrl &url);
    void sendRequest();
    void readAvailable();
    void onClosed();
    bool onHead();
    bool onBody(const char *data, qsizetype size);
    void onComplete();
    bool redirect();
    void fail(const QString &reason, bool transport);
    void finish();
    void closeSocket();
    QString shownUrl() const;

    Request m_request;
    const Limits m_limits;
    QUrl m_url; // the address of the current hop
    int m_redirects = 0;
    std::unique_ptr<QTcpSocket> m_socket;
    std::unique_ptr<HttpReplyParser> m_parser;
    QByteArray m_body;
    std::unique_ptr<QFile> m_file;
    QTimer m_silence;
    QTimer m_deadline;
    QString m_error;
    qint64 m_received = 0;
    qint64 m_requestBytes = 0; // head and body of the current hop's request
    qint64 m_written = 0; // of them, handed to the network
    bool m_finished = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_transportFailure = false;
};
