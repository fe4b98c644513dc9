/*
 * Checks HttpHelper's blocking requests against servers on the loopback address. It covers form
 * encoding (checked by Python's own parser), bodies and progress, error text, the silence timeout,
 * the reply size limit and the total deadline. It also covers streaming downloads, certificate
 * checks, redirects, and an answer that comes before the upload ends. The limits are static fields
 * that tests lower, so init sets them back before each test. RawHttpServer answers with bytes
 * given per path and keeps each request as one line for comparison.
 */
#include "foundation/httphelper.h"

#include "localhttpserver.h"
#include "tests/support/fakeonlineservice.h"
#include "tests/support/floodserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/socket.h>

using Fields = QMap<QString, QVariant>;
using Pairs = QList<QPair<QString, QString>>;

class TestHttpHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void formBodyIsDecodedByAStandardParser_data();
    void formBodyIsDecodedByAStandardParser();
    void postSendsFormInKeyOrder();
    void getReturnsBodyAndReportsProgress();
    void failuresGiveEmptyBody_data();
    void failuresGiveEmptyBody();
    void failureReasonKeepsQueryOut();
    void silentServerTimesOut();
    void oversizeReplyFails();
    void tricklingReplyEndsAtTheDeadline();
    void replyWaitsWhileTheThreadIsBusy_data();
    void replyWaitsWhileTheThreadIsBusy();
    void downloadStreamsToAFileWithinItsLimit_data();
    void downloadStreamsToAFileWithinItsLimit();
    void getJsonOfNonJsonIsNull();
    void tlsErrorsAreNotIgnored();
    void uploadDeadlineGrowsWithTheBody();
    void redirectsAreFollowedWithinLimits_data();
    void redirectsAreFollowedWithinLimits();
    void answerBeforeTheBodyIsNotASuccess();
};

