// The plain HTTP front end through real sockets: routing to raw and JSON handlers, "/hello",
// static files kept inside their folder, downloads, the body limit, the Host/Origin rule,
// "Connection: close", malformed requests, and requests handed to the API server's commands.
#include "fakeapicontext.h"
#include "onecommandserver.h"

#include "api/actionhandler.h"
#include "api/apiactionhandler.h"
#include "api/htwscommand.h"
#include "api/htwsserver.h"
#include "api/orvexdataserver.h"
#include "api/rawactionhandler.h"
#include "api/wkhttpserver.h"
#include "tests/support/tcpbuffers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// A raw HTTP client that sends bytes as given (no normalising of paths or headers) and reads
// answers by their Content-Length.
class Client
{
public:
    // An answer as read() parses it: the status from the first line, the headers in the order they
    // arrived, and exactly Content-Length bytes of body.
    struct Reply
    {
        int status = 0; // 0: no complete answer in time
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The match ignores letter case and returns the first header of that name. An absent
        // header gives an empty array, which is how tests check that a header such as Keep-Alive
        // was not sent.
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &pair : headers)
                if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                    return pair.second;
            return {};
        }
        // A body that is not a JSON object gives an empty object, so a value compared from it is
        // undefined and the comparison fails instead of crashing.
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    // The connect waits up to 5 s, and a failure is not reported here. It shows up later as a read
    // that times out with status 0.
    explicit Client(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }

    // Only queues the bytes. They leave when the event loop runs, which happens inside read()'s
    // qWaitFor.
    void send(const QByteArray &bytes) { socket.write(bytes); }

    // Polls the socket inside qWaitFor, which spins the event loop so the in-process server can
    // run. Received bytes gather in pending across calls, so an answer that arrived together with
    // the previous one is kept for this call. The head ends at the first blank line, and the
    // answer is complete once Content-Length bytes follow it.
    Reply read(int timeoutMs = 5000)
    {
        Reply reply;
        // end is the offset of the blank line, or -1 until the head has arrived. length stays 0
        // without a Content-Length, so an answer with no body is complete as soon as its head is.
        qsizetype end = -1;
        qint64 length = 0;
        const bool done = QTest::qWaitFor(
            [&] {
                pending += socket.readAll();
                if (end < 0) {
                    end = pending.indexOf("\r\n\r\n");
                    if (end < 0)
                        return false;
                    // The head is split on '\n' only, so each line keeps its '\r'. trimmed()
                    // strips it from header names and values. The status is the second
                    // space-separated field of the first line.
                    const QList<QByteArray> lines = pending.left(end).split('\n');
                    reply.status = lines.first().split(' ').value(1).toInt();
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        // A line without a colon gives -1 here. left(-1) then yields the whole
                        // line as the name, and mid(0) yields it again as the value.
                        const qsizetype colon = lines[i].indexOf(':');
                        reply.headers.append(
                            {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                    }
                    length = reply.header("Content-Length").toLongLong();
                }
                // For example, a 60-byte head puts end at 60 and the body at offset 64. With
                // Content-Length 5, the wait ends once pending holds 69 bytes.
                return pending.size() - end - 4 >= length;
            },
            timeoutMs);
        // On timeout the default Reply (status 0, no headers) is returned, and pending keeps the
        // partial bytes.
        if (!done)
            return {};
        reply.body = pending.mid(end + 4, length);
        // Only this answer is removed from pending. Pipelined answers behind it stay there for the
        // next read().
        pending.remove(0, end + 4 + length);
        return reply;
    }

    Reply exchange(const QByteArray &bytes)
    {
        send(bytes);
        return read();
    }

    // True once the server has closed the connection (within 5 s).
    bool closedByServer()
    {
        // readAll() discards anything still arriving, so unread data does not hold up the check.
        // The wait ends when the socket reaches UnconnectedState, that is, once the server's close
        // has been processed.
        return QTest::qWaitFor(
            [&] {
                socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
    }

    // Public so tests can check the connection state and limit the read buffer.
    QTcpSocket socket;
    // Bytes received but not yet consumed by read().
    QByteArray pending;
};

// A GET request; Host is 127.0.0.1 unless extraHeaders name another.
QByteArray get(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    // Looks only for the exact text "Host:", so a row that supplies its own Host gets no second
    // one. Rows that need no Host at all build their bytes without get().
    const QByteArray host = extraHeaders.contains("Host:") ? QByteArray() : "Host: 127.0.0.1\r\n";
    return "GET " + target + " HTTP/1.1\r\n" + host + extraHeaders + "\r\n";
}

// True only if the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A JSON handler named "status". It counts its calls, notes whether it ran on the application's
// thread, keeps the body it was given, and echoes argument "a" back as "arg".
class StatusJson : public ActionHandler
{
public:
    StatusJson()
        : ActionHandler(QStringLiteral("status"))
    { }
    bool action(QMap<QString, QString> &args, QByteArray &body, QJsonObject &result) override
    {
        ++calls;
        // Compared with the application object's thread, so tests can check that handlers run
        // there and not on a socket thread.
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        lastBody = body;
        result.insert("from", "json");
        result.insert("arg", args.value("a"));
        return true;
    }
    int calls = 0;
    bool onGuiThread = false;
    QByteArray lastBody;
};

// Of the same name as StatusJson and asked first; takes only requests with "raw".
class StatusRaw : public RawActionHandler
{
public:
    StatusRaw()
        : RawActionHandler(QStringLiteral("status"))
    { }
    // calls counts every time the handler is asked, whether it takes the request or not. Returning
    // false passes the request on to the JSON handler of the same name.
    bool action(QMap<QString, QString> &args, QByteArray &, HttpResponse &response) override
    {
        ++calls;
        if (!args.contains("raw"))
            return false;
        response.setHeader("Content-Type", "text/plain");
        response.write("raw answer", true);
        return true;
    }
    int calls = 0;
};

// Waits in a local event loop, as commands that make blocking online requests do.
class Spin : public ActionHandler
{
public:
    Spin()
        : ActionHandler(QStringLiteral("spin"))
    { }
    // whileSpinning runs before the wait, so a test can act (send another request, drop a client)
    // while this handler has not yet returned.
    bool action(QMap<QString, QString> &args, QByteArray &, QJsonObject &result) override
    {
        ++calls;
        if (whileSpinning)
            whileSpinning();
        QEventLoop loop;
        // The nested loop runs for 100 ms, during which the server's sockets keep being served.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        result.insert("arg", args.value("a"));
        return true;
    }
    int calls = 0;
    std::function<void()> whileSpinning;
};

// An answer of 1 MiB.
class Big : public RawActionHandler
{
public:
    Big()
        : RawActionHandler(QStringLiteral("big"))
    { }
    bool action(QMap<QString, QString> &, QByteArray &, HttpResponse &response) override
    {
        ++calls;
        response.write(data, true);
        return true;
    }
    int calls = 0;
    // 1024 * 1024 = 1,048,576 bytes. clientNotReadingItsAnswers divides buffer sizes by this to
    // count how many answers can be in flight.
    const QByteArray data = QByteArray(1024 * 1024, 'd');
};

class Report : public ActionHandler
{
public:
    Report()
        : ActionHandler(QStringLiteral("report"))
    { }
    bool action(QMap<QString, QString> &, QByteArray &, QJsonObject &result) override
    {
        // The content travels as Base64 under "asfile". downloadAsFile expects the front end to
        // turn it back into a 14-byte attachment named by "filename".
        result.insert("asfile", QString::fromLatin1(QByteArray("line 1\nline 2\n").toBase64()));
        result.insert("filename", "report.txt");
        return true;
    }
};

// A command of the API server that notes where and how it ran.
class Probe : public HTWSCommand
{
    Q_OBJECT
public:
    using HTWSCommand::HTWSCommand;
    // Reports the referrer as an int and echoes argument "x", so the test can see how the front
    // end called the command.
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override
    {
        ++calls;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        result.insert("referrer", int(referrer));
        result.insert("x", args.value("x"));
        return true;
    }
    // Adds the body as UTF-8 text, then takes the same path as a request without a body, so calls
    // counts both kinds.
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override
    {
        result.insert("body", QString::fromUtf8(body));
        return processCommand(referrer, result, args);
    }
    int calls = 0;
    bool onGuiThread = false;
};

using ProbeServer = OneCommandServer<Probe>;

} // namespace

// Each test gets a new server, web folder and handlers from init(). cleanup() tears them down
// before the next test.
class TestWkHttpServer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void helloAndIndex();
    void handlersMatchByPrefix_data();
    void handlersMatchByPrefix();
    void preactionMayRewriteThePath();
    void missingFileAndPretty();
    void downloadAsFile();
    void filesStayInsideTheFolder_data();
    void filesStayInsideTheFolder();
    void bodyOverTheLimitRefusedBeforeRouting();
    void pagesOfOtherSitesDoNotDrive_data();
    void pagesOfOtherSitesDoNotDrive();
    void connectionCloseAndKeepAlive();
    void malformedRequestsAre400AndClosed_data();
    void malformedRequestsAre400AndClosed();
    void slowClientIsClosed();
    void handlerWaitingInALocalEventLoop();
    void clientNotReadingItsAnswers();
    void unhandledRequestsRunTheServersCommands();
    void apiPageAndVersionOfTheProgramsServer();

private:
    // The temporary root. It holds the served "web" folder and, outside it, secret.txt, which no
    // request may get back.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_web;
    std::unique_ptr<WkHttpServer> m_server;
    std::unique_ptr<StatusJson> m_json;
    std::unique_ptr<StatusRaw> m_raw;
    std::unique_ptr<Report> m_report;
    // Chosen by the system, because the server is made with port 0.
    quint16 m_port = 0;
};

