// Big replies (files in Base64, spectrum histories, recordings) are written on the reply worker
// while the GUI thread serves other clients. The worker is held with a gate the test opens, so
// "meanwhile" is a state the test sets, not a race it hopes to win. The replies must keep the
// exact bytes of before and leave in the order of their requests on each connection; a client
// or a server that goes while a reply is built must be let go safely.
#include "commandtestserver.h"
#include "generatorrig.h"
#include "onecommandserver.h"
#include "randombytes.h"
#include "rawwebsocket.h"
#include "smallreceivebuffer.h"
#include "tests/support/peakmemory.h"
#include "tests/support/tcpbuffers.h"

#include "api/deferredjson.h"
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "api/replypump.h"
#include "api/replyworker.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

using namespace ApiTestClient;

namespace {

// Holds every build of the worker until the test opens it.
class Gate
{
public:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int entered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
};

// The text QJsonDocument gives for the reply's own content: what the server always sent.
QByteArray canonical(const QByteArray &json, bool pretty = false)
{
    return QJsonDocument(QJsonDocument::fromJson(json).object())
        .toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact);
}

// Answers read by their Content-Length from one connection, in the order they arrive.
QList<QByteArray> httpBodies(QByteArray &data)
{
    QList<QByteArray> bodies;
    for (;;) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return bodies;
        const QByteArray head = data.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length
            = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (data.size() < end + 4 + length)
            return bodies;
        bodies.append(data.mid(end + 4, length));
        data.remove(0, end + 4 + length);
    }
}

// A file of size bytes at path, quick to make whatever its size.
bool writePattern(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block = randomBytes(1024 * 1024);
    for (qint64 left = size; left > 0; left -= block.size())
        if (file.write(block.constData(), qMin<qint64>(left, block.size())) <= 0)
            return false;
    return true;
}

// Reads everything the server sends until it ends the connection (within a minute).
bool readUntilClosed(QTcpSocket *client, QByteArray *data)
{
    client->setReadBufferSize(0);
    return QTest::qWaitFor(
        [&] {
            *data += client->readAll();
            return client->state() == QAbstractSocket::UnconnectedState;
        },
        60'000);
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Writes a JSON string of n letters "a", later and a piece at a time, its length known ahead or
// not: the two ways a big reply's body is framed.
class BigText : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    int calls = 0;
    bool processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args) override
    {
        ++calls;
        const qint64 letters = args.value("n").toLongLong();
        const qint64 exact = args.contains("exact") ? letters + 2 : -1;
        result.insert("text",
            DeferredJson::value(
                [letters](int) -> std::unique_ptr<DeferredJson::Text> {
                    return std::make_unique<Letters>(letters);
                },
                letters + 2, exact));
        return true;
    }

private:
    // "aaa...a", quotes included.
    class Letters : public DeferredJson::Text
    {
    public:
        explicit Letters(qint64 letters)
            : m_size(letters + 2)
        { }
        Step writeUntil(QByteArray &out, qsizetype until) override
        {
            while (m_at < m_size && out.size() < until) {
                const qint64 take = qMin<qint64>(m_size - m_at, until - out.size());
                QByteArray part(qsizetype(take), 'a');
                if (m_at == 0)
                    part.front() = '"';
                if (m_at + take == m_size)
                    part.back() = '"';
                out.append(part);
                m_at += take;
            }
            return m_at == m_size ? Step::Done : Step::More;
        }

    private:
        qint64 m_size;
        qint64 m_at = 0;
    };
};

using BigTextServer = OneCommandServer<BigText>;

