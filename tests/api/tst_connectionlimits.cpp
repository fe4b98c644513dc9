// The API server under careless and hostile clients: every limit of ConnectionLimits at its
// edge, through real sockets on 127.0.0.1. Each limit closes the one offender; the others go on.
#include "apitestclient.h"
#include "onecommandserver.h"
#include "rawwebsocket.h"
#include "smallreceivebuffer.h"

#include "api/cappedtcpserver.h"
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "api/websocketframehead.h"
#include "foundation/openfilelimit.h"
#include "tests/support/eventwait.h"
#include "tests/support/tcpbuffers.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

using namespace ApiTestClient;

namespace {

// Writes its arguments back ("p" pads a reply to any size; "n" adds that many bytes).
class EchoArgs : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    int calls = 0;
    bool processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args) override
    {
        ++calls;
        for (auto it = args.cbegin(); it != args.cend(); ++it)
            result.insert(it.key(), it.value());
        if (args.contains("n"))
            result.insert("big", QString(args.value("n").toInt(), QChar('b')));
        return true;
    }
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override
    {
        result.insert("bodySize", body.size());
        return processCommand(referrer, result, args);
    }
};

using TestServer = OneCommandServer<EchoArgs>;

QJsonObject json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A TCP connection from the given local address (127.0.0.1 and 127.0.0.2 are two peers).
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(from))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// True once the server has closed the connection (within 5 s).
bool closedByServer(QTcpSocket *socket, int timeoutMs = 5000)
{
    return QTest::qWaitFor(
        [&] {
            socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

// Sends one request on an open connection and returns the JSON of its answer (read by
// Content-Length); empty when none came.
QJsonObject ask(QTcpSocket *socket, const QByteArray &target)
{
    socket->write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray data;
    qsizetype bodyStart = -1;
    qint64 length = -1;
    const bool complete = QTest::qWaitFor(
        [&] {
            data += socket->readAll();
            if (bodyStart < 0) {
                const qsizetype end = data.indexOf("\r\n\r\n");
                if (end < 0)
                    return false;
                bodyStart = end + 4;
                const qsizetype at = data.indexOf("Content-Length: ");
                length = data.mid(at + 16, data.indexOf("\r\n", at) - at - 16).toLongLong();
            }
            return data.size() - bodyStart >= length;
        },
        5000);
    return complete ? json(data.mid(bodyStart, length)) : QJsonObject();
}

// Takes the whole server frames (unmasked) off the front of bytes and returns how many of them
// have the given opcode; a frame not yet whole stays.
int takeFrames(QByteArray &bytes, quint8 opcode)
{
    int count = 0;
    qsizetype at = 0;
    while (at + 2 <= bytes.size()) {
        qint64 length = quint8(bytes[at + 1]) & 0x7f;
        qsizetype head = 2;
        if (length == 126 && at + 4 <= bytes.size()) {
            length = quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3]);
            head = 4;
        } else if (length == 127 && at + 10 <= bytes.size()) {
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = length << 8 | quint8(bytes[at + i]);
            head = 10;
        } else if (length >= 126) {
            break;
        }
        if (at + head + length > bytes.size())
            break;
        count += (quint8(bytes[at]) & 0x0f) == opcode;
        at += head + length;
    }
    bytes.remove(0, at);
    return count;
}

// A pipelined GET of the echo command.
QByteArray getRequest(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

} // namespace

class TestConnectionLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectionsPerPeerAndPort_data();
    void connectionsPerPeerAndPort();
    void unfinishedRequestsAreClosedInTime_data();
    void unfinishedRequestsAreClosedInTime();
    void clientsThatBehaveAreNotCutOff();
    void heldBytesOfAllClientsAreBounded();
    void partialWebSocketMessagesCountAsHeld();
    void burstWaitsForLaterTicksAndHttpGoesOn();
    void twoHundredClientsAtOnceAreAllAnswered();
    void webSocketMessageInSmallPiecesCountsOnce();
    void loopbackIsServedWhileOtherAddressesFillThePort();
    void unreadRepliesOfEveryKindPauseTheClient_data();
    void unreadRepliesOfEveryKindPauseTheClient();
    void clientTakingNothingIsCutWhenIdle_data();
    void clientTakingNothingIsCutWhenIdle();
    void slowReaderOfABigReplyIsServedWhole_data();
    void slowReaderOfABigReplyIsServedWhole();
    void unfinishedMessagesCountAsStored_data();
    void unfinishedMessagesCountAsStored();
    void waitingMessagesCountWithTheirEntries();
    void floodIsReadAWindowAtATime();
    void commandsWhileAPausedReadTakesLongerThanQtsFrameWait();
    void keepAliveRunsFromTheLastByteTaken();
    void framesSplitAtEveryByteReachQtWhole_data();
    void framesSplitAtEveryByteReachQtWhole();

private:
    std::unique_ptr<TestServer> m_server;
    quint16 httpPort() const { return quint16(m_server->portHTTP()); }
    quint16 webSocketPort() const { return quint16(m_server->portWebSocket()); }
};

void TestConnectionLimits::initTestCase()
{
    // Clients and server share this process: over a thousand connections take two descriptors
    // each.
    OpenFileLimit::raiseToHardLimit();
}

