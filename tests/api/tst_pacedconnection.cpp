// A paced connection holds its client to taking the reply bytes that wait for it: one that takes
// none of them for the unread-reply time is cut, one that takes them however slowly never is.
// The kernel's buffers and timers are those of real loopback sockets; the unread-reply time is
// shortened to a second (the rates are per unread-reply time, so the kernel shows a reader's
// progress as often in it), and the listener's clock follows the real one but never jumps (a
// test thread held up by a loaded machine is never a client that stopped reading).
#include "api/cappedtcpserver.h"
#include "api/connectiongate.h"
#include "api/pacedsocket.h"
#include "api/pacedwebsocket.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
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
            return true;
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
    // Sweeps every 10 ms (the time to a request's head is over long before it could run out).
    limits.headerTimeoutMs = 40;
    gate.setLimits(limits);
    const bool webSocket = reply == Reply::WebSocket;
    CappedTcpServer listener(
        webSocket ? CappedTcpServer::Role::WebSocket : CappedTcpServer::Role::Http, &gate);
    listener.applyLimits();
    qint64 now = 0;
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
    // The time the client last took bytes is when its kernel last did (it takes some on its
    // own, as its buffer allows).
    QElapsedTimer clock;
    clock.start();
    qint64 lastReal = 0;
    qint64 lastArrived = -1;
    qint64 lastArrivedMs = 0;
    const auto pass = [&] {
        QTest::qWait(5);
        const qint64 real = clock.elapsed();
        now += qMin<qint64>(real - lastReal, 50);
        lastReal = real;
        if (client.arrived() != lastArrived) {
            lastArrived = client.arrived();
            lastArrivedMs = now;
        }
    };
    const qint64 idle = limits.unreadReplyIdleMs;
    if (bytesPerIdle == 0) {
        // Cut once the unread-reply time is over, counted from when the client's kernel last
        // took bytes; not twice that. The test sees an arrival up to a pass (50 ms at most)
        // after the listener may have. The listener looks every quarter of the time and credits
        // what was taken to the look that saw it: the cut comes up to two looks after the time
        // is over, more when the client's acknowledgement reaches the kernel late (a busy
        // machine).
        while (!cut() && now < 4 * idle)
            pass();
        QVERIFY2(now - lastArrivedMs >= idle - 100 && now - lastArrivedMs < 2 * idle,
            qPrintable(QString::number(now) + " " + QString::number(lastArrivedMs)));
        QTRY_VERIFY(side.isNull() || side->state() == QAbstractSocket::UnconnectedState);
        return;
    }
    // Steadily, from the first byte: a whole answer to its end, one under way for four
    // unread-reply times.
    while ((whole || now < 4 * idle) && client.taken() < answerBytes && !cut()) {
        pass();
        const qint64 due = qMin(answerBytes, bytesPerIdle * now / idle);
        if (due > client.taken())
            QVERIFY(client.take(due - client.taken()));
    }
    QCOMPARE(gate.refusals(ConnectionGate::Refusal::UnreadReplies), 0);
    if (whole) {
        // All of it, then the end in order (the keep-alive time ran out meanwhile).
        QCOMPARE(client.taken(), answerBytes);
        QVERIFY(QTest::qWaitFor([&] { return !client.take(1) || client.atEnd(); }));
        QVERIFY(client.atEnd());
    } else {
        QCOMPARE(side->state(), QAbstractSocket::ConnectedState);
    }
}

QTEST_MAIN(TestPacedConnection)
#include "tst_pacedconnection.moc"