namespace {

// The pairs Python's form parser reads from the body.
Pairs parseWithPython(const QByteArray &body)
{
    // Python decodes the body as ASCII and parses strictly, so a raw non-ASCII byte or a malformed
    // pair makes it exit with an error; that error text is then returned as a pair, so the
    // comparison fails showing the reason.
    QProcess python;
    python.start("/usr/bin/python3",
        {"-c",
            "import sys, json, urllib.parse\n"
            "print(json.dumps(urllib.parse.parse_qsl(sys.stdin.buffer.read().decode('ascii'),"
            " keep_blank_values=True, strict_parsing=True)))"});
    python.write(body);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {{"python failed", QString::fromUtf8(python.readAllStandardError())}};
    Pairs pairs;
    // Python prints the pairs as a JSON array of two-element arrays, in body order.
    for (const QJsonValue &pair : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        pairs.append({pair[0].toString(), pair[1].toString()});
    return pairs;
}

// Answers each path with raw bytes of its own (any head at all) and closes; records the method,
// target and body of each request.
class RawHttpServer
{
public:
    explicit RawHttpServer(QMap<QByteArray, QByteArray> answers)
        : m_answers(std::move(answers))
    {
        // Port 0 lets the system pick a free port; url and port read it back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // A request can arrive over several readyRead calls; the shared buffer, held by
                // the lambda, collects it.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end).toLower();
                    // 15 is the length of content-length:, so for a head line content-length: 3
                    // the text between it and the next CR trims to 3; with no such line the body
                    // is taken as empty.
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length = at < 0
                        ? 0
                        : head.mid(at + 15, head.indexOf('\r', at) - at - 15)
                              .trimmed()
                              .toLongLong();
                    // Wait until the whole body is in: the head, the four-byte blank line, then
                    // length bytes.
                    if (buffer->size() < end + 4 + length)
                        return;
                    const QList<QByteArray> first = buffer->left(buffer->indexOf('\r')).split(' ');
                    // Stored as method, target and body, so a POST of k=v to /a reads POST /a k=v,
                    // and a GET reads GET /a with a trailing space.
                    requests.append(
                        first.value(0) + ' ' + first.value(1) + ' ' + buffer->mid(end + 4, length));
                    // Paths without an answer get a 404; closing after the write ends any answer
                    // that gives no length.
                    socket->write(m_answers.value(first.value(1), "HTTP/1.1 404 X\r\n\r\n"));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    quint16 port() const { return m_server.serverPort(); }
    // Lets a test build an answer that holds the server's own port, which is known only after
    // listen.
    void setAnswer(const QByteArray &path, const QByteArray &answer) { m_answers[path] = answer; }
    // One entry per request that arrived complete, in the order served.
    QStringList requests;

private:
    QMap<QByteArray, QByteArray> m_answers;
    QTcpServer m_server;
};

} // namespace

void TestHttpHelper::init()
{
    // The limits are static and outlive each test; these values are the ones every test starts
    // from.
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::MaxReplyBytes = 16 * 1024 * 1024;
    HttpHelper::DeadlineMs = 60000;
}

void TestHttpHelper::formBodyIsDecodedByAStandardParser_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<Pairs>("expected");
    QTest::newRow("plus, ampersand, equals, blanks")
        << Fields {{"q", "1+1=2 & x y"}} << Pairs {{"q", "1+1=2 & x y"}};
    QTest::newRow("non-ASCII keys and values")
        << Fields {{"имя", "Ёжик 😀"}} << Pairs {{"имя", "Ёжик 😀"}};
    // Fields is a QMap, so its keys come out sorted whatever order they are written in; numbers
    // become their text, 2.5 as 2.5.
    QTest::newRow("keys in ascending order, numbers as text")
        << Fields {{"b", 2.5}, {"a", 1}, {"c", ""}} << Pairs {{"a", "1"}, {"b", "2.5"}, {"c", ""}};
    QTest::newRow("percent and reserved characters")
        << Fields {{"p", "100%/;?#[]"}} << Pairs {{"p", "100%/;?#[]"}};
}

void TestHttpHelper::formBodyIsDecodedByAStandardParser()
{
    QFETCH(Fields, fields);
    QFETCH(Pairs, expected);
    QCOMPARE(parseWithPython(HttpHelper::formBody(fields)), expected);
}

void TestHttpHelper::postSendsFormInKeyOrder()
{
    LocalHttpServer server([](const LocalHttpRequest &) {
        return LocalHttpReply {200, "{\"ok\":1}"};
    });
    QCOMPARE(HttpHelper::postJson(server.url("/form"), Fields {{"b", "x y"}, {"a", "+"}})["ok"], 1);
    QCOMPARE(HttpHelper::post(server.url("/form"), Fields {}), QByteArray("{\"ok\":1}"));
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests[0].method, QByteArray("POST"));
    QCOMPARE(server.requests[0].target, QByteArray("/form"));
    QCOMPARE(server.requests[0].contentType, QByteArray("application/x-www-form-urlencoded"));
    // The keys go in sorted order, a before b, with + encoded as %2B and a space as %20.
    QCOMPARE(server.requests[0].body, QByteArray("a=%2B&b=x%20y"));
    // An empty form sends an empty body but still names the form content type.
    QCOMPARE(server.requests[1].body, QByteArray());
    QCOMPARE(server.requests[1].contentType, QByteArray("application/x-www-form-urlencoded"));
}

void TestHttpHelper::getReturnsBodyAndReportsProgress()
{
    const QByteArray body(100000, 'x');
    LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpReply {200, body}; });
    QSignalSpy progress(HttpHelper::Instance(), &HttpHelper::progress);
    const QString url = server.url("/big?x=1");
    QString errors;
    QCOMPARE(HttpHelper::get(url, &errors), body);
    QVERIFY(errors.isEmpty());
    // The last progress signal names the URL, query included, and the full byte count.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toString(), url);
    QCOMPARE(progress.last().at(1).toLongLong(), body.size());
    QCOMPARE(server.requests[0].target, QByteArray("/big?x=1"));
}

void TestHttpHelper::failuresGiveEmptyBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("serverUp");
    QTest::newRow("404 page is not content") << 404 << true;
    QTest::newRow("500 page is not content") << 500 << true;
    // Here the server is gone before the request, so its port refuses the connection; the status
    // is not used.
    QTest::newRow("connection refused") << 200 << false;
}