void TestConnectionLimits::init()
{
    m_server = std::make_unique<TestServer>();
    m_server->start();
    QVERIFY(m_server->isListeningHttp());
    QVERIFY(m_server->isListeningWebSocket());
}

void TestConnectionLimits::cleanup()
{
    m_server.reset();
}

void TestConnectionLimits::connectionsPerPeerAndPort_data()
{
    QTest::addColumn<bool>("onWebSocketPort");
    QTest::addColumn<int>("perPeer");
    QTest::addColumn<int>("perPort");
    QTest::addColumn<bool>("otherPeerServed");
    QTest::newRow("HTTP, per peer") << false << 3 << 100 << true;
    QTest::newRow("HTTP, per port") << false << 100 << 3 << false;
    QTest::newRow("WebSocket, per peer") << true << 3 << 100 << true;
    QTest::newRow("WebSocket, per port") << true << 100 << 3 << false;
}

// Nothing bounded the number of connections: 1,060 idle ones took every descriptor.
void TestConnectionLimits::connectionsPerPeerAndPort()
{
    QFETCH(bool, onWebSocketPort);
    QFETCH(int, perPeer);
    QFETCH(int, perPort);
    QFETCH(bool, otherPeerServed);
    ConnectionLimits limits;
    limits.maxConnectionsPerPeer = perPeer;
    limits.maxConnectionsPerPort = perPort;
    m_server->setLimits(limits);
    const quint16 port = onWebSocketPort ? webSocketPort() : httpPort();
    const QHostAddress first(QStringLiteral("127.0.0.1"));
    const QHostAddress second(QStringLiteral("127.0.0.2"));

    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(connectFrom(first, port));
        QVERIFY(open.back());
    }
    QTRY_COMPARE(
        onWebSocketPort ? m_server->openWebSocketConnections() : m_server->openHttpConnections(),
        3);
    auto refused = connectFrom(first, port);
    QVERIFY(refused);
    QVERIFY(closedByServer(refused.get()));
    auto other = connectFrom(second, port);
    QVERIFY(other);
    if (otherPeerServed)
        QVERIFY(!closedByServer(other.get(), 300));
    else
        QVERIFY(closedByServer(other.get()));
    const auto reason
        = perPeer == 3 ? ConnectionGate::Refusal::PeerFull : ConnectionGate::Refusal::PortFull;
    QVERIFY(m_server->gate().refusals(reason) >= 1);

    // The connections already open are served.
    if (onWebSocketPort) {
        open.front()->write(RawWebSocket::handshake("127.0.0.1"));
        QVERIFY(QTest::qWaitFor([&] { return open.front()->peek(12) == "HTTP/1.1 101"; }, 5000));
    } else {
        QCOMPARE(ask(open.front().get(), "/echoargs?a=1").value("a").toString(), "1");
    }
    // A closed one makes room again.
    const auto openNow = [&] {
        return onWebSocketPort ? m_server->openWebSocketConnections()
                               : m_server->openHttpConnections();
    };
    const int before = openNow();
    open.back()->abort();
    open.pop_back();
    QTRY_COMPARE(openNow(), before - 1);
    auto again = connectFrom(first, port);
    QVERIFY(again);
    QVERIFY(!closedByServer(again.get(), 300));
}

void TestConnectionLimits::unfinishedRequestsAreClosedInTime_data()
{
    QTest::addColumn<bool>("onWebSocketPort");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("answeredFirst");
    QTest::newRow("HTTP, nothing sent") << false << QByteArray() << false;
    QTest::newRow("HTTP, headers half sent")
        << false << QByteArray("GET /echoargs HTTP/1.1\r\nHost: 127.") << false;
    QTest::newRow("HTTP, body never finished")
        << false
        << QByteArray("POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"
                      "0123456789")
        << false;
    QTest::newRow("HTTP, idle after an answer")
        << false << QByteArray("GET /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << true;
    QTest::newRow("WebSocket, no handshake") << true << QByteArray() << false;
    QTest::newRow("WebSocket, handshake half sent")
        << true << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: webso") << false;
}

// Slowloris: a connection that never finished its request, or sat idle, was kept for ever.
void TestConnectionLimits::unfinishedRequestsAreClosedInTime()
{
    QFETCH(bool, onWebSocketPort);
    QFETCH(QByteArray, sent);
    QFETCH(bool, answeredFirst);
    ConnectionLimits limits;
    limits.headerTimeoutMs = 200;
    limits.bodyTimeoutMs = 200;
    limits.keepAliveIdleMs = 200;
    m_server->setLimits(limits);
    auto socket
        = connectFrom(QHostAddress::LocalHost, onWebSocketPort ? webSocketPort() : httpPort());
    QVERIFY(socket);
    socket->write(sent);
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    received += socket->readAll();
    QCOMPARE(received.startsWith("HTTP/1.1 200 OK"), answeredFirst);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::Timeout), answeredFirst ? 0 : 1);
    QTRY_COMPARE(m_server->openHttpConnections() + m_server->openWebSocketConnections(), 0);
}

