// The API server under careless and hostile clients: every limit of ConnectionLimits at its
// edge, through real sockets on 127.0.0.1. Each limit closes the one offender; the others go on.
#include "apitestclient.h"
#include "rawwebsocket.h"

#include "api/cappedtcpserver.h"
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "api/websocketflow.h"
#include "foundation/openfilelimit.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

using namespace ApiTestClient;

namespace {

// Writes its arguments back ("p" pads a reply to any size).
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
        return true;
    }
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override
    {
        result.insert("bodySize", body.size());
        return processCommand(referrer, result, args);
    }
};

class TestServer : public HTWSServer
{
public:
    TestServer()
        : HTWSServer(0, 0, QString(), "test", nullptr, QHostAddress::LocalHost)
    {
        echo = new EchoArgs(this);
        commands << echo;
        updateCommandReference();
        start();
    }
    EchoArgs *echo;
};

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

// True when the server's bytes hold a close frame (opcode 8, unmasked) with the given code.
bool hasCloseFrame(const QByteArray &bytes, int code)
{
    for (qsizetype at = bytes.indexOf('\x88'); at >= 0 && at + 3 < bytes.size();
         at = bytes.indexOf('\x88', at + 1)) {
        if (quint8(bytes[at + 1]) < 2 || quint8(bytes[at + 1]) > 125)
            continue;
        if ((quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3])) == code)
            return true;
    }
    return false;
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
    void clientThatDoesNotReadIsClosed();
    void burstWaitsForLaterTicksAndHttpGoesOn();
    void twoHundredClientsAtOnceAreAllAnswered();
    void webSocketMessageInSmallPiecesCountsOnce();
    void loopbackIsServedWhileOtherAddressesFillThePort();
    void unreadRepliesOfEveryKindCloseTheClient_data();
    void unreadRepliesOfEveryKindCloseTheClient();
    void unfinishedMessagesCountAsStored_data();
    void unfinishedMessagesCountAsStored();
    void waitingMessagesCountWithTheirEntries();
    void floodIsReadAWindowAtATime();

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
    QCOMPARE(m_server->echo->calls, 1);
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

// A client that sent requests and never read the replies grew the server without limit
// (40,000 requests: +516 MB): the replies queued for it in memory.
void TestConnectionLimits::clientThatDoesNotReadIsClosed()
{
    ConnectionLimits limits;
    limits.maxUnreadReplyBytes = 64 * 1024;
    limits.closingGraceMs = 30'000;
    // No message is handled until every request has arrived: data still unread on the server
    // when it closes turns the close into a reset, which drops the close frame at the client.
    // How much arrives before the limit is hit would otherwise depend on the build's speed.
    const int messagesPerTick = limits.maxMessagesPerTick;
    limits.maxMessagesPerTick = 0;
    m_server->setLimits(limits);
    auto deaf = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, 4096);
    QVERIFY(deaf);
    auto reader = connectedWebSocket(webSocketPort());
    QVERIFY(reader);
    QTRY_COMPARE(m_server->clientCount(), 2);
    // 10 MB of replies of 16 KiB each: the kernel's buffers take some megabytes before the
    // server's own fill.
    const int requests = 600;
    const QByteArray request = RawWebSocket::frame("echoargs?p=" + QByteArray(16 * 1024, 'p'));
    for (int i = 0; i < requests; ++i)
        deaf->write(request);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->queuedMessageCount(), requests, 60'000);
    limits.maxMessagesPerTick = messagesPerTick;
    m_server->setLimits(limits);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 1, 60'000);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 1);
    // The reader is served meanwhile.
    QSignalSpy texts(reader.get(), &QWebSocket::textMessageReceived);
    reader->sendTextMessage("echoargs?x=1");
    QVERIFY(texts.wait(5000));
    // Reading now, the closed client finds the close frame with code 1008 after its replies.
    QByteArray all;
    QVERIFY(QTest::qWaitFor(
        [&] {
            all += deaf->readAll();
            return hasCloseFrame(all, 1008) || deaf->state() == QAbstractSocket::UnconnectedState;
        },
        30'000));
    all += deaf->readAll();
    QVERIFY(hasCloseFrame(all, 1008));
}

// A burst of 20,000 requests held the GUI thread for the whole drain: one HTTP /version took
// 12.5 s, because each tick handled every waiting message.
void TestConnectionLimits::burstWaitsForLaterTicksAndHttpGoesOn()
{
    constexpr int burst = 20'000;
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
    constexpr qint64 postBytes = 60'000'000;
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
    const QByteArray frame
        = RawWebSocket::frame("echoargs?n=1&p=" + QByteArray(3'500'000 - 15, 'p'));
    for (qint64 sent = 0; sent < frame.size();) {
        const qint64 size = qMin(piece, frame.size() - sent);
        socket->write(frame.mid(sent, size));
        socket->flush();
        sent += size;
        // Each piece is seen by the server before the next leaves; it never counts more than
        // arrived.
        QVERIFY(QTest::qWaitFor(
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
    // 127.0.0.2 to .6 play other hosts; only 127.0.0.1 is this machine.
    const QHostAddress local(QStringLiteral("127.0.0.1"));
    m_server->setLocalPeerRule([local](const QHostAddress &peer) { return peer == local; });
    constexpr int addresses = 5;
    constexpr int perAddress = 220;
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
    const ConnectionLimits &limits = m_server->limits();
    QTRY_COMPARE(
        m_server->openHttpConnections(), limits.maxConnectionsPerPort - limits.loopbackReserve);
}

// Only text replies were checked against the unread limit: a client that sent pings (answered by
// Qt itself) or binary messages (echoed) and never read grew the server by hundreds of megabytes
// and was never closed.
void TestConnectionLimits::unreadRepliesOfEveryKindCloseTheClient_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("count");
    // About 10 MB each: the kernel's buffers take some megabytes before the server's own fill.
    QTest::newRow("pings") << RawWebSocket::frame(QByteArray(125, 'p'), 0x9) << 80'000;
    QTest::newRow("binary echoes") << RawWebSocket::frame(QByteArray(16 * 1024, 'b'), 0x2) << 600;
}

void TestConnectionLimits::unreadRepliesOfEveryKindCloseTheClient()
{
    QFETCH(QByteArray, message);
    QFETCH(int, count);
    ConnectionLimits limits;
    limits.maxUnreadReplyBytes = 64 * 1024;
    m_server->setLimits(limits);
    auto deaf = RawWebSocket::open(webSocketPort(), "127.0.0.1", nullptr, 4096);
    QVERIFY(deaf);
    QTRY_COMPARE(m_server->clientCount(), 1);
    QByteArray all;
    all.reserve(message.size() * count);
    for (int i = 0; i < count; ++i)
        all += message;
    deaf->write(all);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 0, 60'000);
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::UnreadReplies), 1);
    // Its connection is cut once the grace to take the close frame is over (what it still sends
    // is not read, so the close frame may be lost to the reset that follows).
    QVERIFY(closedByServer(deaf.get(), 60'000));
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
            <= (window + WebSocketFlow::MaxFrameHeadBytes) / command.size(),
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

QTEST_MAIN(TestConnectionLimits)
#include "tst_connectionlimits.moc"
