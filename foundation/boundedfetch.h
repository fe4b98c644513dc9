#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QNetworkReply;

// Reads one network reply within limits: at most maxBytes of body (the announced length and
// the bytes read both count; past it the reply is aborted), a total deadline besides the
// request's silence timeout, and a bounded read buffer, so that a hostile or broken service can
// neither fill the memory nor hold a request open by trickling. The body is kept in memory or,
// when filePath is given, written to that file as it arrives (large downloads).
//
// Every online client goes through this class (HttpHelper for the blocking requests, the
// synchroniser, the version check and the algorithm download for the asynchronous ones).
//
// The object owns the reply (deleted with it) and lives on the reply's thread; finished() is
// emitted once, also when the request fails.
class BoundedFetch : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxBytes = 16 * 1024 * 1024;
        // Total time from the start to the last byte; <= 0: none.
        int deadlineMs = 60000;
        // Empty: the body stays in memory; else it is written to this file (truncated first).
        QString filePath;
    };
    // Bytes Qt may buffer ahead of this reader.
    static constexpr qint64 ReadBufferBytes = 256 * 1024;

    BoundedFetch(QNetworkReply *reply, const Limits &limits, QObject *parent = nullptr);
    ~BoundedFetch() override;

    bool isFinished() const { return m_finished; }
    // Finished with a complete body within the limits and a success status.
    bool succeeded() const { return m_finished && m_error.isEmpty(); }
    // The reason of a failure (the address's query left out); empty on success.
    QString error() const { return m_error; }
    // The body read into memory (empty when it went to a file or the request failed).
    QByteArray body() const { return succeeded() ? m_body : QByteArray(); }
    qint64 receivedBytes() const { return m_received; }
    // The HTTP status (0 without a reply head), and whether the failure was one of the
    // transport (no connection, a cut, a time-out, a 5xx), as opposed to an answer.
    int httpStatus() const;
    bool isTransportFailure() const;
    bool timedOut() const { return m_timedOut; }
    bool tooLarge() const { return m_tooLarge; }

    // Gives up at once (finished() is emitted with the reason).
    void cancel(const QString &reason);

signals:
    void finished();
    void progress(qint64 received, qint64 total);

private:
    void readAvailable();
    void checkAnnounced();
    void onReplyFinished();
    void fail(const QString &reason);
    void finish();

    QNetworkReply *m_reply;
    const Limits m_limits;
    QByteArray m_body;
    std::unique_ptr<QFile> m_file;
    QTimer m_deadline;
    QString m_error;
    qint64 m_received = 0;
    bool m_finished = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_aborting = false;
};