void TestWkHttpServer::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_web = m_root->filePath("web");
    // The folder does not exist yet: the front end makes it.
    m_server = std::make_unique<WkHttpServer>(0, m_web, nullptr, QHostAddress::LocalHost);
    QVERIFY(m_server->isListening());
    m_port = m_server->serverPort();
    QVERIFY(m_port != 0);
    // The folder path is reported with a trailing slash.
    QCOMPARE(m_server->folderPath(), m_web + '/');
    QVERIFY(writeFile(m_web + "/index.html", "<html>index</html>"));
    QVERIFY(QDir(m_web).mkpath("sub"));
    QVERIFY(writeFile(m_web + "/sub/inner.txt", "inner"));
    QVERIFY(writeFile(m_web + "/clip.mp4", QByteArray(1000, 'v')));
    QVERIFY(writeFile(m_root->filePath("secret.txt"), "SECRET"));
    // Symbolic links inside web that lead outside it. filesStayInsideTheFolder expects both to be
    // refused.
    QVERIFY(QFile::link(m_root->filePath("secret.txt"), m_web + "/link.txt"));
    QVERIFY(QFile::link(m_root->path(), m_web + "/up"));
    m_json = std::make_unique<StatusJson>();
    m_raw = std::make_unique<StatusRaw>();
    m_report = std::make_unique<Report>();
    m_server->addAction(m_json.get());
    m_server->addAction(m_raw.get());
    m_server->addAction(m_report.get());
}

