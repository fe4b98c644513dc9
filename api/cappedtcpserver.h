#pragma once

#include <QTcpServer>

// The listening socket of the HTTP server. Qt's HTTP server reads every request whole into
// memory before any handler sees it; this server stops a client before that: when more than
// maxPendingBytes arrive on one connection while no answer is written (one request, or several
// sent ahead), the client gets a 413 answer with a JSON error and the connection is closed.
// GUI thread (the thread of the HTTP server).
class CappedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit CappedTcpServer(QObject *parent = nullptr);

    void setMaxPendingBytes(qint64 bytes) { m_maxPendingBytes = bytes; }
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    qint64 m_maxPendingBytes = 0; // 0: no limit
};