void TestConnectionLimits::clientsThatBehaveAreNotCutOff()
{
    // The limits leave ten times the client's pace as margin (a loaded machine stretches its
    // 100 ms waits), and the client asks for longer than the limits last.
    ConnectionLimits limits;
    limits.headerTimeoutMs = 1000;
    limits.bodyTimeoutMs = 1000;
    limits.keepAliveIdleMs = 1000;
    m_server->setLimits(limits);
    // An HTTP client asking every 100 ms, and an open WebSocket client that sends nothing.
    auto http = connectFrom(QHostAddress::LocalHost, httpPort());
    QVERIFY(http);
    auto webSocket = connectedWebSocket(webSocketPort());
    QVERIFY(webSocket);
    for (int i = 0; i < 15; ++i) {
        QCOMPARE(ask(http.get(), "/echoargs?i=" + QByteArray::number(i)).value("i").toString(),
            QString::number(i));
        QTest::qWait(100);
    }
    QCOMPARE(webSocket->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::Timeout), 0);
}

// Each request was capped, the total was not: 16 half-sent bodies of 60 MB took 2 GB.
void TestConnectionLimits::heldBytesOfAllClientsAreBounded()
{
    // HTTP bytes count as the copies the server keeps of them.
    ConnectionLimits limits;
    limits.maxHeldBytes = CappedTcpServer::HttpCopiesHeld * 256 * 1024;
    m_server->setLimits(limits);
    const QByteArray head = "POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
    auto first = connectFrom(QHostAddress::LocalHost, httpPort());
    QVERIFY(first);
    first->write(head + "225280\r\n\r\n" + QByteArray(200 * 1024, 'a'));
    QTRY_VERIFY(m_server->gate().heldBytes() >= 200 * 1024);

    // The second client's bytes would pass the maximum: it is the one closed.
    auto second = connectFrom(QHostAddress::LocalHost, httpPort());
    QVERIFY(second);
    second->write(head + "204800\r\n\r\n" + QByteArray(100 * 1024, 'b'));
    QByteArray refusal;
    QVERIFY(QTest::qWaitFor(
        [&] {
            refusal += second->readAll();
            return second->state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    refusal += second->readAll();
    if (!refusal.isEmpty())
        QVERIFY(refusal.startsWith("HTTP/1.1 503"));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::HeldBytes), 1);

    // The first finishes its body and is answered; nothing stays held.
    first->write(QByteArray(20 * 1024, 'a'));
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += first->readAll();
            return answer.contains("\"bodySize\":225280");
        },
        5000));
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
    QCOMPARE(m_server->command->calls, 1);
}

void TestConnectionLimits::partialWebSocketMessagesCountAsHeld()
{
    ConnectionLimits limits;
    limits.maxHeldBytes = 256 * 1024;
    m_server->setLimits(limits);
    auto partial = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(partial);
    // One frame announcing 1 MiB (under the message limit) of which 300 KiB arrive.
    partial->write(RawWebSocket::frame(QByteArray(300 * 1024, 'x'), 0x1, 1024 * 1024));
    QVERIFY(closedByServer(partial.get()));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::HeldBytes), 1);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);

    // Whole messages release what they held: many of them never reach the maximum.
    auto socket = connectedWebSocket(webSocketPort());
    QVERIFY(socket);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    for (int i = 0; i < 20; ++i) {
        socket->sendTextMessage("echoargs?p=" + QString(32 * 1024, 'p'));
        QTRY_COMPARE(texts.size(), i + 1);
    }
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::HeldBytes), 1);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
}

// A burst of 20,000 requests held the GUI thread for the whole drain: one HTTP /version took
// 12.5 s, because each tick handled every waiting message.
void TestConnectionLimits::burstWaitsForLaterTicksAndHttpGoesOn()
{
    // Twenty ticks' worth of messages (a twentieth of the default per tick).
    ConnectionLimits limits;
    limits.maxMessagesPerTick = 50;
    m_server->setLimits(limits);
    const int burst = 20 * limits.maxMessagesPerTick;
    auto socket = connectedWebSocket(webSocketPort());
    QVERIFY(socket);
    int received = 0;
    bool inOrder = true;
    connect(socket.get(), &QWebSocket::textMessageReceived, this, [&](const QString &text) {
        if (json(text.toUtf8()).value("i").toString() != QString::number(received))
            inOrder = false;
        ++received;
    });
    for (int i = 0; i < burst; ++i)
        socket->sendTextMessage(QStringLiteral("echoargs?i=%1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->queuedMessageCount() > burst / 2, 30'000);

    // HTTP is answered while most of the burst still waits for later ticks.
    const RawReply reply = rawRequest(httpPort(), "GET", "/echoargs?http=1");
    QCOMPARE(json(reply.body).value("http").toString(), "1");
    QVERIFY2(m_server->queuedMessageCount() > 0, "the whole burst was handled before HTTP");
    QTRY_COMPARE_WITH_TIMEOUT(received, burst, 90'000);
    QVERIFY(inOrder);
    QVERIFY(m_server->mostMessagesInOneTick() <= m_server->limits().maxMessagesPerTick);
    QVERIFY(m_server->mostMessagesInOneTick() > 0);
}

// With 200 handshakes in flight, a tenth of the connections were closed unanswered (pending
// connections over Qt's default of 30); the HTTP port's listen backlog of 50 overflowed.
void TestConnectionLimits::twoHundredClientsAtOnceAreAllAnswered()
{
    constexpr int atOnce = 200;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        int answered = 0;
        for (int i = 0; i < atOnce; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *raw = socket.get();
            connect(raw, &QWebSocket::connected, this, [raw] { raw->sendTextMessage("echoargs"); });
            connect(raw, &QWebSocket::textMessageReceived, this, [&answered] { ++answered; });
            raw->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(webSocketPort())));
            sockets.push_back(std::move(socket));
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, atOnce, 30'000);
        sockets.clear();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openWebSocketConnections(), 0, 10'000);

        std::vector<std::unique_ptr<QTcpSocket>> http;
        for (int i = 0; i < atOnce; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, httpPort());
            socket->write("GET /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            http.push_back(std::move(socket));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (auto &socket : http)
                    if (!socket->peek(64).startsWith("HTTP/1.1 200 OK"))
                        return false;
                return true;
            },
            30'000));
        http.clear();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openHttpConnections(), 0, 10'000);
    }
    for (int reason = 0; reason < int(ConnectionGate::Refusal::Count); ++reason)
        QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal(reason)), 0);
}