// The server goes first, before the handlers whose pointers it was given. The temporary folder
// goes last.
void TestWkHttpServer::cleanup()
{
    m_server.reset();
    m_json.reset();
    m_raw.reset();
    m_report.reset();
    m_root.reset();
}

// On one keep-alive connection: /hello answers JSON; "/" serves index.html with or without a
// query; an mp4 comes with a Content-Range that covers all 1000 bytes (0 to 999).
void TestWkHttpServer::helloAndIndex()
{
    Client client(m_port);
    const Client::Reply hello = client.exchange(get("/hello"));
    QCOMPARE(hello.status, 200);
    QCOMPARE(hello.header("Content-Type"), "text/json; charset=UTF-8");
    const QJsonObject reply = hello.json();
    QCOMPARE(reply.value("hello"), "there");
    QCOMPARE(reply.value("result"), true);
    // Only the length of the time text is checked: 23 characters.
    QVERIFY(reply.value("time").toString().size() == 23);

    for (const QByteArray &target : {QByteArray("/"), QByteArray("/?mode=noburger")}) {
        const Client::Reply index = client.exchange(get(target));
        QCOMPARE(index.status, 200);
        QCOMPARE(index.body, "<html>index</html>");
        QCOMPARE(index.header("Content-Type"), "text/html; charset=UTF-8");
        // File answers say keep-alive unless the request asked for close;
        // connectionCloseAndKeepAlive checks that case.
        QCOMPARE(index.header("Connection"), "keep-alive");
    }
    const Client::Reply clip = client.exchange(get("/clip.mp4"));
    QCOMPARE(clip.header("Content-Range"), "bytes 0-999/1000");
    QCOMPARE(clip.body.size(), 1000);
}

