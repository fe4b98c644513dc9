// The API transport through real sockets: HTTP replies, static files of the web folder, the
// WebSocket queue and the in-process road.
#include "apitestclient.h"
#include "rawwebsocket.h"

#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "foundation/globalconsole.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

using namespace ApiTestClient;

namespace {

// Writes its arguments, its referrer and the body back; also writes "result" and "time", which
// the server must overwrite.
class EchoArgs : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    // Counts every run of processCommand, including runs reached through processCommandWithBody,
    // so a test can show that a refused request never reached the command.
    int calls = 0;
    // Copies each argument into "args" as a string and stores the referrer as an int. The tests
    // then find "command", "result" and "time" in the reply, and "time" is a timestamp string, not
    // 5.
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override
    {
        ++calls;
        QJsonObject echoed;
        for (auto it = args.cbegin(); it != args.cend(); ++it)
            echoed.insert(it.key(), it.value());
        result.insert("args", echoed);
        result.insert("referrer", int(referrer));
        result.insert("result", "overwritten");
        result.insert("time", 5);
        return true;
    }
    // Records the body as UTF-8 text and then delegates. A request with a body therefore gets both
    // "body" and the usual echo in its reply, and still adds exactly one to calls.
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override
    {
        result.insert("body", QString::fromUtf8(body));
        return processCommand(referrer, result, args);
    }
};

// Returns false with its own "error" text. The tests expect "result" false and "error" "boom" in
// the reply, so a failing command's error passes through to the client.
class FailWithError : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    bool processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &) override
    {
        result.insert("error", "boom");
        return false;
    }
};

// Waits in a local event loop, as commands that make blocking online requests do.
class SpinLoop : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    // Counts runs. A test compares it with the number of spinloop messages sent, to show that a
    // message is handled exactly once even while a nested loop runs.
    int calls = 0;
    // When set, runs before the nested loop starts. This lets a test act, for example abort a
    // client, while the command is still in progress.
    std::function<void()> whileSpinning;
    bool processCommand(Referrer, QJsonObject &, QMap<QString, QString> &) override
    {
        ++calls;
        if (whileSpinning)
            whileSpinning();
        QEventLoop loop;
        // Four queue intervals keep the nested loop alive across several server ticks. Any tick
        // that ran inside it and took the same messages again would show up as extra echo calls.
        QTimer::singleShot(4 * HTWSServer::QueueIntervalMs, &loop, &QEventLoop::quit);
        loop.exec();
        return true;
    }
};

// Listens on localhost only. A port of 0 lets the system choose a free port, which the tests read
// back through portHTTP and portWebSocket.
class TestServer : public HTWSServer
{
public:
    explicit TestServer(const QString &webFolder, int httpPort = 0, int webSocketPort = 0)
        : HTWSServer(httpPort, webSocketPort, webFolder, "test", nullptr, QHostAddress::LocalHost)
    {
        echo = new EchoArgs(this);
        fail = new FailWithError(this);
        spin = new SpinLoop(this);
        // The tests reach these three commands as "echoargs", "failwitherror" and "spinloop".
        // updateCommandReference runs only after all three are in the list.
        commands << echo << fail << spin;
        updateCommandReference();
    }
    // As the program sends what every client gets (the control options).
    void sendToEveryClient(const QString &text)
    {
        // Iterates a copy of the client list, so the loop is not affected if the list changes
        // while text is being sent.
        const auto recipients = clients;
        for (QWebSocket *socket : recipients)
            sendText(socket, text);
    }
    EchoArgs *echo;
    FailWithError *fail;
    SpinLoop *spin;
};

// Unparsable bytes or a non-object document give an empty object. Field lookups then give
// undefined values, and the comparisons fail instead of crashing.
QJsonObject json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// Waits up to 5 s until the spy holds at least index + 1 signals, then parses the text of that
// signal. On timeout it returns an empty object, which callers test with isEmpty.
QJsonObject nextText(QWebSocket *, QSignalSpy &spy, int index)
{
    if (spy.size() <= index && !QTest::qWaitFor([&] { return spy.size() > index; }, 5000))
        return {};
    return json(spy.at(index).at(0).toString().toUtf8());
}

// Reads the "VmRSS:" line of the Linux status file: "VmRSS:   12345 kB" becomes "12345 kB" after
// mid(6) and trimmed, and its first space-separated field gives 12345. Where the file cannot be
// opened or lacks the line, the result is 0.
long residentKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// What came back for raw request bytes sent on a connection of their own: the status line and
// body of the first answer (read by its Content-Length), and whether the server then closed
// the connection (waited for only with waitForClose).
struct Exchange
{
    QByteArray status;
    QByteArray body;
    bool closed = false;
};

