#include "api/requestorigin.h"
#include "commandtestserver.h"

#include <QNetworkInterface>
#include <QTest>
#include <QWebSocket>

// Any web site a user visited could drive the API through the browser (start recordings,
// change settings, close the program): requests were served whatever page sent them.
class TestRequestOrigin : public QObject
{
    Q_OBJECT
private slots:
    void mayDrive_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("fetchSite");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("another program, no headers") << ""
                                                     << "" << true;
        QTest::newRow("local web interface") << "http://127.0.0.1:4336"
                                             << "same-origin" << true;
        QTest::newRow("localhost, other port") << "http://LOCALHOST:8080"
                                               << "" << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]:4336"
                                       << "" << true;
        QTest::newRow("another site") << "https://example.com"
                                      << "cross-site" << false;
        QTest::newRow("another site over http") << "http://10.1.2.3:4336"
                                                << "" << false;
        QTest::newRow("local file or sandbox") << "null"
                                               << "" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                      << "" << false;
        QTest::newRow("image of another site") << ""
                                               << "cross-site" << false;
        QTest::newRow("typed address") << ""
                                       << "none" << true;
    }
    void mayDrive()
    {
        QFETCH(QString, origin);
        QFETCH(QString, fetchSite);
        QFETCH(bool, allowed);
        QCOMPARE(RequestOrigin::mayDrive(origin, fetchSite), allowed);
    }

    void ownAddressesAreLocal()
    {
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QVERIFY(RequestOrigin::isLocalOrigin("http://" + address.toString() + ":4336"));
        }
    }

    void httpCommandsFromOtherSitesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("served");
        QTest::newRow("no headers") << QByteArray() << true;
        QTest::newRow("local page") << QByteArray("Origin: http://127.0.0.1:4336\r\n") << true;
        QTest::newRow("other site")
            << QByteArray("Origin: https://example.com\r\nSec-Fetch-Site: cross-site\r\n") << false;
        QTest::newRow("image of other site")
            << QByteArray("Sec-Fetch-Site: cross-site\r\n") << false;
    }
    void httpCommandsFromOtherSitesAreRefused()
    {
        QFETCH(QByteArray, headers);
        QFETCH(bool, served);
        FakeApiContext context;
        CommandTestServer api(&context);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(api.server.portHTTP()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
        QByteArray data;
        QVERIFY(QTest::qWaitFor(
            [&] {
                data += socket.readAll();
                return data.contains("\"time\"");
            },
            5000));
        const QJsonObject reply = CommandTestServer::json(data.mid(data.indexOf("\r\n\r\n") + 4));
        QCOMPARE(reply.value("result").toBool(), served);
        QCOMPARE(reply.value("error").toString(),
            served ? QString() : QStringLiteral("Requests from pages of other sites are refused"));
    }

    void webSocketsFromOtherSitesAreRefused_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("connects");
        QTest::newRow("local page") << "http://127.0.0.1:4336" << true;
        QTest::newRow("other site") << "https://example.com" << false;
    }
    void webSocketsFromOtherSitesAreRefused()
    {
        QFETCH(QString, origin);
        QFETCH(bool, connects);
        FakeApiContext context;
        CommandTestServer api(&context);
        QWebSocket socket(origin);
        bool opened = false;
        bool ended = false;
        connect(&socket, &QWebSocket::connected, this, [&] { opened = true; });
        connect(&socket, &QWebSocket::disconnected, this, [&] { ended = true; });
        connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [&] { ended = true; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(api.server.portWebSocket())));
        QVERIFY(QTest::qWaitFor([&] { return opened || ended; }, 5000));
        QCOMPARE(opened, connects);
    }
};

QTEST_MAIN(TestRequestOrigin)
#include "tst_requestorigin.moc"