// A handler matches when the path starts with its name, letter case ignored. So /statusx and
// /STATUS reach "status", but /stat, being shorter than the name, does not.
void TestWkHttpServer::handlersMatchByPrefix_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("expected"); // "json", "raw" or "none"

    QTest::newRow("exact") << QByteArray("/status?a=1") << QByteArray("json");
    QTest::newRow("longer") << QByteArray("/statusx?a=1") << QByteArray("json");
    QTest::newRow("letter case") << QByteArray("/STATUS?a=1") << QByteArray("json");
    QTest::newRow("raw first") << QByteArray("/status?raw&a=1") << QByteArray("raw");
    QTest::newRow("shorter") << QByteArray("/stat?a=1") << QByteArray("none");
}

void TestWkHttpServer::handlersMatchByPrefix()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, expected);
    Client client(m_port);
    const Client::Reply reply = client.exchange(get(target));
    QCOMPARE(reply.status, 200);
    if (expected == "raw") {
        QCOMPARE(reply.body, "raw answer");
        QCOMPARE(reply.header("Content-Type"), "text/plain");
        QCOMPARE(m_json->calls, 0);
    } else if (expected == "json") {
        QCOMPARE(reply.json().value("from"), "json");
        QCOMPARE(reply.json().value("arg"), "1");
        QCOMPARE(reply.json().value("result"), true);
        // Asked once and declined, because "raw" was absent.
        QCOMPARE(m_raw->calls, 1); // the raw handler of the same name was asked first
        QVERIFY(m_json->onGuiThread);
    } else {
        // Neither handler was asked. The request fell through to a file lookup, which found
        // nothing and answered result false.
        QCOMPARE(reply.json().value("result"), false);
        QCOMPARE(m_raw->calls + m_json->calls, 0);
    }
}

// The slot runs inside the server's call, because of DirectConnection, and rewrites the path
// through the reference before routing. Paths it leaves alone still reach their files.
void TestWkHttpServer::preactionMayRewriteThePath()
{
    connect(
        m_server.get(), &WkHttpServer::preaction, this,
        [](QString &action) {
            if (action == QLatin1String("/alias"))
                action = QStringLiteral("/status");
        },
        Qt::DirectConnection);
    Client client(m_port);
    QCOMPARE(client.exchange(get("/alias?a=5")).json().value("arg"), "5");
    QCOMPARE(client.exchange(get("/sub/inner.txt")).body, "inner");
}

// A missing file gives an object holding only result and time, on one line. The "pretty" argument
// switches to indented output, recognised here by its 4-space indent.
void TestWkHttpServer::missingFileAndPretty()
{
    Client client(m_port);
    const Client::Reply compact = client.exchange(get("/missing.html"));
    QCOMPARE(compact.json().keys(), QStringList({"result", "time"}));
    QCOMPARE(compact.json().value("result"), false);
    QVERIFY(!compact.body.contains('\n'));
    const Client::Reply pretty = client.exchange(get("/missing.html?pretty"));
    QCOMPARE(pretty.json().value("result"), false);
    QVERIFY(pretty.body.contains("\n    \"result\": false"));
}