// Writes all the bytes at once and polls for up to 10 s. Without waitForClose, it stops as soon as
// the first answer is complete; with it, it stops only when the socket is unconnected. If
// connecting fails, the result has an empty status and closed is false.
Exchange exchange(quint16 port, const QByteArray &bytes, bool waitForClose)
{
    Exchange out;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return out;
    socket.write(bytes);
    QByteArray data;
    // The first answer is complete once its head has ended and the data holds Content-Length more
    // bytes after the blank line. For example, with the head ending at 100 and "Content-Length:
    // 4", 108 bytes are needed. The 15 skipped bytes are the length of "content-length:".
    const auto answered = [&] {
        const qsizetype end = data.indexOf("\r\n\r\n");
        const qsizetype at = data.toLower().indexOf("content-length:");
        // A Content-Length found after the end of the head belongs to a body or a later answer,
        // not to this head.
        if (end < 0 || at < 0 || at > end)
            return false;
        const qint64 length
            = data.mid(at + 15, data.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return data.size() >= end + 4 + length;
    };
    (void)QTest::qWaitFor(
        [&] {
            data += socket.readAll();
            // Refreshed on every poll, so it describes the socket at the moment waiting stopped,
            // including a timeout.
            out.closed = socket.state() == QAbstractSocket::UnconnectedState;
            return out.closed || (answered() && !waitForClose);
        },
        10'000);
    // Picks up bytes that arrived between the last poll and the disconnect.
    data += socket.readAll();
    out.status = data.left(data.indexOf("\r\n"));
    const qsizetype end = data.indexOf("\r\n\r\n");
    const qsizetype at = data.toLower().indexOf("content-length:");
    // The body is taken only when the head and its length were found. If fewer bytes came, mid
    // returns what is there, so a cut-off answer yields a shorter body.
    if (end >= 0 && at >= 0 && at < end)
        out.body = data.mid(
            end + 4, data.mid(at + 15, data.indexOf("\r\n", at) - at - 15).trimmed().toLongLong());
    return out;
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// init builds a fresh temporary folder and server for each test, and cleanup removes them. Size
// limits, grace times and call counters set by one test therefore never reach the next.
class TestHTWSServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void httpCommands_data();
    void httpCommands();
    void httpPrettyAndHeaders();
    void httpAnswersExactlyAndRoutesEachRequest();
    void httpBodySelectsBodyHandler();
    void httpBodyOverLimit();
    void httpRequestFarOverLimitIsCutOff();
    void throughNetworkAccessManager();
    void connectionCloseIsHonoured_data();
    void connectionCloseIsHonoured();
    void headsNotReadWholeAreRefused_data();
    void headsNotReadWholeAreRefused();
    void ambiguousFramingIsRefusedAndClosed_data();
    void ambiguousFramingIsRefusedAndClosed();

    void staticFiles_data();
    void staticFiles();
    void staticFileOutsideFolder_data();
    void staticFileOutsideFolder();
    void rootWithoutIndex();
    void videoContentRange();

    void webSocketEnvelope_data();
    void webSocketEnvelope();
    void webSocketRepliesInOrderWithinOneTick();
    void webSocketBinaryEchoToSenderOnly();
    void webSocketClientLeavesBeforeReply();
    void webSocketNestedEventLoopHandlesEachMessageOnce();
    void webSocketMessageOverLimitClosesOnlyThatClient();
    void webSocketClosingClientGetsNoMoreMessages();
    void webSocketClientKeptClosingGetsNoMoreMessages();

    void manualMessage();
    void stopClosesOnlyTheWebSocketServer();
    void portInUseIsReported();
    void manyClientsPollingAreServedInOrder();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_web;
    std::unique_ptr<TestServer> m_server;
    // portHTTP returns an int; the raw helpers take a quint16.
    quint16 httpPort() const { return quint16(m_server->portHTTP()); }
};

// The web folder holds an index page, a file with an upper-case extension, a subfolder page, a
// style sheet and a JSON file. secret.txt sits one level above the web folder. The two symlinks
// lead from the web folder to it and to its parent, for the tests that try to escape the folder.
void TestHTWSServer::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_web = m_root->path() + "/web";
    QVERIFY(QDir().mkpath(m_web + "/sub"));
    QVERIFY(writeFile(m_web + "/index.html", "<html>index</html>"));
    QVERIFY(writeFile(m_web + "/app.JS", "var a = 1;"));
    QVERIFY(writeFile(m_web + "/sub/page.html", "<p>sub</p>"));
    QVERIFY(writeFile(m_web + "/style.css", "p {}"));
    QVERIFY(writeFile(m_web + "/data.json", "{}"));
    QVERIFY(writeFile(m_root->path() + "/secret.txt", "secret"));
    QVERIFY(QFile::link(m_root->path() + "/secret.txt", m_web + "/link.txt"));
    QVERIFY(QFile::link(m_root->path(), m_web + "/up"));
    m_server = std::make_unique<TestServer>(m_web);
    // HTTP listens from the constructor on; WebSocket listens only after start, as the next two
    // lines check.
    QVERIFY(m_server->isListeningHttp());
    m_server->start();
    QVERIFY(m_server->isListeningWebSocket());
}

void TestHTWSServer::cleanup()
{
    // The server is destroyed before its web folder is deleted.
    m_server.reset();
    m_root.reset();
}

// The command column is the name the server reports: lower-cased, with slashes removed and the
// query split off. For example, "/js/app.js?v=2" names no file, so it is read as a command,
// reported as "jsapp.js" and refused as unsupported.
void TestHTWSServer::httpCommands_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    const QString unsupported = "Unsupported command '%1'. Please use 'help' command to see the "
                                "list of supported commands";
    QTest::newRow("registered") << QByteArray("/echoargs") << "echoargs" << true << "";
    QTest::newRow("mixed case") << QByteArray("/EchoArgs?x=1") << "echoargs" << true << "";
    QTest::newRow("slashes removed") << QByteArray("/echo/args") << "echoargs" << true << "";
    QTest::newRow("failing command")
        << QByteArray("/failwitherror") << "failwitherror" << false << "boom";
    QTest::newRow("unknown") << QByteArray("/listDevices") << "listdevices" << false
                             << unsupported.arg("listdevices");
    QTest::newRow("file query is part of the path")
        << QByteArray("/js/app.js?v=2") << "jsapp.js" << false << unsupported.arg("jsapp.js");
    QTest::newRow("missing file") << QByteArray("/nothing.html") << "nothing.html" << false
                                  << unsupported.arg("nothing.html");
    // Same target as "registered". The test switches the method to POST by this tag, since the
    // table has no method column.
    QTest::newRow("POST works alike") << QByteArray("/echoargs") << "echoargs" << true << "";
}

void TestHTWSServer::httpCommands()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, command);
    QFETCH(bool, result);
    QFETCH(QString, error);
    // The method is chosen by data tag because the rows carry only targets.
    const QByteArray method
        = QTest::currentDataTag() == QByteArray("POST works alike") ? "POST" : "GET";
    const RawReply reply = rawRequest(httpPort(), method, target);
    // Unknown and failing commands still answer 200; the failure is reported only in the JSON.
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    const QJsonObject object = json(reply.body);
    QCOMPARE(object.value("command").toString(), command);
    QCOMPARE(object.value("result"), QJsonValue(result));
    QCOMPARE(object.value("error").toString(), error);
    // EchoArgs wrote 5 into "time", so a valid timestamp in this format shows the server's value
    // replaced it.
    QVERIFY(QDateTime::fromString(object.value("time").toString(), "yyyy.MM.dd-hh.mm.ss.zzz")
                .isValid());
}