// After the hand-over each readyRead added the whole unread buffer to the held count, and Qt's
// WebSocket leaves an incomplete frame there: a 3.5 MB message sent in 4 KiB pieces was counted
// as hundreds of megabytes, its client reset, and a 60 MB POST answered on its own got 503.
void TestConnectionLimits::webSocketMessageInSmallPiecesCountsOnce()
{
    // The same at a tenth of the size, under a maximum of 16 MiB: the POST holds 12 MB of it,
    // and the message's 86 pieces counted again at each arrival would add 15 MB more.
    ConnectionLimits limits;
    limits.maxHeldBytes = 16 * 1024 * 1024;
    m_server->setLimits(limits);
    constexpr qint64 postBytes = 6'000'000;
    constexpr qint64 piece = 4096;
    auto post = connectFrom(QHostAddress::LocalHost, httpPort());
    QVERIFY(post);
    const QByteArray head = "POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(postBytes) + "\r\n\r\n";
    post->write(head + QByteArray(postBytes - 1, 'b'));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->gate().heldBytes()
            == CappedTcpServer::HttpCopiesHeld * (head.size() + postBytes - 1),
        60'000);
    const qint64 postHeld = m_server->gate().heldBytes();

    auto socket = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(socket);
    const QByteArray frame = RawWebSocket::frame("echoargs?n=1&p=" + QByteArray(350'000 - 15, 'p'));
    for (qint64 sent = 0; sent < frame.size();) {
        const qint64 size = qMin(piece, frame.size() - sent);
        socket->write(frame.mid(sent, size));
        socket->flush();
        sent += size;
        // Each piece is seen by the server before the next leaves; it never counts more than
        // arrived.
        QVERIFY(EventWait::until(
            [&] {
                return m_server->gate().heldBytes() >= postHeld + sent - 16
                    || socket->state() != QAbstractSocket::ConnectedState;
            },
            10'000));
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        if (sent < frame.size())
            QVERIFY2(m_server->gate().heldBytes() - postHeld <= sent,
                qPrintable(QStringLiteral("%1 bytes held of %2 sent")
                               .arg(m_server->gate().heldBytes() - postHeld)
                               .arg(sent)));
    }
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reply += socket->readAll();
            return reply.contains("\"n\":\"1\"");
        },
        30'000));
    // The POST finishes and is answered too.
    post->write("b");
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += post->readAll();
            return answer.contains("\"bodySize\":" + QByteArray::number(postBytes));
        },
        30'000));
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::HeldBytes), 0);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
}