// The Base64 in "asfile" comes back decoded as the body, with download headers. Content-Range
// 0-13/14 matches the 14 bytes of the two lines.
void TestWkHttpServer::downloadAsFile()
{
    Client client(m_port);
    const Client::Reply reply = client.exchange(get("/report"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, "line 1\nline 2\n");
    QCOMPARE(reply.header("Content-Type"), "text/plain");
    QCOMPARE(reply.header("Content-Disposition"), "attachment; filename=\"report.txt\"");
    QCOMPARE(reply.header("Content-Range"), "bytes 0-13/14");
    QCOMPARE(reply.header("Accept-Ranges"), "bytes");
}

// Each row tries to reach a file outside web or another file by a different route: dots,
// percent-encoded dots and slashes, backslashes, a Qt resource path, a drive letter, absolute
// paths, links and an encoded NUL. Even "/sub/../index.html", which stays inside, is expected to
// be refused.
void TestWkHttpServer::filesStayInsideTheFolder_data()
{
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("..") << QByteArray("/../secret.txt");
    QTest::newRow(".. deeper") << QByteArray("/sub/../../secret.txt");
    QTest::newRow(".. staying inside") << QByteArray("/sub/../index.html");
    QTest::newRow("%2e%2e") << QByteArray("/%2e%2e/secret.txt");
    QTest::newRow("%2E%2E%2F") << QByteArray("/%2E%2E%2Fsecret.txt");
    QTest::newRow("backslash") << QByteArray("/..\\secret.txt");
    QTest::newRow("%5c") << QByteArray("/sub%5c..%5c..%5csecret.txt");
    QTest::newRow(":/ resource") << QByteArray("/:/API/OrvexProAPI.proto.html");
    QTest::newRow("drive path") << QByteArray("/C:/Windows/win.ini");
    // <root> stands for the temporary folder's absolute path, without its leading "/".
    QTest::newRow("absolute") << QByteArray("//<root>/secret.txt");
    QTest::newRow("absolute %2f") << QByteArray("/%2F<root>/secret.txt");
    QTest::newRow("link to a file outside") << QByteArray("/link.txt");
    QTest::newRow("link to a folder outside") << QByteArray("/up/secret.txt");
    QTest::newRow("nul") << QByteArray("/index.html%00.txt");
}

void TestWkHttpServer::filesStayInsideTheFolder()
{
    QFETCH(QByteArray, target);
    // encodeName gives the root as local bytes. mid(1) drops its leading '/', because the row's
    // own slash supplies it.
    target.replace("<root>", QFile::encodeName(m_root->path()).mid(1));
    Client client(m_port);
    // The file inside is served on the same connection, so the refusals are not a dead server.
    QCOMPARE(client.exchange(get("/sub/inner.txt")).body, "inner");
    const Client::Reply reply = client.exchange(get(target));
    // Refusals still answer 200; the refusal shows as result false in the JSON.
    QCOMPARE(reply.status, 200);
    // "index" and "<html" rule out index.html being served by the rows that try to reach it.
    QVERIFY2(!reply.body.contains("SECRET") && !reply.body.contains("index")
            && !reply.body.contains("<html"),
        reply.body.constData());
    QCOMPARE(reply.json().value("result"), false);
}

// The default limit is 50,000,000 bytes. It is lowered to 1000 here, so Content-Length 1001 must
// be refused while exactly 1000 passes.
void TestWkHttpServer::bodyOverTheLimitRefusedBeforeRouting()
{
    QCOMPARE(m_server->maxBodyBytes(), 50'000'000);
    m_server->setMaxBodyBytes(1000);
    {
        // Refused on the head alone: the body is never awaited nor routed.
        Client client(m_port);
        // Only the head is sent. If the server waited for the body, read() would time out with
        // status 0 instead of getting 413.
        client.send("POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1001\r\n\r\n");
        const Client::Reply reply = client.read();
        QCOMPARE(reply.status, 413);
        QCOMPARE(reply.json().value("result"), false);
        QVERIFY(client.closedByServer());
        QCOMPARE(m_raw->calls + m_json->calls, 0);
    }
    {
        Client client(m_port);
        const QByteArray body(1000, 'b');
        const Client::Reply reply = client.exchange(
            "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n" + body);
        QCOMPARE(reply.json().value("from"), "json");
        QCOMPARE(m_json->lastBody, body);
    }
}

// A request drives the handlers when it has no Origin or a loopback Origin and a loopback Host.
// Origin null, a foreign Origin, Sec-Fetch-Site cross-site or a foreign Host name are refused.
void TestWkHttpServer::pagesOfOtherSitesDoNotDrive_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("drives");

    QTest::newRow("program without Origin") << QByteArray() << true;
    QTest::newRow("local page") << QByteArray("Origin: http://127.0.0.1:4336\r\n") << true;
    QTest::newRow("localhost page") << QByteArray("Origin: http://localhost:8080\r\n") << true;
    QTest::newRow("other site") << QByteArray("Origin: http://evil.example\r\n") << false;
    QTest::newRow("null origin") << QByteArray("Origin: null\r\n") << false;
    QTest::newRow("cross-site load") << QByteArray("Sec-Fetch-Site: cross-site\r\n") << false;
    QTest::newRow("localhost host") << QByteArray("Host: localhost:99\r\n") << true;
    QTest::newRow("rebound name in Host") << QByteArray("Host: evil.example\r\n") << false;
}