// One HTTP answer as its client read it: its head, its body, and how the body was framed
// ("length", "chunked", "close": ended by the connection's end, "head": none, it answers HEAD).
struct SeenAnswer
{
    QByteArray head;
    QByteArray body;
    QByteArray framing;
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// The answers at the front of data, read as a client reads them; heads: per answer, whether it
// answers HEAD (no body, whatever its head says); closed: the connection ended, which ends a
// body without length or chunks. Stops at the first answer not yet whole, or at bytes that do
// not begin an answer; rest keeps what follows the answers read.
QList<SeenAnswer> readAnswers(
    QByteArray data, const QList<bool> &heads, bool closed, QByteArray *rest)
{
    QList<SeenAnswer> answers;
    for (const bool headOnly : heads) {
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        if (headEnd < 0 || !data.startsWith("HTTP/1.1 200 OK\r\n"))
            break;
        SeenAnswer answer;
        answer.head = data.left(headEnd + 4);
        qsizetype end = headEnd + 4;
        const QByteArray length = answer.header("Content-Length");
        if (headOnly) {
            answer.framing = "head";
        } else if (answer.header("Transfer-Encoding") == "chunked") {
            answer.framing = "chunked";
            for (;;) {
                const qsizetype lineEnd = data.indexOf("\r\n", end);
                if (lineEnd < 0) {
                    end = -1;
                    break;
                }
                const qint64 size = data.mid(end, lineEnd - end).toLongLong(nullptr, 16);
                if (data.size() < lineEnd + 2 + size + 2) {
                    end = -1;
                    break;
                }
                answer.body += data.mid(lineEnd + 2, size);
                end = lineEnd + 2 + size + 2;
                if (size == 0)
                    break;
            }
            if (end < 0)
                break;
        } else if (!length.isEmpty()) {
            answer.framing = "length";
            if (data.size() < end + length.toLongLong())
                break;
            answer.body = data.mid(end, length.toLongLong());
            end += length.toLongLong();
        } else {
            answer.framing = "close";
            if (!closed)
                break;
            answer.body = data.mid(end);
            end = data.size();
        }
        answers.append(answer);
        data.remove(0, end);
    }
    *rest = data;
    return answers;
}

constexpr bool Sanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

} // namespace

class TestDeferredReplies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
        // Loopback clients ask no proxy: the system's lookup runs on a thread of libproxy's whose
        // hand-over ThreadSanitizer cannot see.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
    }
    void init();
    void cleanup();
    void recordFileBytesAsBefore_data();
    void recordFileBytesAsBefore();
    void otherClientsServedWhileBuilt();
    void httpAnswersKeepOrder();
    void webSocketRepliesKeepOrder();
    void clientLeavesWhileBuilt_data();
    void clientLeavesWhileBuilt();
    void closingClientGetsNothingBuiltForIt();
    void serverGoesWhileBuilt();
    void spectrumAndRecordingBytesAsBefore();
    void replyHeldToTheWindow_data();
    void replyHeldToTheWindow();
    void slowReadersHoldAWindowEach();
    void clientsLeavingFreeTheirFiles();
    void refusalNeverLandsInsideAnAnswer();
    void connectionEndsAfterItsClientHasAll_data();
    void connectionEndsAfterItsClientHasAll();
    void noFrameFollowsAWebSocketClose();

private:
    QByteArray getBig() const { return "/records?action=get&path=big&extensions=edf;log"; }

    std::unique_ptr<Gate> m_gate;
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_edf;
    QByteArray m_log;
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<CommandTestServer> m_api;
};