// A reconnecting slowloris from five other addresses (1,100 connections) made /version from
// 127.0.0.1 fail for most of a minute: the port's connections were all taken.
void TestConnectionLimits::loopbackIsServedWhileOtherAddressesFillThePort()
{
    // 127.0.0.2 to .6 play other hosts; only 127.0.0.1 is this machine. The port's limits are a
    // tenth of the defaults, and so is the flood: each address stays under its own limit, all
    // together pass what the port leaves them.
    const QHostAddress local(QStringLiteral("127.0.0.1"));
    m_server->setLocalPeerRule([local](const QHostAddress &peer) { return peer == local; });
    ConnectionLimits limits;
    limits.maxConnectionsPerPort /= 10;
    limits.maxConnectionsPerPeer /= 10;
    limits.loopbackReserve /= 10;
    m_server->setLimits(limits);
    constexpr int addresses = 5;
    const int perAddress = limits.maxConnectionsPerPeer - 3;
    QVERIFY(addresses * perAddress > limits.maxConnectionsPerPort - limits.loopbackReserve);
    std::vector<std::unique_ptr<QTcpSocket>> others;
    int attempts = 0;
    const auto open = [&](int index) {
        auto socket = std::make_unique<QTcpSocket>();
        const QHostAddress from(QStringLiteral("127.0.0.%1").arg(2 + index / perAddress));
        if (!socket->bind(from))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, httpPort());
        others[size_t(index)] = std::move(socket);
        ++attempts;
        return true;
    };
    const auto refused = [&] {
        return m_server->gate().refusals(ConnectionGate::Refusal::PortFull)
            + m_server->gate().refusals(ConnectionGate::Refusal::PeerFull);
    };
    others.resize(addresses * perAddress);
    for (int i = 0; i < int(others.size()); ++i)
        QVERIFY(open(i));
    QVERIFY(QTest::qWaitFor(
        [&] { return m_server->openHttpConnections() + refused() == attempts; }, 60'000));
    // The refused ones come again, over and over; the local client asks meanwhile.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                int closed = 0;
                for (const auto &socket : others)
                    closed += socket->state() == QAbstractSocket::UnconnectedState;
                return closed == int(others.size()) - m_server->openHttpConnections();
            },
            60'000));
        for (int i = 0; i < int(others.size()); ++i)
            if (others[size_t(i)]->state() == QAbstractSocket::UnconnectedState)
                QVERIFY(open(i));
        QVERIFY(QTest::qWaitFor(
            [&] { return m_server->openHttpConnections() + refused() == attempts; }, 60'000));
        QVERIFY(refused() > 0);
        const RawReply reply = rawRequest(httpPort(), "GET", "/echoargs?local=1");
        QCOMPARE(json(reply.body).value("local").toString(), "1");
    }
    QTRY_COMPARE(
        m_server->openHttpConnections(), limits.maxConnectionsPerPort - limits.loopbackReserve);
}

// Only text replies were checked against the unread limit: a client that sent pings (answered by
// Qt itself) or binary messages (echoed) and never read grew the server by hundreds of megabytes.
// Then such a client was closed at 16 MiB even while it was reading: a page downloading a 40 MiB
// reply lost it whole when it sent its next command.
void TestConnectionLimits::unreadRepliesOfEveryKindPauseTheClient_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("batch");
    QTest::addColumn<quint8>("replyOpcode");
    // About 1.3 MB of replies a batch.
    QTest::newRow("pings") << RawWebSocket::frame(QByteArray(125, 'p'), 0x9) << 10'000
                           << quint8(0xA);
    QTest::newRow("binary echoes")
        << RawWebSocket::frame(QByteArray(16 * 1024, 'b'), 0x2) << 80 << quint8(0x2);
    QTest::newRow("text replies") << RawWebSocket::frame("echoargs?p=" + QByteArray(16 * 1024, 'p'))
                                  << 80 << quint8(0x1);
}

void TestConnectionLimits::unreadRepliesOfEveryKindPauseTheClient()
{
    QFETCH(QByteArray, message);
    QFETCH(int, batch);
    QFETCH(quint8, replyOpcode);
    ConnectionLimits limits;
    constexpr qint64 window = 64 * 1024;
    limits.replyWindowBytes = window;
    m_server->setLimits(limits);
    auto deaf = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, 64 * 1024);
    QVERIFY(deaf);
    QTRY_COMPARE(m_server->clientCount(), 1);
    // It is read until its replies fill the window, then no more: what waits for it stays
    // within the window and the replies of one read. It sends a batch whenever the last one has
    // left and the server has handled what it read, so the window fills however much the
    // kernel's buffers take first, and a server slow to handle text (a few messages a tick on a
    // busy machine) is not sent more than it takes to fill them.
    const QByteArray batchBytes = message.repeated(batch);
    constexpr int maxBatches = 200;
    int sent = 0;
    const qint64 bound = window + 2 * limits.webSocketReadWindowBytes + message.size() * 2;
    qint64 most = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            most = qMax(most, m_server->unsentReplyBytes());
            if (m_server->unsentReplyBytes() >= window)
                return true;
            if (deaf->bytesToWrite() == 0 && m_server->queuedMessageCount() == 0
                && sent < maxBatches * batch) {
                deaf->write(batchBytes);
                sent += batch;
            }
            return false;
        },
        60'000));
    qInfo("%d messages sent before the replies filled the window", sent);
    // Paused, it sends a batch more, which waits: each batch above went only once the last was
    // handled, so the window may fill with the last message sent, and a client served while
    // paused would not show.
    deaf->write(batchBytes);
    sent += batch;
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(5);
        most = qMax(most, m_server->unsentReplyBytes());
    }
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
    QCOMPARE(m_server->clientCount(), 1);

    // Reading, it gets every reply and stays connected.
    deaf->setReadBufferSize(0);
    QByteArray received;
    int replies = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += deaf->readAll();
            replies += takeFrames(received, replyOpcode);
            most = qMax(most, m_server->unsentReplyBytes());
            return replies == sent;
        },
        120'000));
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
    QCOMPARE(deaf->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(m_server->clientCount(), 1);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 0);
}

void TestConnectionLimits::clientTakingNothingIsCutWhenIdle_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("HTTP, pipelined") << false;
    QTest::newRow("WebSocket") << true;
}

