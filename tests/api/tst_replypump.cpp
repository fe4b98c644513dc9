// A big reply leaves its connection in pieces, framed as its transport needs: an HTTP answer with
// its length known ahead (files), chunked (numbers), or ended by closing the connection; one
// WebSocket text message of several frames. A reply that can no longer be made as announced (its
// file cut short) cuts the connection instead of sending a body that lies about its length.
#include "apitestclient.h"
#include "randombytes.h"
#include "rawwebsocket.h"

#include "api/basecortexcorenodecommand.h"
#include "api/bulkjson.h"
#include "api/deferredjson.h"
#include "api/replypump.h"
#include "api/replystream.h"
#include "api/replyworker.h"
#include "api/websocketframehead.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestReplyPump : public QObject
{
    Q_OBJECT
private slots:
    // Loopback clients ask no proxy: the system's lookup runs on a thread of libproxy's whose
    // hand-over ThreadSanitizer cannot see.
    void initTestCase() { QNetworkProxyFactory::setUseSystemConfiguration(false); }
    void framedForItsTransport_data();
    void framedForItsTransport();
    void fileCutShortCutsTheConnection();
    void clientLeavingEndsTheReply();
    void stoppedReplyWritesNothingMore();

private:
    // A connected pair on loopback: the client's socket and the server's.
    bool connectPair();

    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> m_client;
    QTcpSocket *m_server = nullptr;
};

namespace {

QList<QList<float>> randomLists(int channels, int samples)
{
    QRandomGenerator random(5);
    QList<QList<float>> lists(channels);
    for (QList<float> &list : lists)
        for (int i = 0; i < samples; ++i)
            list.append(float((random.generateDouble() - 0.5) * 2000.0));
    return lists;
}

// The head of an HTTP answer in data (without its blank line), and where its body begins.
QByteArray httpHead(const QByteArray &data, qsizetype *bodyAt)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    *bodyAt = end < 0 ? -1 : end + 4;
    return end < 0 ? QByteArray() : data.left(end);
}

} // namespace

bool TestReplyPump::connectPair()
{
    if (!m_listener.isListening() && !m_listener.listen(QHostAddress::LocalHost, 0))
        return false;
    m_client = std::make_unique<QTcpSocket>();
    m_client->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
    if (!m_client->waitForConnected(5000) || !m_listener.waitForNewConnection(5000))
        return false;
    m_server = m_listener.nextPendingConnection();
    return m_server != nullptr;
}

void TestReplyPump::framedForItsTransport_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<QByteArray>("expectedFraming");
    QTest::newRow("HTTP, numbers: chunked")
        << int(ReplyPump::Framing::Http) << true << QByteArray("Transfer-Encoding: chunked");
    QTest::newRow("HTTP without chunks, numbers: until the connection closes")
        << int(ReplyPump::Framing::HttpNoChunks) << true << QByteArray("Connection: close");
    QTest::newRow("HTTP, a file: its length ahead")
        << int(ReplyPump::Framing::Http) << false << QByteArray("Content-Length: ");
    QTest::newRow("WebSocket, numbers: frames of one message")
        << int(ReplyPump::Framing::WebSocketText) << true << QByteArray();
    QTest::newRow("WebSocket, a file: frames of one message")
        << int(ReplyPump::Framing::WebSocketText) << false << QByteArray();
}