void TestWkHttpServer::pagesOfOtherSitesDoNotDrive()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, drives);
    Client client(m_port);
    const Client::Reply reply = client.exchange(get("/status?a=1", headers));
    // A refused request never reaches the handler, so calls stays 0.
    QCOMPARE(m_json->calls, drives ? 1 : 0);
    QCOMPARE(reply.json().value("result"), drives);
    if (!drives)
        QCOMPARE(reply.json().value("error"), "Requests from pages of other sites are refused");
    // Files are served to anyone.
    QCOMPARE(client.exchange(get("/sub/inner.txt", headers)).body, "inner");
}

// Three cases: pipelined requests on a connection kept open, an explicit "Connection: close", and
// an HTTP/1.0 request. The last two must end with the server closing the connection.
void TestWkHttpServer::connectionCloseAndKeepAlive()
{
    {
        // Two requests in one write: both answered, in order, on the open connection.
        Client client(m_port);
        // Both requests go out in one write. read() keeps the second answer in pending while it
        // returns the first.
        client.send(get("/status?a=first") + get("/status?a=second"));
        QCOMPARE(client.read().json().value("arg"), "first");
        QCOMPARE(client.read().json().value("arg"), "second");
        QCOMPARE(client.exchange(get("/hello")).json().value("hello"), "there");
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }
    {
        Client client(m_port);
        const Client::Reply reply = client.exchange(get("/index.html", "Connection: close\r\n"));
        QCOMPARE(reply.body, "<html>index</html>");
        // Not the file answer's usual "keep-alive": the client is told what happens.
        QCOMPARE(reply.header("Connection"), "close");
        QVERIFY(reply.header("Keep-Alive").isEmpty());
        QVERIFY(client.closedByServer());
    }
    {
        Client client(m_port);
        // HTTP/1.0 without a Host is accepted, unlike the HTTP/1.1 "no Host" row of the malformed
        // tests, and the connection is closed after the answer.
        const Client::Reply reply = client.exchange("GET /hello HTTP/1.0\r\n\r\n");
        QCOMPARE(reply.json().value("hello"), "there");
        QVERIFY(client.closedByServer());
    }
}