void TestDeferredReplies::init()
{
    m_gate = std::make_unique<Gate>();
    m_dir = std::make_unique<QTemporaryDir>();
    // Over several pieces of the file reader, and not a multiple of 3.
    m_edf = randomBytes(2 * 1024 * 1024 + 1);
    m_log = "log line\n";
    for (const auto &[name, data] : {std::pair {QStringLiteral("big.edf"), m_edf},
             std::pair {QStringLiteral("big.log"), m_log}}) {
        QFile file(m_dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    m_context = std::make_unique<FakeApiContext>();
    m_context->folder = m_dir->path() + '/';
    m_api = std::make_unique<CommandTestServer>(m_context.get());
}

void TestDeferredReplies::cleanup()
{
    // Never leave a worker thread waiting: the server's destructor waits for it.
    m_gate->open();
    m_api.reset();
}

void TestDeferredReplies::recordFileBytesAsBefore_data()
{
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<bool>("pretty");
    QTest::newRow("compact") << QByteArray() << false;
    QTest::newRow("indented") << QByteArray("&pretty") << true;
}

void TestDeferredReplies::recordFileBytesAsBefore()
{
    QFETCH(QByteArray, suffix);
    QFETCH(bool, pretty);
    const RawReply reply = rawRequest(quint16(m_api->server.portHTTP()), "GET", getBig() + suffix);
    QCOMPARE(reply.statusLine, "HTTP/1.1 200 OK");
    QCOMPARE(reply.value("Content-Length").toLongLong(), reply.body.size());
    QCOMPARE(reply.body, canonical(reply.body, pretty));
    const QJsonObject files = CommandTestServer::json(reply.body).value("files").toObject();
    QCOMPARE(QByteArray::fromBase64(files.value("edf").toString().toLatin1()), m_edf);
    QCOMPARE(QByteArray::fromBase64(files.value("log").toString().toLatin1()), m_log);
    // The other roads give the same content.
    const QJsonObject viaWebSocket
        = m_api->webSocket("{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\", "
                           "\"extension\": \"edf\"}");
    QCOMPARE(viaWebSocket.value("files").toObject().value("edf"), files.value("edf"));
    const QString bridged
        = m_api->server.processManualMessage("{\"command\": \"records\", \"action\": \"get\", "
                                             "\"path\": \"big\", \"extension\": \"edf\"}");
    QCOMPARE(bridged.toUtf8(), canonical(bridged.toUtf8()));
    QCOMPARE(CommandTestServer::json(bridged.toUtf8()).value("files").toObject().value("edf"),
        files.value("edf"));
}

void TestDeferredReplies::otherClientsServedWhileBuilt()
{
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, quint16(m_api->server.portHTTP()));
    QVERIFY(big.waitForConnected(5000));
    big.write("GET " + getBig() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
    // The reply is being built: HTTP and WebSocket clients are served meanwhile.
    QCOMPARE(m_api->http("/version").value("result"), QJsonValue(true));
    QCOMPARE(m_api->webSocket("version").value("result"), QJsonValue(true));
    QCOMPARE(big.bytesAvailable(), 0);
    m_gate->open();
    QByteArray data;
    QList<QByteArray> bodies;
    QTRY_VERIFY_WITH_TIMEOUT(
        (data += big.readAll(), bodies += httpBodies(data), !bodies.isEmpty()), 20000);
    QCOMPARE(CommandTestServer::json(bodies.first()).value("result"), QJsonValue(true));
}

void TestDeferredReplies::httpAnswersKeepOrder()
{
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(m_api->server.portHTTP()));
    QVERIFY(client.waitForConnected(5000));
    // Pipelined: the big answer first, then a small one that is ready at once.
    client.write("GET " + getBig()
        + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
          "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
    QCOMPARE(m_api->http("/version").value("result"), QJsonValue(true));
    QCOMPARE(client.bytesAvailable(), 0);
    m_gate->open();
    QByteArray data;
    QList<QByteArray> bodies;
    QTRY_VERIFY_WITH_TIMEOUT(
        (data += client.readAll(), bodies += httpBodies(data), bodies.size() == 2), 20000);
    QCOMPARE(CommandTestServer::json(bodies.at(0)).value("command"), QJsonValue("records"));
    QCOMPARE(CommandTestServer::json(bodies.at(1)).value("command"), QJsonValue("version"));
}

void TestDeferredReplies::webSocketRepliesKeepOrder()
{
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    const auto socket = connectedWebSocket(quint16(m_api->server.portWebSocket()));
    QVERIFY(socket);
    QStringList replies;
    connect(socket.get(), &QWebSocket::textMessageReceived, this,
        [&replies](const QString &text) { replies.append(text); });
    const QString getBigEdf = "{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\", "
                              "\"extension\": \"edf\"}";
    socket->sendTextMessage(getBigEdf);
    socket->sendTextMessage(getBigEdf);
    socket->sendTextMessage("version");
    QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
    QCOMPARE(m_api->webSocket("version").value("result"), QJsonValue(true));
    // The client's later messages wait while its first reply is built: a client asking for many
    // files at once never has more than one of them in memory.
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.queuedMessageCount(), 2, 10000);
    QCOMPARE(m_api->server.replyWorker().pending(), 1);
    QVERIFY(replies.isEmpty());
    m_gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 3, 20000);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(CommandTestServer::json(replies.at(i).toUtf8()).value("command"),
            QJsonValue("records"));
        QCOMPARE(replies.at(i).toUtf8(), canonical(replies.at(i).toUtf8()));
    }
    QCOMPARE(
        CommandTestServer::json(replies.at(2).toUtf8()).value("command"), QJsonValue("version"));
}

void TestDeferredReplies::clientLeavesWhileBuilt_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("HTTP") << false;
    QTest::newRow("WebSocket") << true;
}

void TestDeferredReplies::clientLeavesWhileBuilt()
{
    QFETCH(bool, webSocket);
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    if (webSocket) {
        auto socket = connectedWebSocket(quint16(m_api->server.portWebSocket()));
        QVERIFY(socket);
        socket->sendTextMessage(
            "{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\"}");
        QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
        // An echo waits behind the reply, held; it is let go with its client.
        socket->sendBinaryMessage(QByteArray(1000, 'e'));
        QTRY_VERIFY_WITH_TIMEOUT(m_api->server.gate().heldBytes() >= 1000, 10000);
        socket->abort();
        socket.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_api->server.clientCount(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_api->server.gate().heldBytes(), 0, 10000);
    } else {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, quint16(m_api->server.portHTTP()));
        QVERIFY(client->waitForConnected(5000));
        client->write("GET " + getBig() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
        // It really leaves: a reset (the end of its bytes alone reads as a half-close, whose
        // answer is still due).
        const linger reset {1, 0};
        ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        client->abort();
        client.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_api->server.openHttpConnections(), 0, 10000);
    }
    // The gone connection's socket object is deleted before its answer is ready.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.replyWorker().pending(), 0, 20000);
    QCOMPARE(m_api->http("/version").value("result"), QJsonValue(true));
}