void TestReplyPump::framedForItsTransport()
{
    QFETCH(int, framing);
    QFETCH(bool, numbers);
    QFETCH(QByteArray, expectedFraming);
    QVERIFY(connectPair());
    // Several pieces' worth: 8 channels of 40,000 numbers, or a file of 1.5 MiB.
    const QList<QList<float>> lists = randomLists(8, 40000);
    const QByteArray fileBytes = randomBytes(1536 * 1024 + 1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file.edf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }
    QJsonObject old {{"command", "x"}, {"result", true}};
    QJsonObject reply = old;
    DeferredJson::Scope scope;
    if (numbers) {
        old.insert("data", floatListsToJson(lists));
        reply.insert("data", BulkJson::floatLists(lists));
    } else {
        old.insert("data", QString::fromLatin1(fileBytes.toBase64()));
        auto file = std::make_unique<QFile>(path);
        QVERIFY(file->open(QIODevice::ReadOnly));
        reply.insert("data", BulkJson::fileBase64(std::move(file)));
    }
    const QByteArray expected = QJsonDocument(old).toJson(QJsonDocument::Compact);
    auto stream = std::make_shared<ReplyStream>(
        QJsonDocument(reply).toJson(QJsonDocument::Compact), scope.take(), false);

    ReplyWorker worker;
    ReplyPump pump(&worker);
    std::optional<bool> finished;
    pump.start(m_server, stream, ReplyPump::Framing(framing),
        [&finished](bool written) { finished = written; });
    // Never inside start().
    QVERIFY(!finished.has_value());
    QByteArray data;
    QByteArray body;
    const bool webSocket = ReplyPump::Framing(framing) == ReplyPump::Framing::WebSocketText;
    const bool untilClose = ReplyPump::Framing(framing) == ReplyPump::Framing::HttpNoChunks;
    QVERIFY(QTest::qWaitFor(
        [&] {
            data += m_client->readAll();
            if (webSocket) {
                QList<int> opcodes;
                if (!RawWebSocket::serverMessage(data, &opcodes, &body))
                    return false;
                // A text frame, then continuation frames.
                return opcodes.size() > 1 && opcodes.first() == 0x1
                    && opcodes.count(0x0) == opcodes.size() - 1;
            }
            qsizetype bodyAt = 0;
            const QByteArray head = httpHead(data, &bodyAt);
            if (bodyAt < 0)
                return false;
            if (untilClose)
                return m_client->state() == QAbstractSocket::UnconnectedState
                    && (body = data.mid(bodyAt), true);
            if (head.contains("Transfer-Encoding: chunked"))
                return ApiTestClient::dechunk(data.mid(bodyAt), &body);
            const qsizetype at = head.indexOf("Content-Length: ");
            const qint64 length = head.mid(at + 16).split('\r').first().toLongLong();
            return data.size() - bodyAt >= length && (body = data.mid(bodyAt), true);
        },
        60000));
    if (!webSocket) {
        QVERIFY(data.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(data.left(data.indexOf("\r\n\r\n")).contains(expectedFraming));
    }
    QCOMPARE(body.size(), expected.size());
    QVERIFY(body == expected);
    QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 10000);
    QCOMPARE(*finished, true);
    QCOMPARE(pump.active(), 0);
}

void TestReplyPump::fileCutShortCutsTheConnection()
{
    // The file was opened (and the answer's length taken) before someone cut it short.
    QVERIFY(connectPair());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.edf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(randomBytes(2 * 1024 * 1024));
    }
    DeferredJson::Scope scope;
    auto file = std::make_unique<QFile>(path);
    QVERIFY(file->open(QIODevice::ReadOnly));
    const QJsonObject reply {{"command", "x"}, {"data", BulkJson::fileBase64(std::move(file))}};
    auto stream = std::make_shared<ReplyStream>(
        QJsonDocument(reply).toJson(QJsonDocument::Compact), scope.take(), false);
    QVERIFY(QFile::resize(path, 1024 * 1024));
    ReplyWorker worker;
    ReplyPump pump(&worker);
    std::optional<bool> finished;
    pump.start(m_server, stream, ReplyPump::Framing::Http,
        [&finished](bool written) { finished = written; });
    QByteArray data;
    QVERIFY(QTest::qWaitFor(
        [&] {
            data += m_client->readAll();
            return m_client->state() == QAbstractSocket::UnconnectedState;
        },
        30000));
    QVERIFY(finished.has_value());
    QCOMPARE(*finished, false);
    qsizetype bodyAt = 0;
    const QByteArray head = httpHead(data, &bodyAt);
    const qint64 announced
        = head.mid(head.indexOf("Content-Length: ") + 16).split('\r').first().toLongLong();
    QVERIFY(announced > 2 * 1024 * 1024);
    QVERIFY(data.size() - bodyAt < announced);
}