// Bad heads get 400. A chunked body gets 411, as only Content-Length bodies are taken. A head over
// 70 KiB gets 431. Bytes that follow a good request are answered only after that request's own
// answer.
void TestWkHttpServer::malformedRequestsAre400AndClosed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    QTest::newRow("garbage") << QByteArray("\x16\x03\x01 nonsense\r\n\r\n") << 400;
    QTest::newRow("bad length") << QByteArray("POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                              "Content-Length: x\r\n\r\n")
                                << 400;
    QTest::newRow("chunked") << QByteArray(
        "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                             << 411;
    QTest::newRow("no Host") << QByteArray("GET /status HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("head too long")
        << QByteArray("GET /status HTTP/1.1\r\nX: " + QByteArray(70 * 1024, 'x') + "\r\n\r\n")
        << 431;
    QTest::newRow("after a good request") << QByteArray(get("/hello") + "BROKEN\r\n\r\n") << 400;
}

void TestWkHttpServer::malformedRequestsAre400AndClosed()
{
    QFETCH(QByteArray, bytes);
    {
        Client client(m_port);
        client.send(bytes);
        Client::Reply reply = client.read();
        // In the "after a good request" row, /hello's answer comes first. It is skipped so the
        // refusal is the reply checked.
        if (reply.json().value("hello") == "there")
            reply = client.read();
        QTEST(reply.status, "status");
        QCOMPARE(reply.json().value("result"), false);
        QVERIFY(!reply.json().value("error").toString().isEmpty());
        QVERIFY(client.closedByServer());
    }
    // No handler ran for any row, and a new connection is still served afterwards.
    QCOMPARE(m_raw->calls + m_json->calls, 0);
    Client next(m_port);
    QCOMPARE(next.exchange(get("/hello")).json().value("hello"), "there");
}

// With a 200 ms head timeout, a head that never ends (no blank line) makes the server close. The
// gate counts exactly one Timeout refusal, and the open connection count falls back to 0.
void TestWkHttpServer::slowClientIsClosed()
{
    ConnectionLimits limits;
    limits.headerTimeoutMs = 200;
    m_server->setLimits(limits);
    Client client(m_port);
    client.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    QVERIFY(client.closedByServer());
    QCOMPARE(m_server->gate().refusals(ConnectionGate::Refusal::Timeout), 1);
    QTRY_COMPARE(m_server->openConnections(), 0);
}

void TestWkHttpServer::handlerWaitingInALocalEventLoop()
{
    Spin spin;
    m_server->addAction(&spin);
    {
        // A second request arriving while the first one's handler waits is answered after it.
        Client client(m_port);
        // Sent only during the first call's wait. The server must hold it until the first answer
        // is out, so answers arrive as "1", then "2".
        spin.whileSpinning = [&] {
            if (spin.calls == 1)
                client.send(get("/spin?a=2"));
        };
        client.send(get("/spin?a=1"));
        QCOMPARE(client.read().json().value("arg"), "1");
        QCOMPARE(client.read().json().value("arg"), "2");
    }
    {
        // The client leaves while its handler waits: nothing is sent, nothing breaks.
        auto client = std::make_unique<Client>(m_port);
        // Destroying the idle client closes its connection while the handler for other's request
        // is still waiting.
        spin.whileSpinning = [&] { client.reset(); };
        Client other(m_port);
        other.send(get("/spin?a=3"));
        QCOMPARE(other.read().json().value("arg"), "3");
        // The reset ran, so whileSpinning was called during the wait.
        QVERIFY(!client);
    }
    QTRY_COMPARE(m_server->openConnections(), 1);
}

// With a 1 MiB reply window, a client that reads nothing must stop the server from taking further
// pipelined requests.
void TestWkHttpServer::clientNotReadingItsAnswers()
{
    // Pipelined requests of a client that reads nothing would each leave their answer in memory.
    ConnectionLimits limits;
    limits.replyWindowBytes = 1024 * 1024;
    m_server->setLimits(limits);
    Big big;
    m_server->addAction(&big);
    // The kernel takes the server's send buffer at its largest and the client's receive buffer
    // before the window fills; twice what fits there is asked for.
    const int answeredAtMost
        = int((TcpBuffers::sendMost() + TcpBuffers::receiveDefault() + limits.replyWindowBytes)
              / big.data.size())
        + 3;
    // A worked example with assumed sizes: a 4 MiB send buffer and a 128 KiB receive buffer give
    // (4194304 + 131072 + 1048576) / 1048576 = 5, plus 3 = 8 answers at most, and 16 requests are
    // sent.
    const int Requests = 2 * answeredAtMost;
    Client client(m_port);
    // A read buffer of 1 byte keeps Qt from draining the kernel buffer, so the client's side fills
    // and stops taking data.
    client.socket.setReadBufferSize(1);
    QByteArray requests;
    for (int i = 0; i < Requests; ++i)
        requests += get("/big");
    client.send(requests);
    // At least 3 calls show the server has started. The 300 ms wait gives it time to run past the
    // bound if nothing held it back.
    QTRY_VERIFY(big.calls >= 3);
    QTest::qWait(300);
    QVERIFY2(big.calls <= answeredAtMost, QByteArray::number(big.calls).constData());
    // Once the client reads, every request is answered in order.
    client.socket.setReadBufferSize(0);
    for (int i = 0; i < Requests; ++i)
        QCOMPARE(client.read().body.size(), 1024 * 1024);
    QCOMPARE(big.calls, Requests);
}

// A path no handler takes goes to the API server's commands: with the HTTP referrer, on the
// application's thread, with the body if any. Unknown names and a stopped server give result
// false, and a restarted server takes requests again.
void TestWkHttpServer::unhandledRequestsRunTheServersCommands()
{
    ProbeServer api;
    api.setHttpFrontEnd(m_server.get());
    api.start();
    Client client(m_port);
    const QJsonObject ran = client.exchange(get("/probe?x=7")).json();
    QCOMPARE(ran.value("command"), "probe");
    QCOMPARE(ran.value("result"), true);
    QCOMPARE(ran.value("referrer"), int(Referrer::HTTP));
    QCOMPARE(ran.value("x"), "7");
    QVERIFY(api.command->onGuiThread);
    // Every "/" of the path is removed and the name lower-cased, as on the API server's road.
    QCOMPARE(client.exchange(get("/Pro/be")).json().value("command"), "probe");
    const QJsonObject withBody
        = client
              .exchange("POST /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\ndata")
              .json();
    QCOMPARE(withBody.value("body"), "data");
    // Three runs: x=7, "/Pro/be", and the POST.
    QCOMPARE(api.command->calls, 3);

    const QJsonObject unknown = client.exchange(get("/nothing")).json();
    QCOMPARE(unknown.value("result"), false);
    QVERIFY(unknown.value("error").toString().startsWith("Unsupported command 'nothing'"));
    // Handlers come before the commands; files before the unsupported-command reply.
    QCOMPARE(client.exchange(get("/status")).json().value("from"), "json");

    api.stop();
    const QJsonObject afterStop = client.exchange(get("/probe")).json();
    QCOMPARE(afterStop.value("result"), false);
    // The stopped server ran nothing, so calls stays 3.
    QCOMPARE(api.command->calls, 3);
    api.start();
    QCOMPARE(client.exchange(get("/probe")).json().value("result"), true);
    QCOMPARE(api.command->calls, 4);
    // The front end is detached before api goes out of scope.
    api.setHttpFrontEnd(nullptr);
}

// A real OrvexDataServer with a fake context. The page handler added to the front end must serve
// the same /api page as the API server's own port, and /version must reach the version command.
void TestWkHttpServer::apiPageAndVersionOfTheProgramsServer()
{
    FakeApiContext context;
    OrvexDataServer api(0, QString(), &context, nullptr, 0, QHostAddress::LocalHost);
    // The handler's name comes out as "api", so /api on the front end reaches it.
    APIActionHandler page(QStringLiteral(":/API/OrvexProAPI.proto.html"), &api);
    QCOMPARE(page.name, "api");
    m_server->addAction(&page);
    api.setHttpFrontEnd(m_server.get());
    api.start();

    Client client(m_port);
    const Client::Reply reply = client.exchange(get("/api"));
    QCOMPARE(reply.header("Content-Type"), "text/html; charset=UTF-8");
    QVERIFY(reply.body.contains("listDevices"));
    // The same page as the API server's own /api.
    Client direct(quint16(api.portHTTP()));
    QCOMPARE(direct.exchange(get("/api")).body, reply.body);

    // /version is left to the API server's commands, and its answer carries the program's version
    // constant.
    const QJsonObject version = client.exchange(get("/version")).json();
    QCOMPARE(version.value("command"), "version");
    QCOMPARE(version.value("result"), true);
    QCOMPARE(version.value("version"), ORVEX_VERSION);
    api.setHttpFrontEnd(nullptr);
}

QTEST_GUILESS_MAIN(TestWkHttpServer)
#include "tst_wkhttpserver.moc"