void TestDeferredReplies::closingClientGetsNothingBuiltForIt()
{
    // A reply built on a worker, and an echo waiting behind it, came back after the client's
    // close frame: the echo was written to the device Qt's WebSocket had closed behind its own
    // close frame (Qt's warning "device not open").
    QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    ConnectionLimits limits = m_api->server.limits();
    limits.closingGraceMs = 600'000;
    m_api->server.setLimits(limits);
    auto client = RawWebSocket::open(quint16(m_api->server.portWebSocket()), "127.0.0.1");
    QVERIFY(client);
    // It takes one byte and then reads nothing: it never sees the end, so its connection stays
    // closing (for a grace longer than the test) while the reply comes back.
    client->setReadBufferSize(1);
    client->write(
        RawWebSocket::frame("{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\"}"));
    QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 1, 10000);
    client->write(RawWebSocket::frame(QByteArray(1000, 'e'), 0x2)
        + RawWebSocket::frame(QByteArray("\x03\xe8", 2), 0x8));
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.endingConnections(), 1, 10000);
    QCOMPARE(m_api->server.clientCount(), 1);
    m_gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.replyWorker().pending(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.leavingReplies(), 0, 10000);
    // The client reads on, sees the end and closes: the server lets it go, the echo too.
    client->setReadBufferSize(0);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.clientCount(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.gate().heldBytes(), 0, 10000);
    // The server's close frame (echoing the code 1000) is all the client got.
    QCOMPARE(client->readAll(), QByteArray("\x88\x02\x03\xe8", 4));
}

void TestDeferredReplies::serverGoesWhileBuilt()
{
    m_api->server.replyWorker().setGate([gate = m_gate.get()] { gate->pass(); });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(m_api->server.portHTTP()));
    QVERIFY(client.waitForConnected(5000));
    client.write("GET " + getBig() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto socket = connectedWebSocket(quint16(m_api->server.portWebSocket()));
    QVERIFY(socket);
    socket->sendTextMessage("{\"command\": \"records\", \"action\": \"get\", \"path\": \"big\"}");
    QTRY_COMPARE_WITH_TIMEOUT(m_gate->entered(), 2, 10000);
    // Building or not yet, the worker is told to stop and its results are dropped.
    m_api->server.stop();
    m_gate->open();
    m_api.reset();
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 10000);
}