void TestHTWSServer::httpPrettyAndHeaders()
{
    // "%31" must decode to "1", while "+" stays a literal plus ("a+b"): query values are
    // percent-decoded, but plus is not read as a space.
    const RawReply compact = rawRequest(httpPort(), "GET", "/echoargs?node=%31&t=a+b");
    QVERIFY(!compact.body.contains('\n'));
    QCOMPARE(compact.value("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(compact.value("Access-Control-Allow-Origin"), QByteArray("*"));
    // Exactly one Content-Length header, whose value equals the real body size.
    QCOMPARE(compact.values("Content-Length").size(), 1);
    QCOMPARE(compact.value("Content-Length").toLongLong(), compact.body.size());
    const QJsonObject args = json(compact.body).value("args").toObject();
    QCOMPARE(args.value("node").toString(), "1");
    QCOMPARE(args.value("t").toString(), "a+b");
    QCOMPARE(json(compact.body).value("referrer").toInt(), int(Referrer::HTTP));

    // A bare "pretty" key switches to indented JSON. Qt's indented output uses four spaces, hence
    // the "\n    \"" check.
    const RawReply pretty = rawRequest(httpPort(), "GET", "/echoargs?pretty");
    QVERIFY(pretty.body.contains("\n    \""));
    QCOMPARE(json(pretty.body).value("result"), QJsonValue(true));
    // "Pretty" is not "pretty".
    QVERIFY(!rawRequest(httpPort(), "GET", "/echoargs?Pretty").body.contains('\n'));
}

// The answer is assembled in one buffer and the last URL's routing is kept for the next
// request: the headers must stay these, in this order, the body Qt's compact text, and a
// repeated, a changed and a returning URL must each reach the command with its own arguments.
void TestHTWSServer::httpAnswersExactlyAndRoutesEachRequest()
{
    // A repeated URL, a case change, a different command and a return to an earlier URL. "%C3%A9"
    // is é percent-encoded as UTF-8. The failing row expects an empty "a" because FailWithError
    // writes no args.
    const QList<QPair<QByteArray, QString>> requests {{"/echoargs?a=1", "1"},
        {"/echoargs?a=1", "1"}, {"/EchoArgs?a=2", "2"}, {"/failwitherror?a=3", QString()},
        {"/echoargs?a=1", "1"}, {"/echoargs?a=%C3%A9", QStringLiteral("é")}};
    for (const auto &[target, a] : requests) {
        const RawReply reply = rawRequest(httpPort(), "GET", target);
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
        // The exact header list, in this order, with nothing else.
        const QList<QPair<QByteArray, QByteArray>> headers {
            {"Content-Type", "application/json; charset=UTF-8"},
            {"Content-Length", QByteArray::number(reply.body.size())},
            {"Access-Control-Allow-Origin", "*"}};
        QCOMPARE(reply.headers, headers);
        const QJsonObject object = json(reply.body);
        // The body must equal, byte for byte, what Qt's compact writer gives for the same object.
        QCOMPARE(reply.body, QJsonDocument(object).toJson(QJsonDocument::Compact));
        // Decided on the lower-cased target, so "/EchoArgs?a=2" also counts as an echo request.
        const bool echo = target.toLower().startsWith("/echoargs");
        QCOMPARE(object.value("command").toString(), echo ? "echoargs" : "failwitherror");
        QCOMPARE(object.value("result"), QJsonValue(echo));
        QCOMPARE(object.value("args").toObject().value("a").toString(), a);
    }
}

// A request with a body goes to processCommandWithBody; the "body" key in the reply shows that it
// did.
void TestHTWSServer::httpBodySelectsBodyHandler()
{
    const RawReply reply = rawRequest(httpPort(), "POST", "/echoargs", "payload");
    QCOMPARE(json(reply.body).value("body").toString(), "payload");
    QCOMPARE(json(reply.body).value("result"), QJsonValue(true));
}

void TestHTWSServer::httpBodyOverLimit()
{
    // The first limit bounds HTTP bodies; the second is the WebSocket message limit, also used by
    // the oversized-message test. With 16, a 17-byte body is refused inside a JSON reply, and
    // exactly 16 bytes is accepted.
    m_server->setSizeLimits(16, 1024);
    const RawReply reply = rawRequest(httpPort(), "POST", "/echoargs", QByteArray(17, 'x'));
    const QJsonObject object = json(reply.body);
    QCOMPARE(object.value("result"), QJsonValue(false));
    QCOMPARE(object.value("command").toString(), "echoargs");
    QCOMPARE(object.value("error").toString(), "The request body is larger than 16 bytes");
    // Zero calls: the refusal happens before the command is dispatched.
    QCOMPARE(m_server->echo->calls, 0);
    QCOMPARE(
        json(rawRequest(httpPort(), "POST", "/echoargs", QByteArray(16, 'x')).body).value("result"),
        QJsonValue(true));
}

// The body exceeds MaxHeaderBytes by 64 KiB and also exceeds the 1 KiB body limit. The server
// answers 413 and closes instead of giving a JSON reply. The answer is checked only if one
// arrived, because the close may come first.
void TestHTWSServer::httpRequestFarOverLimitIsCutOff()
{
    m_server->setSizeLimits(1024, 1024);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, httpPort());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray body(HTWSServer::MaxHeaderBytes + 64 * 1024, 'x');
    socket.write("POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The server answers 413 and closes; a client still sending may see only the close.
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    answer += socket.readAll();
    if (!answer.isEmpty()) {
        QVERIFY(answer.startsWith("HTTP/1.1 413 Payload Too Large"));
        QVERIFY(answer.contains("The request is larger than"));
    }
    // Zero calls shows the oversized request was never dispatched.
    QCOMPARE(m_server->echo->calls, 0);
    // The server goes on serving others.
    QCOMPARE(
        json(rawRequest(httpPort(), "GET", "/echoargs").body).value("result"), QJsonValue(true));
}

// Qt's own HTTP client must read the server's answer as a valid reply with no network error, and
// see the decoded argument.
void TestHTWSServer::throughNetworkAccessManager()
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/echoargs?a=1").arg(httpPort())))));
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QJsonObject object = json(reply->readAll());
    QCOMPARE(object.value("command").toString(), "echoargs");
    QCOMPARE(object.value("args").toObject().value("a").toString(), "1");
}

// Two ways to ask for a close: a "Connection: close" header on HTTP/1.1, or HTTP/1.0 with no
// headers at all. Each way is tried on commands, static files or the /api reference page.
void TestHTWSServer::connectionCloseIsHonoured_data()
{
    QTest::addColumn<QByteArray>("request");
    const QByteArray close = " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const QByteArray http10 = " HTTP/1.0\r\n\r\n";
    QTest::newRow("command, Connection: close") << "GET /echoargs" + close;
    QTest::newRow("file, Connection: close") << "GET /index.html" + close;
    QTest::newRow("reference page, Connection: close") << "GET /api" + close;
    QTest::newRow("command, HTTP/1.0") << "GET /echoargs" + http10;
    QTest::newRow("file, HTTP/1.0") << "GET /app.JS" + http10;
}

void TestHTWSServer::connectionCloseIsHonoured()
{
    // Qt's server never closes a connection itself, so a client that reads until the server
    // closes (as HTTP/1.0 tools do after "Connection: close") used to wait forever. A file's
    // answer said "Connection: keep-alive" and "Keep-Alive: timeout=30" all the same.
    QFETCH(QByteArray, request);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, httpPort());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QByteArray all;
    // Succeeds only if the server itself closes within 5 s; a server that kept the connection open
    // would time out here.
    QVERIFY(QTest::qWaitFor(
        [&] {
            all += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    all += socket.readAll();
    QVERIFY(all.startsWith("HTTP/1.1 200 OK"));
    // Only the lower-cased head is searched, so the body cannot satisfy or spoil the header
    // checks.
    const QByteArray head = all.left(all.indexOf("\r\n\r\n")).toLower();
    QVERIFY2(head.contains("\r\nconnection: close"), head.constData());
    QVERIFY2(!head.contains("keep-alive"), head.constData());
}

void TestHTWSServer::headsNotReadWholeAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("runs");
    // Builds count header lines with distinct names: X-Custom-0, X-Custom-1, and so on.
    const auto lines = [](int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += "X-Custom-" + QByteArray::number(i) + ": a\r\n";
        return text;
    };
    // Five header lines of the kind a browser's fetch sends, so the foreign-Host rows look like a
    // request from another site's page.
    const QByteArray browser = "User-Agent: Mozilla/5.0\r\nAccept: */*\r\nAccept-Language: en\r\n"
                               "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n";
    // The request line plus Host plus the five browser lines. With 91 more lines, the head has 97
    // header lines.
    const QByteArray foreignHost
        = "GET /echoargs?a=1 HTTP/1.1\r\nHost: evil.example:4336\r\n" + browser;
    // A POST whose four-byte body, "data", follows the head in each foreign-Origin row.
    const QByteArray foreignOrigin = "POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1:4336\r\n"
                                     "Origin: http://evil.example\r\nContent-Length: 4\r\n";
    QTest::newRow("foreign Host, 91 more lines") << foreignHost + lines(91) + "\r\n"
                                                 << QByteArray("HTTP/1.1 431") << false;
    QTest::newRow("foreign Host, 150 more lines") << foreignHost + lines(150) + "\r\n"
                                                  << QByteArray("HTTP/1.1 431") << false;
    QTest::newRow("foreign Host, a header of 200 KB")
        << foreignHost + "X-Big: " + QByteArray(200 * 1000, 'a') + "\r\n\r\n"
        << QByteArray("HTTP/1.1 431") << false;
    QTest::newRow("foreign Origin, 91 more lines")
        << foreignOrigin + lines(91) + "\r\ndata" << QByteArray("HTTP/1.1 431") << false;
    QTest::newRow("foreign Origin, 120 more lines")
        << foreignOrigin + lines(120) + "\r\ndata" << QByteArray("HTTP/1.1 431") << false;
    QTest::newRow("foreign Origin, a header of 200 KB")
        << foreignOrigin + "X-Big: " + QByteArray(200 * 1000, 'a') + "\r\n\r\ndata"
        << QByteArray("HTTP/1.1 431") << false;
    // At the limit the head is read whole: the Host is seen and refused by the rule.
    QTest::newRow("foreign Host last, as many lines as allowed")
        << "GET /echoargs?a=1 HTTP/1.1\r\n" + lines(63) + "Host: evil.example:4336\r\n\r\n"
        << QByteArray("HTTP/1.1 200") << false;
    QTest::newRow("local, as many lines as allowed")
        << "GET /echoargs?a=1 HTTP/1.1\r\n" + lines(63) + "Host: 127.0.0.1\r\n\r\n"
        << QByteArray("HTTP/1.1 200") << true;
    // HTTP/1.1 requires Host, so its absence is a 400; HTTP/1.0 without Host still runs.
    QTest::newRow("HTTP/1.1 without Host")
        << QByteArray("GET /echoargs?a=1 HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 400") << false;
    QTest::newRow("HTTP/1.1 without Host, many lines")
        << "GET /echoargs?a=1 HTTP/1.1\r\n" + lines(30) + "\r\n"
        << QByteArray("HTTP/1.1 400") << false;
    QTest::newRow("HTTP/1.0 without Host")
        << QByteArray("GET /echoargs?a=1 HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200") << true;
}

// Qt's server drops every header of a request with 101 header lines or a head of about 128 KiB;
// the request then looked like one without Host or Origin and ran, whatever page sent it.
void TestHTWSServer::headsNotReadWholeAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(bool, runs);
    // Refused rows are those not expecting 200; for them, the exchange waits for the server to
    // close.
    const bool refused = !status.endsWith("200");
    const Exchange answer = exchange(httpPort(), request, refused);
    if (refused) {
        QVERIFY(answer.closed);
        // A client still sending when the server closes may see only the close.
        if (!answer.status.isEmpty())
            QVERIFY2(answer.status.startsWith(status), answer.status.constData());
        // Exactly one malformed-request refusal is recorded, and the gate starts at zero because
        // each test has a fresh server.
        QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::MalformedRequest), 1);
    } else {
        QVERIFY2(answer.status.startsWith(status), answer.status.constData());
        const QJsonObject reply = json(answer.body);
        // Accepted heads with a foreign Host or Origin still answer 200, but with result false and
        // the cross-site error.
        QCOMPARE(reply.value("result"), QJsonValue(runs));
        if (!runs)
            QCOMPARE(
                reply.value("error").toString(), "Requests from pages of other sites are refused");
    }
    QCOMPARE(m_server->echo->calls, runs ? 1 : 0);
}