void TestHttpHelper::failuresGiveEmptyBody()
{
    QFETCH(int, status);
    QFETCH(bool, serverUp);
    QString url;
    {
        LocalHttpServer server([&](const LocalHttpRequest &) {
            return LocalHttpReply {status, "{\"error page\":true}"};
        });
        url = server.url("/x");
        // Error pages of 404 and 500 give an empty body, not the page, from get, post and getJson
        // alike.
        if (serverUp) {
            QString errors;
            QCOMPARE(HttpHelper::get(url, &errors), QByteArray());
            QVERIFY(!errors.isEmpty());
            QCOMPARE(HttpHelper::post(url, Fields {{"a", 1}}), QByteArray());
            QVERIFY(HttpHelper::getJson(url).isNull());
            return;
        }
    }
    // The server's scope has ended, so the same URL now refuses connections.
    QString errors;
    QCOMPARE(HttpHelper::get(url, &errors), QByteArray());
    QVERIFY(!errors.isEmpty());
    errors.clear();
    QCOMPARE(HttpHelper::post(url, Fields {}, &errors), QByteArray());
    QVERIFY(!errors.isEmpty());
}

void TestHttpHelper::failureReasonKeepsQueryOut()
{
    // Qt's reason for an error status names the whole address, query included: a login token
    // in the query reached the debug log and the caller's error text.
    LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpReply {403, "no"}; });
    // A message handler is a plain function pointer, so the lambda cannot capture anything; it
    // writes to a static list instead.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
    QString errors;
    const QByteArray body
        = HttpHelper::get(server.url("/repo/ajax.php?action=login&token=s3cret"), &errors);
    // The previous handler is put back before any check, so failures are reported as usual.
    qInstallMessageHandler(previous);
    QCOMPARE(body, QByteArray());
    QVERIFY(!errors.isEmpty());
    QVERIFY2(!errors.contains("s3cret"), qPrintable(errors));
    QVERIFY2(!logged.join('\n').contains("s3cret"), qPrintable(logged.join('\n')));
}

void TestHttpHelper::silentServerTimesOut()
{
    // A status of -1 leaves each request unanswered.
    LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpReply {-1, {}}; });
    // 200 ms of silence ends a request; the 20 s bound below is far above two such waits.
    HttpHelper::TimeoutMs = 200;
    QElapsedTimer clock;
    clock.start();
    QString errors;
    QCOMPARE(HttpHelper::get(server.url(), &errors), QByteArray());
    QVERIFY(!errors.isEmpty());
    QCOMPARE(HttpHelper::post(server.url(), Fields {{"a", 1}}), QByteArray());
    QVERIFY(clock.elapsed() < 20000);
    // Both requests reached the server, so they ended on the timeout, not on a refused connection.
    QCOMPARE(server.requests.size(), 2);
}

void TestHttpHelper::oversizeReplyFails()
{
    // A host that answers without end used to be read into memory whole. The limit cuts the
    // reply off, whether its length is announced or not.
    const QByteArray body(5000, 'x');
    LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpReply {200, body}; });
    // The limit is one byte under the body size: the 5000-byte reply fails, and the error names
    // the limit.
    HttpHelper::MaxReplyBytes = 4999;
    QString errors;
    QCOMPARE(HttpHelper::get(server.url("/big"), &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 4999 bytes"), qPrintable(errors));
    errors.clear();
    QCOMPARE(HttpHelper::post(server.url("/big"), Fields {{"a", 1}}, &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 4999 bytes"), qPrintable(errors));
    // At exactly the body size the same reply passes, so a reply as large as the limit is allowed.
    HttpHelper::MaxReplyBytes = 5000;
    QCOMPARE(HttpHelper::get(server.url("/big")), body);

    // Without a length: the body runs until the connection closes.
    QTcpServer unannounced;
    QVERIFY(unannounced.listen(QHostAddress::LocalHost));
    connect(&unannounced, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = unannounced.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // With no Content-Length and Connection: close, only the close ends the body, so the
            // helper must count bytes as they come to find 9000 over 5000.
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(9000, 'y'));
            socket->disconnectFromHost();
        });
    });
    errors.clear();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(unannounced.serverPort());
    QCOMPARE(HttpHelper::get(url, &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 5000 bytes"), qPrintable(errors));
}

void TestHttpHelper::tricklingReplyEndsAtTheDeadline()
{
    // One byte every 20 ms never lets the silence timeout fire: only the total deadline ends
    // such a request.
    FakeOnlineService service;
    service.setRoute("/slow", FakeReply::trickle(20, "{"));
    // The silence timeout, 5 s, is far above the 20 ms between bytes, so only the 300 ms deadline
    // can end the request.
    HttpHelper::TimeoutMs = 5000;
    HttpHelper::DeadlineMs = 300;
    QElapsedTimer clock;
    clock.start();
    QString errors;
    QCOMPARE(HttpHelper::get(service.url("/slow"), &errors), QByteArray());
    QVERIFY2(errors.contains("within 300 ms"), qPrintable(errors));
    QCOMPARE(HttpHelper::post(service.url("/slow"), Fields {{"a", 1}}), QByteArray());
    QVERIFY(clock.elapsed() < 60000);
    // The server did send bytes, so the requests were ended while data was still coming.
    QVERIFY(service.streamedBytes > 0);
}

void TestHttpHelper::replyWaitsWhileTheThreadIsBusy_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("body up to the close") << false;
    QTest::newRow("chunked body") << true;
}