void TestDeferredReplies::spectrumAndRecordingBytesAsBefore()
{
    // Many channels of the generator, spectra every 0.25 s in data grab mode, then a recording.
    QStringList names;
    for (int i = 1; i <= 16; ++i)
        names << QStringLiteral("C%1").arg(i);
    GeneratorRig rig(names.join(','));
    CommandTestServer api(&rig.context);
    api.http("/startsearch");
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->getDeviceCount() > 0, 5000);
    QVERIFY(api.http("/startdevice?id=0").value("result").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->isDeviceStarted(), 5000);
    QCOMPARE(api.http("/enabledatagrabmode").value("result"), QJsonValue(true));
    QCOMPARE(api.http("/startrecord?path=session").value("result"), QJsonValue(true));
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->getSpectrumData().size() >= 3, 10000);
    for (const bool pretty : {false, true}) {
        const RawReply spectrum = rawRequest(
            quint16(api.server.portHTTP()), "GET", pretty ? "/getspectrum?pretty" : "/getspectrum");
        QCOMPARE(spectrum.body, canonical(spectrum.body, pretty));
        const QJsonArray history
            = CommandTestServer::json(spectrum.body).value("spectrum").toArray();
        QVERIFY(history.size() >= 3);
        QCOMPARE(history.first().toObject().value("d").toArray().size(), 16);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.core()->currentRecordDuration() >= 1, 5000);
    const RawReply stopped = rawRequest(quint16(api.server.portHTTP()), "GET", "/stoprecord");
    QCOMPARE(stopped.body, canonical(stopped.body));
    const QJsonObject reply = CommandTestServer::json(stopped.body);
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonObject edf = reply.value("files").toArray().first().toObject();
    QCOMPARE(edf.value("type"), QJsonValue("edf"));
    QFile file(rig.dir.filePath("session.edf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QByteArray::fromBase64(edf.value("data").toString().toLatin1()), file.readAll());
}

QTEST_MAIN(TestDeferredReplies)
#include "tst_deferredreplies.moc"

void TestDeferredReplies::replyHeldToTheWindow_data()
{
    QTest::addColumn<bool>("webSocket");
    QTest::newRow("HTTP") << false;
    QTest::newRow("WebSocket") << true;
}

void TestDeferredReplies::replyHeldToTheWindow()
{
    // A built reply used to be written whole into its connection's buffer: a client reading
    // slowly held all of it in the server's memory. Now it is made as the client takes it.
    QFETCH(bool, webSocket);
    ConnectionLimits limits = m_api->server.limits();
    limits.replyWindowBytes = 256 * 1024;
    m_api->server.setLimits(limits);
    // More than the kernel's buffers of both ends take before the server's own buffer fills.
    const QByteArray file = randomBytes(TcpBuffers::sendMost() * 3 / 2 + 4 * 1024 * 1024 + 1);
    {
        QFile huge(m_dir->filePath(QStringLiteral("huge.edf")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QCOMPARE(huge.write(file), file.size());
    }
    constexpr int receiveBuffer = 64 * 1024;
    std::unique_ptr<QTcpSocket> client;
    if (webSocket) {
        client = RawWebSocket::open(
            quint16(m_api->server.portWebSocket()), "127.0.0.1", nullptr, receiveBuffer);
        QVERIFY(client);
        client->write(RawWebSocket::frame("{\"command\": \"records\", \"action\": \"get\", "
                                          "\"path\": \"huge\", \"extension\": \"edf\"}"));
    } else {
        client = connectWithReceiveBuffer(quint16(m_api->server.portHTTP()), receiveBuffer);
        QVERIFY(client);
        client->write("GET /records?action=get&path=huge&extensions=edf HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\n\r\n");
    }
    // Nothing is read: the reply stops being made once the client's window is full.
    QTRY_VERIFY_WITH_TIMEOUT(m_api->server.unsentReplyBytes() >= limits.replyWindowBytes, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.replyWorker().pending(), 0, 10000);
    QVERIFY2(m_api->server.unsentReplyBytes()
            <= limits.replyWindowBytes + ReplyPump::PieceBytes + 64 * 1024,
        qPrintable(QString::number(m_api->server.unsentReplyBytes())));
    QCOMPARE(m_api->server.leavingReplies(), 1);

    // As the client reads, the rest follows: whole, the same bytes, in one message.
    client->setReadBufferSize(0);
    QByteArray data;
    QByteArray body;
    QList<int> opcodes;
    QList<QByteArray> bodies;
    QVERIFY(QTest::qWaitFor(
        [&] {
            data += client->readAll();
            if (webSocket)
                return RawWebSocket::serverMessage(data, &opcodes, &body);
            // Read by its Content-Length: its length was known before its first byte.
            bodies += httpBodies(data);
            return !bodies.isEmpty();
        },
        120000));
    if (webSocket) {
        // A text frame, then continuation frames.
        QVERIFY(opcodes.size() > 1);
        QCOMPARE(opcodes.first(), 0x1);
        QCOMPARE(opcodes.count(0x0), opcodes.size() - 1);
    } else {
        body = bodies.first();
    }
    QCOMPARE(body, canonical(body));
    QCOMPARE(QByteArray::fromBase64(CommandTestServer::json(body)
                                        .value("files")
                                        .toObject()
                                        .value("edf")
                                        .toString()
                                        .toLatin1()),
        file);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.leavingReplies(), 0, 10000);
    // Answers go on on the same connection afterwards.
    if (webSocket) {
        client->write(RawWebSocket::frame("version"));
        data.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (
                    data += client->readAll(), RawWebSocket::serverMessage(data, &opcodes, &body));
            },
            10000));
        QCOMPARE(CommandTestServer::json(body).value("command"), QJsonValue("version"));
    }
}