// Conflicting length headers, a chunked body with a length, and duplicate Host lines are refused.
// A repeated identical Content-Length and a plain chunked body are accepted.
void TestHTWSServer::ambiguousFramingIsRefusedAndClosed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("refused");
    const QByteArray post = "POST /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    QTest::newRow("Content-Length with Transfer-Encoding")
        << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
        << true;
    QTest::newRow("Transfer-Encoding with Content-Length")
        << post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"
        << true;
    QTest::newRow("two different Content-Length")
        << post + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nhello" << true;
    QTest::newRow("two Host headers")
        << QByteArray("GET /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n")
        << true;
    QTest::newRow("two Host headers, both local")
        << QByteArray("GET /echoargs HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n")
        << true;
    QTest::newRow("the same Content-Length twice")
        << post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello" << false;
    QTest::newRow("a chunked body")
        << post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
        << false;
}

// Qt's server took the lengths, the chunks and the Host as it pleased, and ran the request
// pipelined behind: two readers of the stream (a proxy, this server) could see different
// requests in it.
void TestHTWSServer::ambiguousFramingIsRefusedAndClosed()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, refused);
    // Sent on the same connection after the first request. If the two framings were read
    // differently, this second request could run, so refused rows must show no "behind" and no
    // echo call.
    const QByteArray pipelined = "GET /echoargs?behind=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const Exchange answer = exchange(httpPort(), request + pipelined, refused);
    if (!refused) {
        QVERIFY2(answer.status.startsWith("HTTP/1.1 200"), answer.status.constData());
        // Both accepted rows carry "hello" as the body, once by Content-Length 5 and once as a
        // single five-byte chunk.
        QCOMPARE(json(answer.body).value("body").toString(), "hello");
        return;
    }
    QVERIFY(answer.closed);
    QVERIFY2(answer.status.startsWith("HTTP/1.1 400"), answer.status.constData());
    QVERIFY(!answer.body.contains("behind"));
    QCOMPARE(m_server->echo->calls, 0);
}