// 8 clients pipelining 20,000 requests of a 20 KB answer each and never reading grew the server by
// 3 GB: Qt's server wrote every answer into the socket at once.
void TestConnectionLimits::clientTakingNothingIsCutWhenIdle()
{
    QFETCH(bool, webSocket);
    ConnectionLimits limits;
    constexpr qint64 window = 64 * 1024;
    limits.replyWindowBytes = window;
    limits.unreadReplyIdleMs = 300;
    m_server->setLimits(limits);
    // Answers of over 16 KiB. Before the server's own buffer fills, the kernel takes the server's
    // send buffer at its largest and the client's small receive buffer; twice what fits there is
    // asked for.
    constexpr int clientBuffer = 4096;
    const QByteArray target = "echoargs?p=" + QByteArray(16 * 1024, 'p');
    const qint64 taken
        = TcpBuffers::sendMost() + 2 * clientBuffer + window + limits.webSocketReadWindowBytes;
    const int madeAtMost = int(taken / target.size()) + 4;
    const int requests = 2 * madeAtMost;
    std::unique_ptr<QTcpSocket> deaf;
    QByteArray all;
    if (webSocket) {
        deaf = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, clientBuffer);
        for (int i = 0; i < requests; ++i)
            all += RawWebSocket::frame(target);
    } else {
        deaf = connectWithReceiveBuffer(httpPort(), clientBuffer);
        QVERIFY(deaf);
        for (int i = 0; i < requests; ++i)
            all += getRequest("/" + target);
    }
    QVERIFY(deaf);
    deaf->setReadBufferSize(1);
    deaf->write(all);
    qint64 most = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            most = qMax(most, m_server->unsentReplyBytes());
            // The kernel's buffers may have taken all it sent: it learns of the cut by sending.
            if (m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies) > 0
                && deaf->bytesToWrite() == 0)
                deaf->write("x");
            return deaf->state() == QAbstractSocket::UnconnectedState;
        },
        60'000));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 1);
    // Answers stopped once the window was full.
    QVERIFY2(m_server->command->calls <= madeAtMost,
        qPrintable(
            QString::number(m_server->command->calls) + " > " + QString::number(madeAtMost)));
    QVERIFY2(most <= window + 2 * target.size() + limits.webSocketReadWindowBytes,
        qPrintable(QString::number(most)));
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
    QTRY_COMPARE(m_server->openHttpConnections() + m_server->openWebSocketConnections(), 0);
}

void TestConnectionLimits::slowReaderOfABigReplyIsServedWhole_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("HTTP") << false;
    QTest::newRow("WebSocket") << true;
}

// A client reading a reply far bigger than the window, sending a command now and then as the web
// page does, gets the reply whole, then every answer in order, and is never cut.
void TestConnectionLimits::slowReaderOfABigReplyIsServedWhole()
{
    QFETCH(bool, webSocket);
    ConnectionLimits limits;
    limits.replyWindowBytes = 256 * 1024;
    m_server->setLimits(limits);
    constexpr int bigBytes = 8 * 1024 * 1024;
    const QByteArray bigTarget = "echoargs?i=big&n=" + QByteArray::number(bigBytes);
    std::unique_ptr<QTcpSocket> client;
    if (webSocket) {
        client = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, 64 * 1024);
    } else {
        client = connectWithReceiveBuffer(httpPort(), 64 * 1024);
    }
    QVERIFY(client);
    const auto send = [&](const QByteArray &target) {
        client->write(webSocket ? RawWebSocket::frame(target) : getRequest("/" + target));
    };
    send(bigTarget);
    // Reads 16 KiB at a time, one turn of the event loop each; a command after each MiB.
    client->setReadBufferSize(16 * 1024);
    QByteArray received;
    int sent = 0;
    QVERIFY(EventWait::until(
        [&] {
            received += client->read(16 * 1024);
            if (received.size() / (1024 * 1024) > sent && sent < 8)
                send("echoargs?i=" + QByteArray::number(sent++));
            return client->state() != QAbstractSocket::ConnectedState
                || (sent == 8 && received.contains("\"i\":\"7\""));
        },
        120'000));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    // The big reply first, whole (in frames of Qt's size over WebSocket), then the commands in
    // order.
    QVERIFY(received.count('b') >= bigBytes);
    qsizetype at = received.lastIndexOf(QByteArray(64, 'b'));
    QVERIFY(at > 0);
    for (int i = 0; i < 8; ++i) {
        const qsizetype next = received.indexOf("\"i\":\"" + QByteArray::number(i) + "\"", at);
        QVERIFY2(next > at, qPrintable(QString::number(i)));
        at = next;
    }
    QCOMPARE(m_server->command->calls, 9);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 0);
}

// Text frames of unfinished messages were counted by their characters, but Qt keeps them in
// UTF-16: 120 unfinished messages held 2.2 times the shared maximum (binary ones 1.23 times).
void TestConnectionLimits::unfinishedMessagesCountAsStored_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint8>("opcode");
    QTest::addColumn<qint64>("held");
    // As stored, with a quarter more for the buffer's growth.
    constexpr qint64 size = 64 * 1024;
    constexpr qint64 grown = size * 5 / 4;
    QTest::newRow("ASCII text") << QByteArray(size, 'a') << quint8(0x1) << 2 * grown;
    // Two bytes of UTF-8 are one character of two bytes.
    QTest::newRow("two-byte characters")
        << QString(size / 2, QChar(0xe9)).toUtf8() << quint8(0x1) << grown;
    QTest::newRow("binary") << QByteArray(size, 'b') << quint8(0x2) << grown;
}