void TestDeferredReplies::slowReadersHoldAWindowEach()
{
    // 50 HTTP and 10 WebSocket clients ask for a 40 MiB recording and do not read: each used to
    // pin the whole 53 MiB reply. Now each holds its window and about a piece.
    constexpr int httpClients = 50;
    constexpr int webSocketClients = 10;
    constexpr qint64 fileBytes = 40 * 1024 * 1024;
    QVERIFY(writePattern(m_dir->filePath(QStringLiteral("forty.edf")), fileBytes));
    const ConnectionLimits &limits = m_api->server.limits();
    QVERIFY(PeakMemory::reset());
    const qint64 before = PeakMemory::current();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < httpClients; ++i) {
        auto client = connectWithReceiveBuffer(quint16(m_api->server.portHTTP()), 16 * 1024);
        QVERIFY(client);
        client->write("GET /records?action=get&path=forty&extensions=edf HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\n\r\n");
        clients.push_back(std::move(client));
    }
    for (int i = 0; i < webSocketClients; ++i) {
        auto client = RawWebSocket::open(
            quint16(m_api->server.portWebSocket()), "127.0.0.1", nullptr, 16 * 1024);
        QVERIFY(client);
        client->write(RawWebSocket::frame("{\"command\": \"records\", \"action\": \"get\", "
                                          "\"path\": \"forty\", \"extension\": \"edf\"}"));
        clients.push_back(std::move(client));
    }
    const int all = httpClients + webSocketClients;
    QTRY_VERIFY_WITH_TIMEOUT(
        m_api->server.unsentReplyBytes() >= all * limits.replyWindowBytes, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.replyWorker().pending(), 0, 10000);
    QCOMPARE(m_api->server.leavingReplies(), all);
    const qint64 grown = PeakMemory::peak() - before;
    // Allocator slack: a sanitizer keeps freed pieces in quarantine (256 MiB) and its shadow.
    const qint64 perClient = limits.replyWindowBytes + 2 * ReplyPump::PieceBytes;
    const qint64 bound
        = Sanitized ? 4 * all * perClient + 320 * 1024 * 1024 : all * perClient + 64 * 1024 * 1024;
    qInfo("resident growth %lld MiB, bound %lld MiB", grown >> 20, bound >> 20);
    QVERIFY(grown <= bound);
}

void TestDeferredReplies::clientsLeavingFreeTheirFiles()
{
    // 1,000 clients ask for a 40 MiB file and leave at once: every reply used to be built whole,
    // its file open and its descriptor held, for minutes. Now a reply stops with its client.
    constexpr int clientCount = 1000;
    rlimit files {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 8 * clientCount) {
        files.rlim_cur = qMin<rlim_t>(files.rlim_max, 8 * clientCount);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 4 * clientCount)
        QSKIP("not enough descriptors for this many clients");
    QVERIFY(writePattern(m_dir->filePath(QStringLiteral("forty.edf")), 40 * 1024 * 1024));
    ConnectionLimits limits = m_api->server.limits();
    limits.maxConnectionsPerPeer = 2 * clientCount;
    limits.maxConnectionsPerPort = 2 * clientCount;
    limits.listenBacklog = 2 * clientCount;
    m_api->server.setLimits(limits);
    QCOMPARE(m_api->http("/version").value("result"), QJsonValue(true));
    const int descriptors = openDescriptors();

    for (int i = 0; i < clientCount; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(m_api->server.portHTTP()));
        QVERIFY(client.waitForConnected(5000));
        client.write("GET /records?action=get&path=forty&extensions=edf HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\n\r\n");
        QVERIFY(client.waitForBytesWritten(5000));
        client.disconnectFromHost();
    }
    // Every request reached the server; each connection and its reply end with their client
    // (in 5 s in the release build; ThreadSanitizer's build took 56-61 s).
    constexpr int allEndMs = Sanitized ? 240'000 : 60'000;
    QTRY_VERIFY_WITH_TIMEOUT(m_api->server.openHttpConnections() == 0
            && m_api->server.leavingReplies() == 0 && m_api->server.replyWorker().pending() == 0
            && openDescriptors() <= descriptors,
        allEndMs);
    QCOMPARE(m_api->http("/version").value("result"), QJsonValue(true));
}

void TestDeferredReplies::refusalNeverLandsInsideAnAnswer()
{
    // A malformed request pipelined behind a big answer is refused while that answer is still
    // leaving in pieces: the refusal's own answer was written into the middle of its body.
    ConnectionLimits limits = m_api->server.limits();
    limits.replyWindowBytes = 256 * 1024;
    m_api->server.setLimits(limits);
    QVERIFY(writePattern(m_dir->filePath(QStringLiteral("huge.edf")),
        TcpBuffers::sendMost() * 3 / 2 + 4 * 1024 * 1024));
    auto client = connectWithReceiveBuffer(quint16(m_api->server.portHTTP()), 64 * 1024);
    QVERIFY(client);
    client->write("GET /records?action=get&path=huge&extensions=edf HTTP/1.1\r\n"
                  "Host: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(m_api->server.unsentReplyBytes() >= limits.replyWindowBytes, 20000);
    QCOMPARE(m_api->server.leavingReplies(), 1);
    client->write("NOT A REQUEST\r\n\r\n");
    QByteArray data;
    QVERIFY(readUntilClosed(client.get(), &data));
    QVERIFY(data.startsWith("HTTP/1.1 200 OK"));
    QVERIFY(!data.contains("400 Bad Request"));
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.leavingReplies(), 0, 10000);
}