// The rows expect content types chosen by extension regardless of its case ("app.JS"). A query on
// the root still serves the index, and a "./" segment is resolved.
void TestHTWSServer::staticFiles_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("root") << QByteArray("/") << QByteArray("<html>index</html>")
                          << QByteArray("text/html; charset=UTF-8");
    QTest::newRow("root with mode")
        << QByteArray("/?mode=noburger") << QByteArray("<html>index</html>")
        << QByteArray("text/html; charset=UTF-8");
    QTest::newRow("js in any case") << QByteArray("/app.JS") << QByteArray("var a = 1;")
                                    << QByteArray("application/javascript; charset=UTF-8");
    QTest::newRow("subfolder") << QByteArray("/sub/page.html") << QByteArray("<p>sub</p>")
                               << QByteArray("text/html; charset=UTF-8");
    QTest::newRow("css") << QByteArray("/style.css") << QByteArray("p {}")
                         << QByteArray("text/css");
    QTest::newRow("json file") << QByteArray("/data.json") << QByteArray("{}")
                               << QByteArray("application/json");
    QTest::newRow("dot segment inside")
        << QByteArray("/sub/./page.html") << QByteArray("<p>sub</p>")
        << QByteArray("text/html; charset=UTF-8");
}

// File answers carry keep-alive, byte-range and CORS headers, and for non-video files no
// Content-Range; JSON command answers have a different, fixed header list.
void TestHTWSServer::staticFiles()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    const RawReply reply = rawRequest(httpPort(), "GET", target);
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.value("Content-Type"), contentType);
    QCOMPARE(reply.values("Content-Length"), QList<QByteArray> {QByteArray::number(body.size())});
    QCOMPARE(reply.value("Accept-Ranges"), QByteArray("bytes"));
    QCOMPARE(reply.value("Connection"), QByteArray("keep-alive"));
    QCOMPARE(reply.value("Keep-Alive"), QByteArray("timeout=30, max=1000"));
    QCOMPARE(reply.value("Access-Control-Allow-Origin"), QByteArray("*"));
    QVERIFY(reply.values("Content-Range").isEmpty());
}

// Each row tries to reach secret.txt above the web folder: through dot segments, their
// percent-encoded forms, an encoded slash, the two symlinks, an absolute path or backslashes.
void TestHTWSServer::staticFileOutsideFolder_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("dot dot") << QByteArray("/../secret.txt");
    QTest::newRow("dot dot in subfolder") << QByteArray("/sub/../../secret.txt");
    QTest::newRow("encoded dot dot") << QByteArray("/%2e%2e/secret.txt");
    QTest::newRow("encoded upper case") << QByteArray("/%2E%2E/secret.txt");
    QTest::newRow("encoded slash") << QByteArray("/..%2fsecret.txt");
    QTest::newRow("symlink to a file outside") << QByteArray("/link.txt");
    QTest::newRow("symlink to a folder outside") << QByteArray("/up/secret.txt");
    // A doubled slash followed by the temporary path without its leading slash, so the request
    // path is itself absolute.
    QTest::newRow("absolute path")
        << QByteArray("//") + QFile::encodeName(QDir::tempPath()).mid(1) + "/secret.txt";
    QTest::newRow("backslashes") << QByteArray("/..\\secret.txt");
}