void TestHttpHelper::replyWaitsWhileTheThreadIsBusy()
{
    // Qt's network thread took a reply in as fast as it came while the calling thread was busy;
    // the size limit, checked on the calling thread, came too late (1.5 GiB streamed took 1.65 GB
    // before the cut). The connection is read through a bounded buffer now: while the thread is
    // held, the sender stalls with little sent, whatever the framing.
    QFETCH(bool, chunked);
    FloodServer flood(chunked);
    // A 4 MiB limit against a sender that never stops; 256 MiB sent counts as far past that limit.
    HttpHelper::MaxReplyBytes = 4 << 20;
    const qint64 farPastTheLimit = qint64(256) << 20;
    bool held = false;
    // The first progress signal holds the calling thread in this slot; the held flag keeps later
    // signals from holding it again.
    const QMetaObject::Connection hold = connect(HttpHelper::Instance(), &HttpHelper::progress,
        this, [&](const QString &, qlonglong, qlonglong) {
            if (held)
                return;
            held = true;
            // The gate: the thread stays busy until the sender stalled or sent far too much.
            QElapsedTimer waited;
            waited.start();
            // Polls every 5 ms, for at most 120 s, so a sender that never stalls cannot hang the
            // test.
            while (!flood.stalled && flood.sent < farPastTheLimit && waited.elapsed() < 120000)
                QThread::msleep(5);
        });
    QString errors;
    QCOMPARE(HttpHelper::get(QStringLiteral("http://127.0.0.1:%1/").arg(flood.port()), &errors),
        QByteArray());
    disconnect(hold);
    QVERIFY(held);
    // The sender must have stalled after sending under 64 MiB, and the request must end on the
    // size limit.
    QVERIFY2(flood.stalled, qPrintable(QString::number(flood.sent)));
    QVERIFY2(flood.sent < (64 << 20), qPrintable(QString::number(flood.sent)));
    QVERIFY2(errors.contains("larger than"), qPrintable(errors));
    qInfo("%lld bytes sent before the sender stalled", qint64(flood.sent));
}

void TestHttpHelper::downloadStreamsToAFileWithinItsLimit_data()
{
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("complete");
    QTest::newRow("within, announced") << qint64(3 << 20) << false << true;
    QTest::newRow("within, chunked") << qint64(3 << 20) << true << true;
    QTest::newRow("over, announced") << qint64(256) << false << false;
    QTest::newRow("over, chunked") << qint64(256) << true << false;
}

void TestHttpHelper::downloadStreamsToAFileWithinItsLimit()
{
    QFETCH(qint64, sent);
    QFETCH(bool, chunked);
    QFETCH(bool, complete);
    // The failing rows send 256 MiB against a 4 MiB limit; the others send 3 MiB, within it.
    if (!complete)
        sent <<= 20; // MiB
    const qint64 limit = 4 << 20;
    FakeOnlineService service;
    service.setRoute("/zip", FakeReply::stream(sent, "PK", chunked));
    QTemporaryDir dir;
    const QString path = dir.filePath("download.zip");
    QString errors;
    QList<qint64> progress;
    // The callback records each received count, so a complete download must report progress at
    // least once.
    const bool ok = HttpHelper::download(service.url("/zip"), path, limit, 0, &errors,
        [&progress](qint64 received, qint64) { progress.append(received); });
    QCOMPARE(ok, complete);
    if (complete) {
        QCOMPARE(QFileInfo(path).size(), sent);
        QVERIFY(!progress.isEmpty());
    } else {
        QVERIFY2(errors.contains("larger than"), qPrintable(errors));
        // A cut-off download leaves at most limit bytes in the file.
        QVERIFY(QFileInfo(path).size() <= limit);
        // Stopped near the limit: the rest was never sent (the sockets' buffers aside).
        QVERIFY2(service.streamedBytes < limit + (16 << 20),
            qPrintable(QString::number(service.streamedBytes)));
    }
}

