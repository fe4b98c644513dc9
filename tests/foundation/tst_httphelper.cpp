#include "foundation/httphelper.h"

#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QFile>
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
    void getJsonOfNonJsonIsNull();
    void tlsErrorsAreNotIgnored();
};

namespace {

// The pairs Python's form parser reads from the body.
Pairs parseWithPython(const QByteArray &body)
{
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
    for (const QJsonValue &pair : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        pairs.append({pair[0].toString(), pair[1].toString()});
    return pairs;
}

} // namespace

void TestHttpHelper::init()
{
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::MaxReplyBytes = 16 * 1024 * 1024;
}

void TestHttpHelper::formBodyIsDecodedByAStandardParser_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<Pairs>("expected");
    QTest::newRow("plus, ampersand, equals, blanks")
        << Fields {{"q", "1+1=2 & x y"}} << Pairs {{"q", "1+1=2 & x y"}};
    QTest::newRow("non-ASCII keys and values")
        << Fields {{"имя", "Ёжик 😀"}} << Pairs {{"имя", "Ёжик 😀"}};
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
    QCOMPARE(server.requests[0].body, QByteArray("a=%2B&b=x%20y"));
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
        if (serverUp) {
            QString errors;
            QCOMPARE(HttpHelper::get(url, &errors), QByteArray());
            QVERIFY(!errors.isEmpty());
            QCOMPARE(HttpHelper::post(url, Fields {{"a", 1}}), QByteArray());
            QVERIFY(HttpHelper::getJson(url).isNull());
            return;
        }
    }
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
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
    QString errors;
    const QByteArray body
        = HttpHelper::get(server.url("/repo/ajax.php?action=login&token=s3cret"), &errors);
    qInstallMessageHandler(previous);
    QCOMPARE(body, QByteArray());
    QVERIFY(!errors.isEmpty());
    QVERIFY2(!errors.contains("s3cret"), qPrintable(errors));
    QVERIFY2(!logged.join('\n').contains("s3cret"), qPrintable(logged.join('\n')));
}

void TestHttpHelper::silentServerTimesOut()
{
    LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpReply {-1, {}}; });
    HttpHelper::TimeoutMs = 200;
    QElapsedTimer clock;
    clock.start();
    QString errors;
    QCOMPARE(HttpHelper::get(server.url(), &errors), QByteArray());
    QVERIFY(!errors.isEmpty());
    QCOMPARE(HttpHelper::post(server.url(), Fields {{"a", 1}}), QByteArray());
    QVERIFY(clock.elapsed() < 20000);
    QCOMPARE(server.requests.size(), 2);
}

void TestHttpHelper::oversizeReplyFails()
{
    // A host that answers without end used to be read into memory whole. The limit cuts the
    // reply off, whether its length is announced or not.
    const QByteArray body(5000, 'x');
    LocalHttpServer server([&](const LocalHttpRequest &) { return LocalHttpReply {200, body}; });
    HttpHelper::MaxReplyBytes = 4999;
    QString errors;
    QCOMPARE(HttpHelper::get(server.url("/big"), &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 4999 bytes"), qPrintable(errors));
    errors.clear();
    QCOMPARE(HttpHelper::post(server.url("/big"), Fields {{"a", 1}}, &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 4999 bytes"), qPrintable(errors));
    HttpHelper::MaxReplyBytes = 5000;
    QCOMPARE(HttpHelper::get(server.url("/big")), body);

    // Without a length: the body runs until the connection closes.
    QTcpServer unannounced;
    QVERIFY(unannounced.listen(QHostAddress::LocalHost));
    connect(&unannounced, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = unannounced.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(9000, 'y'));
            socket->disconnectFromHost();
        });
    });
    errors.clear();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(unannounced.serverPort());
    QCOMPARE(HttpHelper::get(url, &errors), QByteArray());
    QVERIFY2(errors.contains("larger than 5000 bytes"), qPrintable(errors));
}

void TestHttpHelper::getJsonOfNonJsonIsNull()
{
    LocalHttpServer server([](const LocalHttpRequest &) { return LocalHttpReply {200, "<html>"}; });
    QVERIFY(HttpHelper::getJson(server.url()).isNull());
}

void TestHttpHelper::tlsErrorsAreNotIgnored()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    QProcess openssl;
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
    QVERIFY2(errors.contains("self", Qt::CaseInsensitive) || errors.contains("certificate"),
        qPrintable(errors));
    QCOMPARE(served, 0);
}

QTEST_GUILESS_MAIN(TestHttpHelper)
#include "tst_httphelper.moc"