void TestHTWSServer::staticFileOutsideFolder()
{
    QFETCH(QByteArray, target);
    // An absolute request for the real secret file as well.
    if (QTest::currentDataTag() == QByteArray("absolute path"))
        target = "//" + QFile::encodeName(m_root->path()).mid(1) + "/secret.txt";
    const RawReply reply = rawRequest(httpPort(), "GET", target);
    QVERIFY2(!reply.statusLine.isEmpty(), "no answer");
    // Neither the file's raw text nor a JSON string ending in it may come back. Instead, the
    // request falls through to a JSON reply with result false.
    QVERIFY(!reply.body.contains("secret\"") && reply.body != "secret");
    QCOMPARE(reply.value("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(json(reply.body).value("result"), QJsonValue(false));
}

// With index.html removed, the root and the root with a query both fall through to command
// handling under an empty name, which is refused as unsupported.
void TestHTWSServer::rootWithoutIndex()
{
    QVERIFY(QFile::remove(m_web + "/index.html"));
    for (const QByteArray &target : {QByteArray("/"), QByteArray("/?mode=noburger")}) {
        const QJsonObject object = json(rawRequest(httpPort(), "GET", target).body);
        QCOMPARE(object.value("command").toString(), "");
        QCOMPARE(object.value("result"), QJsonValue(false));
        QVERIFY(object.value("error").toString().startsWith("Unsupported command ''"));
    }
}

// Video files get a Content-Range covering the whole file even for a plain GET. The last index is
// size minus one: 1000 bytes give "bytes 0-999/1000", and 10 give "bytes 0-9/10".
void TestHTWSServer::videoContentRange()
{
    QVERIFY(writeFile(m_web + "/clip.mp4", QByteArray(1000, 'v')));
    QVERIFY(writeFile(m_web + "/clip.webm", QByteArray(10, 'w')));
    const RawReply mp4 = rawRequest(httpPort(), "GET", "/clip.mp4");
    QCOMPARE(mp4.value("Content-Type"), QByteArray("video/mp4"));
    QCOMPARE(mp4.values("Content-Range"), QList<QByteArray> {"bytes 0-999/1000"});
    QCOMPARE(mp4.values("Content-Length"), QList<QByteArray> {"1000"});
    QCOMPARE(mp4.body.size(), 1000);
    const RawReply webm = rawRequest(httpPort(), "GET", "/clip.webm");
    QCOMPARE(webm.value("Content-Range"), QByteArray("bytes 0-9/10"));
}

// Per the rows, a message is "name?args" text or a JSON object with a string "command". Keys are
// lower-cased ("Node" becomes node), and a number value becomes an empty string. A number command,
// bad JSON, two question marks or an empty message count as a missing command; only bad JSON adds
// "jsonError". A leading blank keeps the message from being read as JSON, so the whole text is
// reported as an unsupported command name.
void TestHTWSServer::webSocketEnvelope_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("command"); // "-" when the key must be absent
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("node"); // the echoed "node" argument, "-" when absent
    QTest::addColumn<bool>("jsonError");
    const QString missing = "Please specify a command (e.g. '{\"command\":\"listDevices\"}')";
    const QString unsupported = "Unsupported command '%1'. Please use 'help' command to see the "
                                "list of supported commands";
    QTest::newRow("text form") << "EchoArgs?node=1"
                               << "echoargs" << true << ""
                               << "1" << false;
    QTest::newRow("json upper-case key") << R"({"command":"echoargs","Node":"1"})"
                                         << "echoargs" << true << ""
                                         << "1" << false;
    QTest::newRow("json number value") << R"({"command":"echoargs","node":1})"
                                       << "echoargs" << true << ""
                                       << "" << false;
    QTest::newRow("json command number") << R"({"command":1})"
                                         << "-" << false << missing << "-" << false;
    QTest::newRow("bad json") << R"({"command":)"
                              << "-" << false << missing << "-" << true;
    QTest::newRow("two question marks") << "a?b?c"
                                        << "-" << false << missing << "-" << false;
    QTest::newRow("empty") << ""
                           << "-" << false << missing << "-" << false;
    QTest::newRow("leading blank") << R"( {"command":"echoargs"})"
                                   << R"( {"command":"echoargs"})" << false
                                   << unsupported.arg(R"( {"command":"echoargs"})") << "-" << false;
    QTest::newRow("failing command") << "failwitherror"
                                     << "failwitherror" << false << "boom"
                                     << "-" << false;
}

void TestHTWSServer::webSocketEnvelope()
{
    QFETCH(QString, message);
    QFETCH(QString, command);
    QFETCH(bool, result);
    QFETCH(QString, error);
    QFETCH(QString, node);
    QFETCH(bool, jsonError);
    // The helper returns an empty pointer when the connection fails, which the next line checks.
    auto socket = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(socket);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage(message);
    const QJsonObject reply = nextText(socket.get(), texts, 0);
    QVERIFY(!reply.isEmpty());
    QCOMPARE(reply.contains("command"), command != "-");
    if (command != "-")
        QCOMPARE(reply.value("command").toString(), command);
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.value("error").toString(), error);
    QCOMPARE(reply.contains("jsonError"), jsonError);
    const QJsonObject args = reply.value("args").toObject();
    QCOMPARE(args.contains("node"), node != "-");
    if (node != "-")
        QCOMPARE(args.value("node").toString(), node);
    // The referrer is checked only when EchoArgs ran, since only EchoArgs writes it.
    if (result)
        QCOMPARE(reply.value("referrer").toInt(), int(Referrer::WEB_SOCKET));
    QVERIFY(
        QDateTime::fromString(reply.value("time").toString(), "yyyy.MM.dd-hh.mm.ss.zzz").isValid());
}