void TestConnectionLimits::unfinishedMessagesCountAsStored()
{
    QFETCH(QByteArray, payload);
    QFETCH(quint8, opcode);
    QFETCH(qint64, held);
    auto socket = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(socket);
    // The first frame of a message that goes on.
    QByteArray first = RawWebSocket::frame(payload, opcode);
    first[0] = char(opcode);
    socket->write(first);
    QTRY_COMPARE(m_server->gate().heldBytes(), held);
    // The last frame ends it: nothing stays held.
    socket->write(RawWebSocket::frame(opcode == 0x1 ? "" : "x", 0x0));
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
}

// Waiting messages were counted by their text alone; a flood of small commands held 3.7 times
// the shared maximum when it was cut, in the queue's entries and the strings' own blocks.
void TestConnectionLimits::waitingMessagesCountWithTheirEntries()
{
    ConnectionLimits limits;
    limits.maxHeldBytes = 256 * 1024;
    const int messagesPerTick = limits.maxMessagesPerTick;
    limits.maxMessagesPerTick = 0;
    m_server->setLimits(limits);
    auto flood = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(flood);
    // 4,000 commands of 8 characters: 64 KB of text, several times that as stored.
    const QByteArray command = RawWebSocket::frame("echoargs");
    QByteArray all;
    for (int i = 0; i < 4000; ++i)
        all += command;
    flood->write(all);
    QVERIFY(closedByServer(flood.get(), 30'000));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::HeldBytes), 1);
    const int queued = m_server->queuedMessageCount();
    QVERIFY(queued > 0);
    QVERIFY2(m_server->gate().heldBytes() >= queued * qint64(sizeof(QueuedMessage) + 16),
        qPrintable(QStringLiteral("%1 messages hold %2 bytes")
                       .arg(queued)
                       .arg(m_server->gate().heldBytes())));
    // Handled (or dropped, their client gone), they hold nothing.
    limits.maxMessagesPerTick = messagesPerTick;
    m_server->setLimits(limits);
    QTRY_COMPARE(m_server->queuedMessageCount(), 0);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
}

// Qt's WebSocket handles every whole frame its socket holds at once, and the socket took all the
// kernel held: a flood of small commands stalled the event loop for seconds in one turn.
void TestConnectionLimits::floodIsReadAWindowAtATime()
{
    ConnectionLimits limits;
    constexpr qint64 window = 4096;
    limits.webSocketReadWindowBytes = window;
    const int messagesPerTick = limits.maxMessagesPerTick;
    limits.maxMessagesPerTick = 0;
    m_server->setLimits(limits);
    auto flood = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(flood);
    QTRY_COMPARE(m_server->clientCount(), 1);
    const QByteArray command = RawWebSocket::frame("echoargs");
    constexpr int count = 8000;
    QByteArray all;
    for (int i = 0; i < count; ++i)
        all += command;
    // Into the kernel's buffers before the server reads any of it (same thread).
    flood->write(all);
    while (flood->bytesToWrite() > 0 && flood->waitForBytesWritten(5000)) { }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->queuedMessageCount(), count, 30'000);
    // A frame whose head was read in the turn before completes in this one.
    QVERIFY2(m_server->mostMessagesInOneRead()
            <= (window + WebSocketFrameHead::MaxBytes) / command.size(),
        qPrintable(QString::number(m_server->mostMessagesInOneRead())));

    // A frame bigger than the window is read whole.
    auto socket = connectedWebSocket(webSocketPort());
    QVERIFY(socket);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    limits.maxMessagesPerTick = messagesPerTick;
    m_server->setLimits(limits);
    socket->sendTextMessage("echoargs?n=2&p=" + QString(1024 * 1024, 'p'));
    QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 30'000);
    QVERIFY(texts.constFirst().constFirst().toString().contains("\"n\":\"2\""));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 0);
}

// Pausing a client shrank its socket's read buffer to what it held, at least one byte: Qt took
// the first byte of the next command and closed the connection 5 s later, waiting for the rest
// of that frame ("Timeout when reading data from socket."), the big reply cut short.
void TestConnectionLimits::commandsWhileAPausedReadTakesLongerThanQtsFrameWait()
{
    ConnectionLimits limits;
    constexpr qint64 window = 256 * 1024;
    limits.replyWindowBytes = window;
    m_server->setLimits(limits);
    // More than the kernel's buffers take on both sides, so the client stays paused while it
    // takes nothing.
    const qint64 bigBytes = qMax<qint64>(8 * 1024 * 1024, 3 * TcpBuffers::sendMost());
    auto client = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, 64 * 1024);
    QVERIFY(client);
    client->write(RawWebSocket::frame("echoargs?i=big&n=" + QByteArray::number(bigBytes)));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->unsentReplyBytes() >= window, 60'000);

    // Qt's WebSocket waits 5 s for the rest of a frame it has begun: a pause longer than that,
    // with a command every half second.
    QElapsedTimer paused;
    paused.start();
    qint64 commandBytes = 0;
    int commands = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (paused.elapsed() >= 500 * (commands + 1)) {
                const QByteArray command
                    = RawWebSocket::frame("echoargs?i=" + QByteArray::number(commands++));
                client->write(command);
                commandBytes += command.size();
            }
            return paused.elapsed() > 6500 || client->state() != QAbstractSocket::ConnectedState;
        },
        30'000));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_server->unsentReplyBytes() >= window);
    // The commands wait whole, none of their bytes handed to Qt while the client is paused.
    QTRY_COMPARE(m_server->gate().heldBytes(), commandBytes);
    QCOMPARE(m_server->command->calls, 1);

    // Taking its replies now, the client gets the big one whole, then every answer in order.
    client->setReadBufferSize(0);
    QByteArray received;
    const QByteArray last = "\"i\":\"" + QByteArray::number(commands - 1) + "\"";
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += client->readAll();
            return client->state() != QAbstractSocket::ConnectedState || received.contains(last);
        },
        120'000));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QVERIFY(received.count('b') >= bigBytes);
    qsizetype at = received.lastIndexOf(QByteArray(64, 'b'));
    for (int i = 0; i < commands; ++i) {
        const qsizetype next = received.indexOf("\"i\":\"" + QByteArray::number(i) + "\"", at);
        QVERIFY2(next > at, qPrintable(QString::number(i)));
        at = next;
    }
    QCOMPARE(m_server->command->calls, 1 + commands);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 0);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
}