void TestReplyPump::clientLeavingEndsTheReply()
{
    // Nothing more is made for a client that left, and what the reply held is let go.
    QVERIFY(connectPair());
    // A client that takes what it reads only slowly: the server's own buffer fills.
    m_client->setReadBufferSize(16 * 1024);
    const QList<QList<float>> lists = randomLists(16, 200000);
    DeferredJson::Scope scope;
    const QJsonObject reply {{"command", "x"}, {"data", BulkJson::floatLists(lists)}};
    auto stream = std::make_shared<ReplyStream>(
        QJsonDocument(reply).toJson(QJsonDocument::Compact), scope.take(), false);
    const std::weak_ptr<ReplyStream> watched = stream;
    ReplyWorker worker;
    ReplyPump pump(&worker);
    pump.setWindow(64 * 1024);
    std::optional<bool> finished;
    pump.start(m_server, std::move(stream), ReplyPump::Framing::WebSocketText,
        [&finished](bool written) { finished = written; });
    QTRY_VERIFY_WITH_TIMEOUT(m_server->bytesToWrite() >= 64 * 1024, 10000);
    m_client->abort();
    QTRY_VERIFY_WITH_TIMEOUT(finished.has_value(), 10000);
    QCOMPARE(*finished, false);
    QCOMPARE(pump.active(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(worker.pending(), 0, 10000);
    QVERIFY(watched.expired());
}

void TestReplyPump::stoppedReplyWritesNothingMore()
{
    // A WebSocket client closed for a limit while a reply left it got the close frame, then
    // further frames of the reply, which the protocol forbids after a close.
    QVERIFY(connectPair());
    m_client->setReadBufferSize(16 * 1024);
    const QList<QList<float>> lists = randomLists(16, 200000);
    DeferredJson::Scope scope;
    const QJsonObject reply {{"command", "x"}, {"data", BulkJson::floatLists(lists)}};
    auto stream = std::make_shared<ReplyStream>(
        QJsonDocument(reply).toJson(QJsonDocument::Compact), scope.take(), false);
    const std::weak_ptr<ReplyStream> watched = stream;
    ReplyWorker worker;
    ReplyPump pump(&worker);
    pump.setWindow(64 * 1024);
    qint64 taken = 0;
    connect(m_server, &QTcpSocket::bytesWritten, this, [&taken](qint64 bytes) { taken += bytes; });
    std::optional<bool> finished;
    pump.start(m_server, std::move(stream), ReplyPump::Framing::WebSocketText,
        [&finished](bool written) { finished = written; });
    QTRY_VERIFY_WITH_TIMEOUT(m_server->bytesToWrite() >= 64 * 1024, 10000);
    pump.stop(m_server);
    QVERIFY(finished.has_value());
    QCOMPARE(*finished, false);
    QCOMPARE(pump.active(), 0);
    const qint64 written = taken + m_server->bytesToWrite();

    m_client->setReadBufferSize(0);
    QByteArray data;
    QVERIFY(QTest::qWaitFor(
        [&] { return (data += m_client->readAll(), data.size() >= written); }, 30000));
    // The piece being made when it stopped is dropped, and with it the stream.
    QTRY_COMPARE_WITH_TIMEOUT(worker.pending(), 0, 10000);
    QVERIFY(watched.expired());
    QCOMPARE(taken + m_server->bytesToWrite(), written);
    QCOMPARE(data.size(), written);
    // Whole frames, none the last of the message.
    qsizetype at = 0;
    while (at < data.size()) {
        WebSocketFrameHead::Sizes sizes;
        QVERIFY(WebSocketFrameHead::read(QByteArrayView(data).sliced(at), &sizes));
        QCOMPARE(uchar(data.at(at)) & 0x80, 0);
        at += qsizetype(sizes.headBytes + qint64(sizes.payloadBytes));
    }
    QCOMPARE(at, data.size());
}

QTEST_GUILESS_MAIN(TestReplyPump)
#include "tst_replypump.moc"