void TestHTWSServer::webSocketRepliesInOrderWithinOneTick()
{
    auto socket = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(socket);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    // Twenty messages sent back to back; the replies must come back in sending order, as shown by
    // their i arguments.
    for (int i = 0; i < 20; ++i)
        socket->sendTextMessage(QStringLiteral("echoargs?i=%1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 20, 5000);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(json(texts.at(i).at(0).toString().toUtf8())
                     .value("args")
                     .toObject()
                     .value("i")
                     .toString(),
            QString::number(i));
}

// A binary message comes back unchanged to its sender only and is not run as a command. The other
// client gets nothing, and EchoArgs is never called.
void TestHTWSServer::webSocketBinaryEchoToSenderOnly()
{
    auto sender = connectedWebSocket(quint16(m_server->portWebSocket()));
    auto other = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(sender && other);
    QSignalSpy senderBinary(sender.get(), &QWebSocket::binaryMessageReceived);
    QSignalSpy otherBinary(other.get(), &QWebSocket::binaryMessageReceived);
    QSignalSpy otherText(other.get(), &QWebSocket::textMessageReceived);
    // The explicit length of 12 keeps the leading zero byte, which would otherwise end the C
    // string.
    const QByteArray bytes("\x00\x01\xfe\xff binary", 12);
    sender->sendBinaryMessage(bytes);
    QVERIFY(senderBinary.wait(5000));
    QCOMPARE(senderBinary.at(0).at(0).toByteArray(), bytes);
    // Three queue intervals give the server time to send any stray message before the absence
    // checks.
    QTest::qWait(3 * HTWSServer::QueueIntervalMs);
    QCOMPARE(otherBinary.size(), 0);
    QCOMPARE(otherText.size(), 0);
    QCOMPARE(m_server->echo->calls, 0);
}

void TestHTWSServer::webSocketClientLeavesBeforeReply()
{
    auto leaving = connectedWebSocket(quint16(m_server->portWebSocket()));
    auto staying = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(leaving && staying);
    // Both clients must be registered before the leaving one aborts, so the later count of 1 shows
    // a removal.
    QTRY_COMPARE(m_server->clientCount(), 2);
    QSignalSpy stayingTexts(staying.get(), &QWebSocket::textMessageReceived);
    // The leaving client's message is still queued when it goes; a new client may then take the
    // address of its freed socket object.
    m_server->spin->whileSpinning = [&] { leaving->abort(); };
    leaving->sendTextMessage("spinloop");
    leaving->sendTextMessage("echoargs?from=leaving");
    QTRY_COMPARE(m_server->spin->calls, 1);
    QTRY_COMPARE(m_server->clientCount(), 1);
    auto newcomer = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(newcomer);
    QSignalSpy newcomerTexts(newcomer.get(), &QWebSocket::textMessageReceived);
    staying->sendTextMessage("echoargs?from=staying");
    QVERIFY(stayingTexts.wait(5000));
    // Extra wait so that a late reply meant for the gone client, or a duplicate, would be caught
    // by the counts below.
    QTest::qWait(3 * HTWSServer::QueueIntervalMs);
    QCOMPARE(stayingTexts.size(), 1);
    QCOMPARE(json(stayingTexts.at(0).at(0).toString().toUtf8())
                 .value("args")
                 .toObject()
                 .value("from")
                 .toString(),
        "staying");
    QCOMPARE(newcomerTexts.size(), 0);
    // Only the staying client's echo ran; the queued message of the client that left was dropped.
    QCOMPARE(m_server->echo->calls, 1);
}

void TestHTWSServer::webSocketNestedEventLoopHandlesEachMessageOnce()
{
    auto socket = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(socket);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    // SpinLoop's nested loop lets the server's events run while five more messages wait. Each
    // message must still run exactly once: six replies, one spin, five echoes with distinct i
    // values.
    socket->sendTextMessage("spinloop");
    for (int i = 0; i < 5; ++i)
        socket->sendTextMessage(QStringLiteral("echoargs?i=%1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 6, 5000);
    // Waits past the first six replies to catch any message handled a second time.
    QTest::qWait(3 * HTWSServer::QueueIntervalMs);
    QCOMPARE(texts.size(), 6);
    QCOMPARE(m_server->spin->calls, 1);
    QCOMPARE(m_server->echo->calls, 5);
    QSet<QString> seen;
    for (const auto &arguments : texts) {
        const QJsonObject reply = json(arguments.at(0).toString().toUtf8());
        if (reply.value("command") == "echoargs")
            seen.insert(reply.value("args").toObject().value("i").toString());
    }
    QCOMPARE(seen.size(), 5);
}

void TestHTWSServer::webSocketMessageOverLimitClosesOnlyThatClient()
{
    // Only the WebSocket limit is lowered, to 1024; the message is over 2048 characters.
    m_server->setSizeLimits(HTWSServer::DefaultMaxBodyBytes, 1024);
    auto big = connectedWebSocket(quint16(m_server->portWebSocket()));
    auto small = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(big && small);
    QSignalSpy bigClosed(big.get(), &QWebSocket::disconnected);
    QSignalSpy smallTexts(small.get(), &QWebSocket::textMessageReceived);
    big->sendTextMessage("echoargs?x=" + QString(2048, 'x'));
    QVERIFY(bigClosed.wait(5000));
    // The oversized sender is closed with the too-much-data code, while the other client is still
    // served. One echo call shows the oversized message never ran.
    QCOMPARE(big->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    small->sendTextMessage("echoargs");
    QVERIFY(smallTexts.wait(5000));
    QCOMPARE(m_server->echo->calls, 1);
}

void TestHTWSServer::webSocketClosingClientGetsNoMoreMessages()
{
    // Messages for a client whose close frame came are dropped: none is written to its closing
    // device (each such write was a warning of Qt's, "device not open").
    QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
    // A raw client lets the test put frames on the wire exactly as written: 20 text frames, a
    // close frame with code 1000 (opcode 0x8), a ping (opcode 0x9) and one more text frame, all in
    // a single write.
    auto client = RawWebSocket::open(quint16(m_server->portWebSocket()), "127.0.0.1");
    QVERIFY(client);
    QByteArray frames;
    for (int i = 0; i < 20; ++i)
        frames += RawWebSocket::frame("echoargs?i=" + QByteArray::number(i));
    client->write(frames + RawWebSocket::frame(QByteArray("\x03\xe8", 2), 0x8)
        + RawWebSocket::frame("p", 0x9) + RawWebSocket::frame("echoargs"));
    // The server closes the connection after the close frame.
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10'000);
    // Messages of later ticks as well (the control options go to every client).
    QTest::qWait(100);
}

void TestHTWSServer::webSocketClientKeptClosingGetsNoMoreMessages()
{
    // Qt's WebSocket closes its device behind its close frame yet says Connected until the
    // connection is gone: a tick or a message to every client meanwhile wrote to the closed device.
    // A client that takes one byte and then reads nothing never sees the end, so its connection
    // stays closing (for a grace longer than the test) while the ticks handle the commands it
    // sent before its close.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
    // A 600 s grace keeps the closing connection alive for the whole test. A one-byte read buffer
    // makes the client stop reading, so it never sees the server's close.
    ConnectionLimits limits = m_server->limits();
    limits.closingGraceMs = 600'000;
    m_server->setLimits(limits);
    auto client = RawWebSocket::open(quint16(m_server->portWebSocket()), "127.0.0.1");
    QVERIFY(client);
    client->setReadBufferSize(1);
    QByteArray frames;
    for (int i = 0; i < 20; ++i)
        frames += RawWebSocket::frame("echoargs?i=" + QByteArray::number(i));
    client->write(frames + RawWebSocket::frame(QByteArray("\x03\xe8", 2), 0x8)
        + RawWebSocket::frame("p", 0x9) + RawWebSocket::frame("echoargs"));
    // The server has taken the close frame and counts the connection as ending.
    QTRY_COMPARE(m_server->endingConnections(), 1);
    // The 20 commands sent before the close still run.
    QTRY_COMPARE(m_server->echo->calls, 20);
    // The closing client is still counted, so a broadcast now reaches it in the list. The warning
    // check fails the test if anything is written to its device.
    QCOMPARE(m_server->clientCount(), 1);
    m_server->sendToEveryClient(QStringLiteral("{\"command\":\"controloptions\"}"));
    // The client reads on, sees the end and closes: the server lets it go.
    client->setReadBufferSize(0);
    QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, 10'000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->clientCount(), 0, 10'000);
    // The server's close frame, echoing the client's code (1000), is all the client got: nothing
    // after it, the ping's pong included.
    QCOMPARE(client->readAll(), QByteArray("\x88\x02\x03\xe8", 4));
}

// The in-process road takes message text and returns reply text without a socket. The command name
// and keys are matched case-insensitively, and the referrer is reported as WEB_SOCKET.
void TestHTWSServer::manualMessage()
{
    const QJsonObject reply
        = json(m_server->processManualMessage(R"({"Command":"EchoArgs","Node":"2"})").toUtf8());
    QCOMPARE(reply.value("command").toString(), "echoargs");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("referrer").toInt(), int(Referrer::WEB_SOCKET));
    QCOMPARE(reply.value("args").toObject().value("node").toString(), "2");
    QVERIFY(reply.value("time").isString());
    // The reply text is compact, with no line breaks.
    QVERIFY(!m_server->processManualMessage("echoargs").contains('\n'));
}

void TestHTWSServer::stopClosesOnlyTheWebSocketServer()
{
    auto socket = connectedWebSocket(quint16(m_server->portWebSocket()));
    QVERIFY(socket);
    // stop closes only the WebSocket listener: the open client keeps getting replies, HTTP keeps
    // answering, and portWebSocket still gives the same port for the next start.
    m_server->stop();
    QVERIFY(!m_server->isListeningWebSocket());
    QVERIFY(!connectedWebSocket(quint16(m_server->portWebSocket())));
    // An open client and HTTP go on working.
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    socket->sendTextMessage("echoargs");
    QVERIFY(texts.wait(5000));
    QCOMPARE(
        json(rawRequest(httpPort(), "GET", "/echoargs").body).value("result"), QJsonValue(true));
    // A second start listens again on the same port.
    m_server->start();
    QVERIFY(m_server->isListeningWebSocket());
    QVERIFY(connectedWebSocket(quint16(m_server->portWebSocket())));
}

void TestHTWSServer::portInUseIsReported()
{
    // Two listeners hold two free ports, and the server is then told to use exactly those ports.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost));
    QTcpServer blocker2;
    QVERIFY(blocker2.listen(QHostAddress::LocalHost));
    const QRegularExpression warning("API (HTTP|WebSocket) server cannot listen on port \\d+.*");
    // One warning is expected for each server, so the pattern is registered twice.
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::ignoreMessage(QtWarningMsg, warning);
    TestServer busy(m_web, blocker.serverPort(), blocker2.serverPort());
    // start tries the WebSocket port and fails as well.
    busy.start();
    QVERIFY(!busy.isListeningHttp());
    QVERIFY(!busy.isListeningWebSocket());
    // Both failures also appear in the global console text with their port numbers.
    QVERIFY(GlobalConsole::currentText().contains(
        QStringLiteral("API HTTP server cannot listen on port %1").arg(blocker.serverPort())));
    QVERIFY(GlobalConsole::currentText().contains(
        QStringLiteral("API WebSocket server cannot listen on port %1")
            .arg(blocker2.serverPort())));
}

// 100 clients each poll a cheap command every 30 ms. CI runs a few rounds; for a long run set
// ORVEX_MANY_CLIENTS_SECONDS (the resident memory before and after is printed).
void TestHTWSServer::manyClientsPollingAreServedInOrder()
{
    constexpr int clientCount = 100;
    const int seconds = qEnvironmentVariableIntValue("ORVEX_MANY_CLIENTS_SECONDS");
    // Without the variable, the run lasts 300 ms.
    const qint64 durationMs = seconds > 0 ? qint64(seconds) * 1000 : 300;
    struct Client
    {
        std::unique_ptr<QWebSocket> socket;
        QTimer timer;
        int sent = 0;
        int received = 0;
        bool inOrder = true;
    };
    // Clients are held by pointer, so each address captured in the lambdas stays valid as the
    // vector grows.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_unique<Client>();
        client->socket = connectedWebSocket(quint16(m_server->portWebSocket()));
        QVERIFY(client->socket);
        Client *c = client.get();
        // Replies must carry seq 0, 1, 2 and so on, in order. One mismatch clears inOrder for
        // good, and received still counts every reply.
        connect(c->socket.get(), &QWebSocket::textMessageReceived, this, [c](const QString &text) {
            const QJsonObject reply = json(text.toUtf8());
            if (reply.value("args").toObject().value("seq").toString()
                != QString::number(c->received))
                c->inOrder = false;
            ++c->received;
        });
        c->timer.setInterval(HTWSServer::QueueIntervalMs);
        // Every queue interval, the client sends its next seq; the post-increment makes the first
        // seq 0.
        connect(&c->timer, &QTimer::timeout, this,
            [c] { c->socket->sendTextMessage(QStringLiteral("echoargs?seq=%1").arg(c->sent++)); });
        clients.push_back(std::move(client));
    }
    // All clients are connected before any timer starts, so the baseline memory figure already
    // includes the connections.
    QTRY_COMPARE(m_server->clientCount(), clientCount);
    const long rssBefore = residentKb();
    for (auto &client : clients)
        client->timer.start();
    QTest::qWait(int(durationMs));
    for (auto &client : clients)
        client->timer.stop();
    // After sending stops, waits up to 10 s until every client has a reply for each message it
    // sent.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (auto &client : clients)
                if (client->received < client->sent)
                    return false;
            return true;
        },
        10000));
    const long rssAfter = residentKb();
    // The figures are printed, not compared; the checks below cover only counts and order.
    qInfo("%d clients, %lld ms: %d requests, resident memory %ld kB before, %ld kB after",
        clientCount, durationMs, m_server->echo->calls, rssBefore, rssAfter);
    for (auto &client : clients) {
        QVERIFY(client->sent > 0);
        QCOMPARE(client->received, client->sent);
        QVERIFY(client->inOrder);
    }
}

QTEST_MAIN(TestHTWSServer)
#include "tst_htwsserver.moc"