void TestDeferredReplies::connectionEndsAfterItsClientHasAll_data()
{
    QTest::addColumn<QByteArray>("requests");
    // How each answer's body is framed, in order; "head-" answers HEAD, with the head of GET.
    QTest::addColumn<QByteArrayList>("framings");
    QTest::addColumn<QByteArray>("connection"); // the first answer's Connection header
    QTest::addColumn<bool>("halfClose"); // the client shuts its sending side after the requests
    QTest::addColumn<bool>("idleFirst"); // its keep-alive time ends while the kernel holds all
    QTest::addColumn<bool>("closes"); // the server ends the connection after the answers
    QTest::addColumn<int>("calls"); // commands run

    // Longer than a piece: made in pieces, its length known ahead (as files) or not.
    const QByteArray unknown = "/bigtext?n=3000000";
    const QByteArray known = "/bigtext?n=3000000&exact";
    const QByteArray small = "/bigtext?n=10";
    const auto http11
        = [](const QByteArray &method, const QByteArray &target, const QByteArray &more = {}) {
              return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "\r\n";
          };
    const auto http10 = [](const QByteArray &target, const QByteArray &more = {}) {
        return "GET " + target + " HTTP/1.0\r\n" + more + "\r\n";
    };
    const QByteArray host = "Host: 127.0.0.1\r\n";
    const QByteArray keepAlive = "Connection: keep-alive\r\n";

    QTest::newRow("keep-alive time up while the kernel holds the answer")
        << http11("GET", "/bigtext?n=400000&exact") << QByteArrayList {"length"} << QByteArray()
        << false << true << true << 1;
    QTest::newRow("HTTP/1.0 with Host, length unknown")
        << http10(unknown, host) << QByteArrayList {"close"} << QByteArray("close") << false
        << false << true << 1;
    QTest::newRow("HTTP/1.0 with Host, length known")
        << http10(known, host) << QByteArrayList {"length"} << QByteArray("close") << false << false
        << true << 1;
    QTest::newRow("HTTP/1.0 keep-alive, two requests")
        << http10(known, host + keepAlive) + http10(small, host + keepAlive)
        << QByteArrayList {"length", "length"} << QByteArray("keep-alive") << false << false
        << false << 2;
    QTest::newRow("HTTP/1.0 without Host, a request behind")
        << http10(unknown) + http10(small) << QByteArrayList {"close"} << QByteArray("close")
        << false << false << true << 1;
    QTest::newRow("HTTP/1.0 with Host, a request behind")
        << http10(known, host) + http10(small, host) << QByteArrayList {"length"}
        << QByteArray("close") << false << false << true << 1;
    QTest::newRow("HEAD, length known, a request behind")
        << http11("HEAD", known) + http11("GET", small) << QByteArrayList {"head-length", "length"}
        << QByteArray() << false << false << false << 2;
    QTest::newRow("HEAD, length unknown, a request behind")
        << http11("HEAD", unknown) + http11("GET", small)
        << QByteArrayList {"head-chunked", "length"} << QByteArray() << false << false << false
        << 2;
    QTest::newRow("HEAD of a whole answer, a request behind")
        << http11("HEAD", "/nosuchcommand") + http11("GET", small)
        << QByteArrayList {"head-length", "length"} << QByteArray() << false << false << false << 1;
    QTest::newRow("half-close after a small request")
        << http11("GET", small) << QByteArrayList {"length"} << QByteArray() << true << false
        << true << 1;
    QTest::newRow("half-close after a big request")
        << http11("GET", known) << QByteArrayList {"length"} << QByteArray() << true << false
        << true << 1;
    QTest::newRow("half-close after HTTP/1.0, length unknown")
        << http10(unknown) << QByteArrayList {"close"} << QByteArray("close") << true << false
        << true << 1;
    QTest::newRow("a request behind Connection: close")
        << http11("GET", unknown, "Connection: close\r\n") + http11("GET", small)
        << QByteArrayList {"chunked"} << QByteArray("close") << false << false << true << 1;
}

