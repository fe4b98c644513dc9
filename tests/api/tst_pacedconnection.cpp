// A paced connection holds its client to taking the reply bytes that wait for it: one that takes
// none of them for the unread-reply time is cut at the first look past it, one that takes them
// however slowly never is. The kernel's buffers and timers are those of real loopback sockets;
// the unread-reply time is shortened to a second (the rates are per unread-reply time, so the
// kernel shows a reader's progress as often in it). The listener's clock is the test's: it stands
// still while the kernels move bytes and steps by hand once the listener knows what the kernel
// knows, so the cut is found to the step however fast or loaded the machine.
#include "api/cappedtcpserver.h"
#include "api/connectiongate.h"
#include "api/pacedsocket.h"
#include "api/pacedwebsocket.h"
#include "api/tcpwire.h"

#include <QPointer>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client read straight from its descriptor, so the kernel's window opens exactly as it reads.
class RawClient
{
public:
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // receiveBuffer 0: the kernel's own (growing as it likes).
    bool open(quint16 port, int receiveBuffer)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        if (receiveBuffer > 0
            && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer))
                != 0)
            return false;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return false;
        return ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK) == 0;
    }
    bool send(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Takes up to most bytes that have arrived; false once the connection ended (in order: atEnd).
    bool take(qint64 most)
    {
        QByteArray buffer(qsizetype(qMin<qint64>(most, 1 << 20)), Qt::Uninitialized);
        const ssize_t got = ::recv(m_fd, buffer.data(), size_t(buffer.size()), 0);
        if (got > 0) {
            m_taken += got;
            // What arrives next is acknowledged at once, not up to 40 ms later: the test waits
            // for the acknowledgement at each step of its clock.
            const int on = 1;
            return ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on)) == 0;
        }
        if (got == 0)
            m_atEnd = true;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    qint64 taken() const { return m_taken; }
    // What the client's kernel took: read, or waiting to be read.
    qint64 arrived() const
    {
        int waiting = 0;
        return m_taken + (::ioctl(m_fd, FIONREAD, &waiting) == 0 ? waiting : 0);
    }
    bool atEnd() const { return m_atEnd; }

private:
    int m_fd = -1;
    qint64 m_taken = 0;
    bool m_atEnd = false;
};

enum class Reply {
    UnderWay, // an HTTP answer still being written in pieces (more than the kernel takes)
    KeptAlive, // a whole HTTP answer that the kernel holds, the connection kept alive
    Closing, // the same, the connection ending after it
    WebSocket // WebSocket replies (more than the kernel takes)
};

} // namespace

Q_DECLARE_METATYPE(Reply)

class TestPacedConnection : public QObject
{
    Q_OBJECT
private slots:
    void clientIsCutOnlyWhenItTakesNothing_data();
    void clientIsCutOnlyWhenItTakesNothing();
};

void TestPacedConnection::clientIsCutOnlyWhenItTakesNothing_data()
{
    QTest::addColumn<Reply>("reply");
    // Per unread-reply time (0: takes nothing).
    QTest::addColumn<int>("bytesPerIdle");
    QTest::addColumn<int>("receiveBuffer"); // 0: the kernel's own

    // 300 KiB in the unread-reply time: 2 KiB/s at the default time. A client's kernel shows what
    // it read as its window opens again, every 93-128 KiB here.
    constexpr int slow = 300 * 1024;
    QTest::newRow("answer under way, takes nothing") << Reply::UnderWay << 0 << 64 * 1024;
    QTest::newRow("answer under way, slow") << Reply::UnderWay << slow << 64 * 1024;
    QTest::newRow("answer under way, slow, kernel's buffer") << Reply::UnderWay << slow << 0;
    QTest::newRow("answer under way, 32 x slow") << Reply::UnderWay << 32 * slow << 64 * 1024;
    QTest::newRow("kept alive, takes nothing") << Reply::KeptAlive << 0 << 64 * 1024;
    QTest::newRow("kept alive, slow") << Reply::KeptAlive << slow << 64 * 1024;
    QTest::newRow("closing, takes nothing") << Reply::Closing << 0 << 64 * 1024;
    QTest::newRow("closing, slow") << Reply::Closing << slow << 64 * 1024;
    QTest::newRow("WebSocket, takes nothing") << Reply::WebSocket << 0 << 64 * 1024;
    QTest::newRow("WebSocket, slow") << Reply::WebSocket << slow << 64 * 1024;
    QTest::newRow("WebSocket, 4 x slow, kernel's buffer") << Reply::WebSocket << 4 * slow << 0;
}