void TestHttpHelper::getJsonOfNonJsonIsNull()
{
    // A 200 reply whose body is not JSON still yields null from getJson.
    LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpReply {200, "<html>"}; });
    QVERIFY(HttpHelper::getJson(server.url()).isNull());
}

void TestHttpHelper::tlsErrorsAreNotIgnored()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    QProcess openssl;
    // A self-signed certificate for localhost is made with openssl for this run; the test is
    // skipped where openssl or a TLS backend is missing.
    openssl.start("openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
            "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
    if (!openssl.waitForStarted())
        QSKIP("openssl is not installed");
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    QSslServer server;
    server.setSslConfiguration(config);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int served = 0;
    // QSslServer hands a connection over only after its handshake succeeds, so served stays 0 when
    // the client refuses the certificate.
    connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            ++served;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
        }
    });
    QString errors;
    const QByteArray body = HttpHelper::get(
        QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()), &errors);
    QCOMPARE(body, QByteArray());
    // The error must mention the certificate or that it is self-signed.
    QVERIFY2(errors.contains("self", Qt::CaseInsensitive) || errors.contains("certificate"),
        qPrintable(errors));
    QCOMPARE(served, 0);
}

void TestHttpHelper::uploadDeadlineGrowsWithTheBody()
{
    // The total deadline ended every upload of a long recording on a slow uplink, which was then
    // sent again and again: a request's deadline grows with the body it sends.
    HttpHelper::DeadlineMs = 200;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Everything each connection sends, by socket, so the upload can be found by its content.
    QHash<QTcpSocket *, QByteArray> received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, socket,
                [&received, socket] { received[socket] += socket->readAll(); });
    });
    const QByteArray body(4 << 20, 'r'); // 64 s more at the slowest rate allowed for
    const QString url = QStringLiteral("http://127.0.0.1:%1/up").arg(server.serverPort());
    // The upload's limits are built from its body size, the plain request's without one; both go
    // to the same server, which never answers.
    BoundedFetch upload(
        HttpHelper::makeFormPost(url, body), HttpHelper::defaultLimits(body.size()));
    BoundedFetch plain(HttpHelper::makeRequest(url), HttpHelper::defaultLimits());
    // Neither is answered: the plain request ends at its deadline, the upload waits on.
    QTRY_VERIFY_WITH_TIMEOUT(plain.isFinished(), 30000);
    QVERIFY(plain.timedOut());
    QTcpSocket *uploadSocket = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (auto it = received.cbegin(); it != received.cend(); ++it)
                if (it.value().startsWith("POST") && it.value().endsWith(body.right(16))
                    && it.value().size() > body.size())
                    uploadSocket = it.key();
            return uploadSocket != nullptr;
        }(),
        30000);
    // The plain request already passed its 200 ms deadline, yet the upload, whose whole body has
    // arrived, is still waiting.
    QVERIFY(!upload.isFinished());
    // Only now is the upload answered; it must succeed with that body.
    uploadSocket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QTRY_VERIFY_WITH_TIMEOUT(upload.isFinished(), 30000);
    QVERIFY2(upload.succeeded(), qPrintable(upload.error()));
    QCOMPARE(upload.body(), QByteArray("ok"));
}

