#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <deque>

class QSocketNotifier;

// One accepted TCP connection, read and written straight through its descriptor (non-blocking),
// for the paced stand-in that owns it (pacedconnection.h).
//
// QTcpSocket takes the end of the client's bytes for the end of the connection: it closes the
// descriptor at once, and the answers it had not yet written are lost. Here the two directions
// stay apart: the end of the client's bytes is reported (inputFinished) while answers go on;
// this side ends in order behind everything written (shutdownOutput, then close), or with a
// reset when asked (reset) or when the wire is destroyed still open.
//
// Reading: readyRead is emitted while reading is on and bytes (or their end) wait in the kernel;
// the owner takes them with read() or turns reading off (the notification would come again and
// again). Writing: arrays are queued as they are (sharing their bytes) and written when the
// kernel has room, never inside write(); bytesWritten reports them. A failed read or write (the
// client reset the connection) ends it: disconnected. The end of the input and a failure found
// inside read() are reported from the event loop, never inside the call.
//
// Thread of its creator (the GUI thread).
class TcpWire : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of descriptor, a connected TCP socket.
    explicit TcpWire(qintptr descriptor, QObject *parent = nullptr);
    // Still open: resets the connection (an answer cut off must never look complete).
    ~TcpWire() override;

    bool isOpen() const { return m_descriptor >= 0; }
    qintptr descriptor() const { return m_descriptor; }
    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }
    QHostAddress localAddress() const { return m_local; }
    quint16 localPort() const { return m_localPort; }

    // Takes up to maxBytes that the kernel holds now; empty when none wait, the input ended or
    // the connection is gone.
    QByteArray read(qint64 maxBytes);
    void setReading(bool on);
    // The client shut its sending side: nothing more will come.
    bool atInputEnd() const { return m_inputEnded; }

    // Queues bytes for the client (nothing once the output is shut or the wire closed).
    void write(const QByteArray &bytes);
    // Queued bytes not yet taken by the kernel.
    qint64 bytesToWrite() const { return m_queued; }
    // Ends this side in order once every queued byte is in the kernel: the client gets them all,
    // then the end of the stream.
    void shutdownOutput();
    bool outputShut() const { return m_outputShut; }
    // Bytes the kernel still holds for the client: not yet sent, or sent and not yet
    // acknowledged (0 when closed, or reset by the client).
    qint64 kernelUnsent() const;
    // Bytes the kernel took from the queue since the connection began: what the client took is
    // these less kernelUnsent().
    qint64 handedBytes() const { return m_handed; }

    // Closes the descriptor; what the kernel holds still leaves, followed by the end of the
    // stream. Emits disconnected.
    void close();
    // Ends the connection at once with a reset: what waits in the kernel both ways is dropped (a
    // client that reads nothing learns of the end when it next sends). Emits disconnected.
    void reset();

signals:
    void readyRead();
    void bytesWritten(qint64 bytes);
    void inputFinished();
    void disconnected();

private:
    void onReadable();
    void onWritable();
    void writeQueued();
    // The connection failed (reset by the client, a write refused): closed, reported.
    void fail(bool reportLater);
    void release(bool withReset);

    int m_descriptor = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QHostAddress m_peer;
    QHostAddress m_local;
    quint16 m_peerPort = 0;
    quint16 m_localPort = 0;
    bool m_inputEnded = false;
    std::deque<QByteArray> m_queue;
    qsizetype m_frontWritten = 0; // bytes of the queue's first array already written
    qint64 m_queued = 0;
    qint64 m_handed = 0; // bytes the kernel took from the queue, since the connection began
    bool m_shutdownAsked = false;
    bool m_outputShut = false;
};