// A client taking a big answer at a steady few KiB/s from its first byte was reset after 35-58 s:
// its progress was seen only when the kernel woke the server's writes, once a good part of its
// megabytes of buffer were free; and on loopback its kernel opened its window only a 64 KiB
// segment at a time. A client that took nothing of an answer the kernel held whole lived twice
// the unread-reply time: the keep-alive time, then the unread-reply time again.
void TestPacedConnection::clientIsCutOnlyWhenItTakesNothing()
{
    QFETCH(Reply, reply);
    QFETCH(int, bytesPerIdle);
    QFETCH(int, receiveBuffer);
    ConnectionGate gate;
    ConnectionLimits limits;
    limits.unreadReplyIdleMs = 1000;
    limits.keepAliveIdleMs = limits.unreadReplyIdleMs;
    // Sweeps every 10 ms of real time: a look the stepped clock makes due runs soon.
    limits.headerTimeoutMs = 40;
    gate.setLimits(limits);
    const bool webSocket = reply == Reply::WebSocket;
    CappedTcpServer listener(
        webSocket ? CappedTcpServer::Role::WebSocket : CappedTcpServer::Role::Http, &gate);
    listener.applyLimits();
    qint64 now = 1000; // 0 would be no deadline
    listener.setClock([&now] { return now; });
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QPointer<PacedConnection> side;
    connect(&listener, &CappedTcpServer::handshakeReceived, this,
        [&side](QTcpSocket *socket) { side = qobject_cast<PacedWebSocket *>(socket); });

    RawClient client;
    QVERIFY(client.open(listener.serverPort(), receiveBuffer));
    QVERIFY(client.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n\r\n"));
    if (webSocket) {
        QTRY_VERIFY(side);
        qobject_cast<PacedWebSocket *>(side.data())->startFrames(1024);
    } else {
        QTRY_VERIFY(listener.hasPendingConnections());
        side = qobject_cast<PacedSocket *>(listener.nextPendingConnection());
        QVERIFY(side);
        QTRY_VERIFY(side->bytesAvailable() > 0);
        side->readAll();
    }
    const bool whole = reply == Reply::KeptAlive || reply == Reply::Closing;
    // A whole answer the kernel's buffers take at once, or more than they ever take.
    const qint64 answerBytes = whole ? 1024 * 1024 : 64 * 1024 * 1024;
    side->writeWhole(QByteArray(answerBytes, 'a'));
    if (whole) {
        qobject_cast<PacedSocket *>(side.data())->answerWritten();
        QTRY_COMPARE(side->bytesToWrite(), 0);
        if (reply == Reply::Closing)
            side->disconnectFromHost();
    }

    const auto cut = [&] { return gate.refusals(ConnectionGate::Refusal::UnreadReplies) > 0; };
    // What the listener knows is what the kernel knows, however fast the machine runs: every
    // byte the client's kernel holds is acknowledged to the listener's kernel (the end of the
    // stream, once queued, counts one more), and a look that is due ran.
    const auto settled = [&] {
        if (side.isNull() || side->state() == QAbstractSocket::UnconnectedState)
            return true;
        const qint64 deadline = side->deadlineMs();
        if (deadline > 0 && deadline <= now)
            return false;
        const qint64 acked = side->wire()->handedBytes() - side->wire()->kernelUnsent();
        return acked <= client.arrived() && client.arrived() - acked <= 1;
    };
    // The clock moves only here, by hand, a step at a time.
    constexpr qint64 step = 10;
    const auto pass = [&] {
        now += step;
        QCoreApplication::processEvents();
        return QTest::qWaitFor(settled);
    };
    const qint64 idle = limits.unreadReplyIdleMs;
    if (bytesPerIdle == 0) {
        // The clock stands still while the client's kernel takes what its buffers take.
        QVERIFY(QTest::qWaitFor(settled));
        // Cut at the first look at or after the unread-reply time past the last look that saw
        // the client take bytes (or since replies began to wait). The looks come every quarter
        // of the time from the last one, on the steps: exactly at that time, not a step later.
        const auto figures = [&] {
            return QList<qint64> {
                client.arrived(), side->wire()->handedBytes(), side->bytesToWrite()};
        };
        QList<qint64> seen = figures();
        qint64 seenMs = now;
        qint64 lastTakenMs = side->lastTakenMs();
        const qint64 start = now;
        while (!cut() && now < start + 4 * idle) {
            QVERIFY(pass());
            if (cut())
                break;
            if (figures() != seen) {
                seen = figures();
                seenMs = now;
            }
            lastTakenMs = side->lastTakenMs();
        }
        QVERIFY(cut());
        const QString times = QStringLiteral("cut at %1, last taken at %2, seen at %3")
                                  .arg(now - start)
                                  .arg(lastTakenMs - start)
                                  .arg(seenMs - start);
        // The client's taking is credited to the first look that can see it.
        QVERIFY2(lastTakenMs >= seenMs && lastTakenMs <= seenMs + idle / 4, qPrintable(times));
        QVERIFY2(now >= lastTakenMs + idle && now < lastTakenMs + idle + step, qPrintable(times));
        QTRY_VERIFY(side.isNull() || side->state() == QAbstractSocket::UnconnectedState);
        return;
    }
    // Steadily, from the first byte: a whole answer to its end, one under way for four
    // unread-reply times.
    const qint64 start = now;
    while ((whole || now < start + 4 * idle) && client.taken() < answerBytes && !cut()) {
        QVERIFY(pass());
        const qint64 due = qMin(answerBytes, bytesPerIdle * (now - start) / idle);
        if (due > client.taken())
            QVERIFY(client.take(due - client.taken()));
    }
    QCOMPARE(gate.refusals(ConnectionGate::Refusal::UnreadReplies), 0);
    if (whole) {
        // All of it, then the end in order (the keep-alive time ran out meanwhile).
        QCOMPARE(client.taken(), answerBytes);
        QVERIFY(QTest::qWaitFor([&] {
            now += step;
            return !client.take(1) || client.atEnd();
        }));
        QVERIFY(client.atEnd());
    } else {
        QCOMPARE(side->state(), QAbstractSocket::ConnectedState);
    }
}

QTEST_MAIN(TestPacedConnection)
#include "tst_pacedconnection.moc"