void TestHttpHelper::redirectsAreFollowedWithinLimits_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("answer"); // to the first request, at /a
    QTest::addColumn<QByteArray>("body"); // what the helper returns
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("error");

    // Builds a redirect answer with the given status and Location and an empty body.
    const auto to = [](const QByteArray &status, const QByteArray &location) {
        return "HTTP/1.1 " + status + " R\r\nLocation: " + location
            + "\r\nContent-Length: 0\r\n\r\n";
    };
    QTest::newRow("GET follows a relative location")
        << QByteArray("GET") << to("302", "/b") << QByteArray("done")
        << QStringList {"GET /a ", "GET /b "} << QString();
    // The location b has no leading slash and resolves against /a to /b.
    QTest::newRow("POST after 303 becomes a plain GET")
        << QByteArray("POST") << to("303", "b") << QByteArray("done")
        << QStringList {"POST /a k=v", "GET /b "} << QString();
    QTest::newRow("307 repeats the POST with its body")
        << QByteArray("POST") << to("307", "/b") << QByteArray("done")
        << QStringList {"POST /a k=v", "POST /b k=v"} << QString();
    // /a redirects to itself: the first request and five followed redirects make six, then the
    // helper gives up.
    QTest::newRow("a loop ends after five redirects")
        << QByteArray("GET") << to("302", "/a") << QByteArray() << QStringList(6, "GET /a ")
        << "more than 5 redirects";
    QTest::newRow("another scheme is not followed")
        << QByteArray("GET") << to("301", "ftp://127.0.0.1/b") << QByteArray()
        << QStringList {"GET /a "} << "not an HTTP or HTTPS address";
    QTest::newRow("307 does not send the body to another host")
        << QByteArray("POST") << to("307", "http://localhost:{port}/b") << QByteArray()
        << QStringList {"POST /a k=v"} << "with a body to another host";
    QTest::newRow("308 does not send the body to another port")
        << QByteArray("POST") << to("308", "http://127.0.0.1:1/b") << QByteArray()
        << QStringList {"POST /a k=v"} << "with a body to another host";
    QTest::newRow("a redirect without a location is an answer")
        << QByteArray("GET") << QByteArray("HTTP/1.1 302 R\r\nContent-Length: 2\r\n\r\nno")
        << QByteArray() << QStringList {"GET /a "} << "answered 302";
}

void TestHttpHelper::redirectsAreFollowedWithinLimits()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, requests);
    QFETCH(QString, error);
    RawHttpServer server({{"/b", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
    // {port} becomes the server's real port, so the localhost row differs from the first address
    // in the host name alone.
    server.setAnswer("/a", answer.replace("{port}", QByteArray::number(server.port())));
    QString errors;
    // A POST always sends the single field k=v, the body the expected request lines show.
    const QByteArray got = method == "GET"
        ? HttpHelper::get(server.url("/a"), &errors)
        : HttpHelper::post(server.url("/a"), Fields {{"k", "v"}}, &errors);
    QCOMPARE(got, body);
    QCOMPARE(server.requests, requests);
    // An empty expected error is contained in any text, so the success rows check only the body
    // and the requests.
    QVERIFY2(errors.contains(error), qPrintable(errors));
}

void TestHttpHelper::answerBeforeTheBodyIsNotASuccess()
{
    // Confirms as soon as it has the head, then ends its side of the connection without reading
    // the body. Small receive buffers (the kernel's, taken over by every connection the server
    // accepts, and the socket's own) and a body far larger than the sender's buffers keep most
    // of the body unsent when the whole answer has come.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int small = 4096;
    QVERIFY(
        ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small)
        == 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            socket->setReadBufferSize(small);
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
                if (head->contains("\r\n\r\n"))
                    return; // the body is left unread
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n"))
                    return;
                // The full answer, with 15 bytes of JSON, is sent as soon as the head is in;
                // shutdown with SHUT_WR then ends the server's sending side while the connection
                // stays open for reading.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"result\":true}");
                socket->flush();
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            });
        }
    });
    const QByteArray body(16 * 1024 * 1024, 'a');
    BoundedFetch upload(
        HttpHelper::makeFormPost(
            QStringLiteral("http://127.0.0.1:%1/up").arg(server.serverPort()), body),
        HttpHelper::defaultLimits(body.size()));
    QTRY_VERIFY_WITH_TIMEOUT(upload.isFinished(), 60000);
    // The 200 answer does not count as success, because the body was still being sent when it
    // came.
    QVERIFY(!upload.succeeded());
    QVERIFY2(
        upload.error().contains("before the whole request was sent"), qPrintable(upload.error()));
    // Not delivered: the caller sends it again rather than counting it refused.
    QVERIFY(upload.isTransportFailure());
}

QTEST_GUILESS_MAIN(TestHttpHelper)
#include "tst_httphelper.moc"