void TestDeferredReplies::connectionEndsAfterItsClientHasAll()
{
    // A connection's end lost what was sent: the keep-alive time ran from when the answer went
    // into the kernel and its end reset the connection with the answer's rest still there;
    // HTTP/1.0 clients got chunks and no end; HEAD got the body; a client that shut its sending
    // side got nothing; a connection closing after an answer still ran the requests behind it.
    QFETCH(QByteArray, requests);
    QFETCH(QByteArrayList, framings);
    QFETCH(QByteArray, connection);
    QFETCH(bool, halfClose);
    QFETCH(bool, idleFirst);
    QFETCH(bool, closes);
    QFETCH(int, calls);
    BigTextServer server;
    server.start();
    qint64 now = 1'000'000;
    server.setClock([&now] { return now; });
    ConnectionLimits limits = server.limits();
    limits.keepAliveIdleMs = 1000;
    server.setLimits(limits);
    auto client = connectWithReceiveBuffer(quint16(server.portHTTP()), 64 * 1024);
    QVERIFY(client);
    client->write(requests);
    QTRY_COMPARE(client->bytesToWrite(), 0);
    if (halfClose)
        QCOMPARE(::shutdown(int(client->socketDescriptor()), SHUT_WR), 0);
    if (idleFirst) {
        // The whole answer left for the kernel, and the client has not read any of it.
        QTRY_VERIFY_WITH_TIMEOUT(server.command->calls == 1 && server.leavingReplies() == 0
                && server.unsentReplyBytes() == 0,
            30'000);
        now += 2 * limits.keepAliveIdleMs;
        QTRY_VERIFY_WITH_TIMEOUT(
            server.endingConnections() == 1 || server.openHttpConnections() == 0, 10'000);
    }
    QList<bool> heads;
    for (const QByteArray &framing : framings)
        heads << framing.startsWith("head-");
    client->setReadBufferSize(0);
    QByteArray data;
    QByteArray rest;
    QList<SeenAnswer> answers;
    QVERIFY(QTest::qWaitFor(
        [&] {
            data += client->readAll();
            const bool closed = client->state() == QAbstractSocket::UnconnectedState;
            answers = readAnswers(data, heads, closed, &rest);
            return closed || (!closes && answers.size() == framings.size());
        },
        60'000));
    QCOMPARE(answers.size(), framings.size());
    QCOMPARE(rest, QByteArray());
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const SeenAnswer &answer = answers[i];
        const QByteArray &framing = framings[i];
        if (heads[i]) {
            QCOMPARE(answer.framing, "head");
            QVERIFY(framing == "head-length" ? !answer.header("Content-Length").isEmpty()
                                             : answer.header("Transfer-Encoding") == "chunked");
            continue;
        }
        QCOMPARE(answer.framing, framing);
        QCOMPARE(CommandTestServer::json(answer.body).value("result"), QJsonValue(true));
    }
    QCOMPARE(answers.first().header("Connection").toLower(), connection);
    QCOMPARE(server.command->calls, calls);
    if (!closes) {
        // The connection goes on.
        client->write("GET /bigtext?n=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        data.clear();
        QVERIFY(QTest::qWaitFor(
            [&] {
                data += client->readAll();
                return readAnswers(data, {false}, false, &rest).size() == 1;
            },
            10'000));
    }
}

void TestDeferredReplies::noFrameFollowsAWebSocketClose()
{
    // A client's close frame that arrived while a big reply was leaving was answered with the
    // server's close frame, and then one or two more frames of the reply followed it.
    ConnectionLimits limits = m_api->server.limits();
    limits.replyWindowBytes = 256 * 1024;
    m_api->server.setLimits(limits);
    QVERIFY(writePattern(m_dir->filePath(QStringLiteral("huge.edf")), 16 * 1024 * 1024));
    auto client = RawWebSocket::open(
        quint16(m_api->server.portWebSocket()), "127.0.0.1", nullptr, 64 * 1024);
    QVERIFY(client);
    client->write(RawWebSocket::frame("{\"command\": \"records\", \"action\": \"get\", "
                                      "\"path\": \"huge\", \"extension\": \"edf\"}"));
    QTRY_VERIFY_WITH_TIMEOUT(m_api->server.leavingReplies() == 1
            && m_api->server.unsentReplyBytes() >= limits.replyWindowBytes,
        20'000);
    client->write(RawWebSocket::frame(QByteArray("\x03\xe8", 2), 0x8));
    QByteArray data;
    QVERIFY(readUntilClosed(client.get(), &data));
    // The frames as they came: the close frame is the last.
    QList<int> opcodes;
    qsizetype at = 0;
    while (at + 2 <= data.size()) {
        qint64 length = quint8(data[at + 1]) & 0x7f;
        qsizetype head = 2;
        if (length >= 126) {
            const int bytes = length == 126 ? 2 : 8;
            length = 0;
            for (int i = 0; i < bytes; ++i)
                length = length << 8 | quint8(data[at + 2 + i]);
            head += bytes;
        }
        opcodes << (quint8(data[at]) & 0x0f);
        at += head + length;
    }
    QCOMPARE(at, data.size());
    QVERIFY(opcodes.contains(0x8));
    QCOMPARE(opcodes.last(), 0x8);
    QTRY_COMPARE_WITH_TIMEOUT(m_api->server.leavingReplies(), 0, 10'000);
}