// The keep-alive idle time ran from when an answer was put in the socket's buffer: after a
// download longer than it, the next request on that connection found the connection closed.
void TestConnectionLimits::keepAliveRunsFromTheLastByteTaken()
{
    qint64 now = 0;
    m_server->setClock([&now] { return now; });
    ConnectionLimits limits;
    limits.keepAliveIdleMs = 1000;
    m_server->setLimits(limits);
    const qint64 bigBytes = qMax<qint64>(8 * 1024 * 1024, 2 * TcpBuffers::sendMost());
    auto client = connectWithReceiveBuffer(httpPort(), 64 * 1024);
    QVERIFY(client);
    client->write(getRequest("/echoargs?n=" + QByteArray::number(bigBytes)));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_server->command->calls == 1 && m_server->unsentReplyBytes() > 0, 30'000);
    // The answer takes five keep-alive times to leave: the client takes it only now.
    now += 5 * limits.keepAliveIdleMs;
    client->setReadBufferSize(0);
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += client->readAll();
            return answer.size() > bigBytes && answer.endsWith("}");
        },
        60'000));
    QTRY_COMPARE(m_server->unsentReplyBytes(), 0);
    // Half the idle time after the last byte left: the connection stays, however often the
    // listener looks.
    now += limits.keepAliveIdleMs / 2;
    QVERIFY(!closedByServer(client.get(), limits.keepAliveIdleMs));
    QCOMPARE(ask(client.get(), "/echoargs?a=2").value("a").toString(), "2");
    // Idle past the time after that answer: closed, quietly.
    now += 2 * limits.keepAliveIdleMs;
    QVERIFY(closedByServer(client.get()));
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::Timeout), 0);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 0);
}

void TestConnectionLimits::framesSplitAtEveryByteReachQtWhole_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<quint8>("replyOpcode");
    QTest::newRow("7-bit length") << RawWebSocket::frame("echoargs?i=1") << quint8(0x1);
    QTest::newRow("16-bit length")
        << RawWebSocket::frame("echoargs?p=" + QByteArray(300, 'p')) << quint8(0x1);
    QTest::newRow("64-bit length, binary")
        << RawWebSocket::frame(QByteArray(70'000, 'b'), 0x2) << quint8(0x2);
    QTest::newRow("ping") << RawWebSocket::frame("ping", 0x9) << quint8(0xA);
}

// Qt's WebSocket was handed whatever had arrived, also the first bytes of a frame, and waited
// for the rest (5 s at most, then closed the connection).
void TestConnectionLimits::framesSplitAtEveryByteReachQtWhole()
{
    QFETCH(QByteArray, frame);
    QFETCH(quint8, replyOpcode);
    auto socket = RawWebSocket::open(webSocketPort(), "127.0.0.1");
    QVERIFY(socket);
    QTRY_COMPARE(m_server->clientCount(), 1);
    // Byte by byte across the head and into the payload, then the rest but its last byte: each
    // part is taken and held, none of it read by Qt's WebSocket until the frame is whole.
    const qint64 byByte = qMin<qint64>(frame.size() - 1, 40);
    for (qint64 sent = 0; sent < frame.size() - 1;) {
        const qint64 size = sent < byByte ? 1 : frame.size() - 1 - sent;
        socket->write(frame.mid(sent, size));
        sent += size;
        QVERIFY2(QTest::qWaitFor([&] { return m_server->gate().heldBytes() >= sent; }, 10'000),
            qPrintable(QString::number(sent)));
        QCOMPARE(m_server->gate().heldBytes(), sent);
    }
    QCOMPARE(m_server->command->calls, 0);
    socket->write(frame.right(1));
    QByteArray received;
    QVERIFY(QTest::qWaitFor(
        [&] {
            received += socket->readAll();
            return takeFrames(received, replyOpcode) == 1;
        },
        10'000));
    QCOMPARE(m_server->command->calls, replyOpcode == 0x1 ? 1 : 0);
    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(m_server->gate().heldBytes(), 0);
}

QTEST_MAIN(TestConnectionLimits)
#include "tst_connectionlimits.moc"
