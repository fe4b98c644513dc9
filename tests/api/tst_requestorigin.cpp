#include "api/requestorigin.h"
#include "commandtestserver.h"
#include "rawwebsocket.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QTest>
#include <QWebSocket>

namespace {

// A non-loopback IPv4 address of this machine, as a program on the network connects by it;
// empty when the machine has none.
QString ownNetworkAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    return {};
}

} // namespace

// Any web site a user visited could drive the API through the browser (start recordings,
// change settings, close the program): requests were served whatever page sent them.
// A page whose name is rebound to 127.0.0.1 (DNS rebinding) sends no Origin for its own
// requests, only its name in Host; that was served too.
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
        QTest::newRow("localhost as user of another site") << "http://localhost:4336@evil.com"
                                                           << "" << false;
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

    void isLocalHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");
        QTest::newRow("no Host (HTTP/1.0 program)") << "" << true;
        QTest::newRow("loopback with port") << "127.0.0.1:4336" << true;
        QTest::newRow("loopback without port") << "127.0.0.1" << true;
        QTest::newRow("other loopback address") << "127.0.0.2:1336" << true;
        QTest::newRow("localhost") << "localhost:4336" << true;
        QTest::newRow("LOCALHOST with trailing dot") << "LOCALHOST.:4336" << true;
        QTest::newRow("name under localhost") << "app.localhost:4336" << true;
        QTest::newRow("IPv6 loopback") << "[::1]:4336" << true;
        QTest::newRow("own host name") << QHostInfo::localHostName() + ":4336" << true;
        QTest::newRow("rebound name") << "evil.example:4336" << false;
        QTest::newRow("rebound name without port") << "evil.example" << false;
        QTest::newRow("name ending like localhost") << "evillocalhost:4336" << false;
        QTest::newRow("address of another machine") << "203.0.113.7:4336" << false;
        QTest::newRow("unbracketed IPv6") << "::1:4336" << false;
        QTest::newRow("unclosed bracket") << "[::1:4336" << false;
        QTest::newRow("bracket then junk") << "[::1]x" << false;
        QTest::newRow("port only") << ":4336" << false;
        QTest::newRow("loopback, empty port") << "127.0.0.1:" << true;
        QTest::newRow("loopback, port not a number") << "127.0.0.1:x" << false;
        QTest::newRow("localhost, port then another host") << "localhost:4336@evil.com" << false;
        QTest::newRow("loopback, port then another host") << "127.0.0.1:4336@evil.com" << false;
        QTest::newRow("IPv6 loopback, port not a number") << "[::1]:4336x" << false;
        QTest::newRow("loopback, two ports") << "127.0.0.1:80:90" << false;
        QTest::newRow("loopback within spaces") << " 127.0.0.1:4336 " << true;
        const QString own = ownNetworkAddress();
        if (!own.isEmpty())
            QTest::newRow("own network address") << own + ":4336" << true;
    }
    void isLocalHost()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        QCOMPARE(RequestOrigin::isLocalHost(host), local);
    }

    // A page of this machine opened under its host name sends that name in Host and in Origin;
    // Host took it, Origin did not, so the page loaded and every WebSocket handshake was refused.
    // Each name Host takes as this machine's is taken in Origin too, with or without a port (the
    // names both refuse are in the tables above).
    void hostAndOriginReadAlike_data()
    {
        QTest::addColumn<QString>("name");
        const QString own = QHostInfo::localHostName();
        QTest::newRow("LOCALHOST with trailing dot") << "LOCALHOST.";
        QTest::newRow("name under localhost") << "app.localhost";
        QTest::newRow("own host name") << own;
        QTest::newRow("own host name in capitals") << own.toUpper();
        QTest::newRow("own host name with trailing dot") << own + ".";
        QTest::newRow("own host name under .local") << own + ".local";
        const QString domain = QHostInfo::localDomainName();
        if (!domain.isEmpty())
            QTest::newRow("own host name in the local domain") << own + "." + domain;
    }
    void hostAndOriginReadAlike()
    {
        QFETCH(QString, name);
        QVERIFY(RequestOrigin::isLocalHost(name));
        QVERIFY(RequestOrigin::isLocalHost(name + ":4336"));
        QVERIFY(RequestOrigin::isLocalOrigin("http://" + name + ":4336"));
        QVERIFY(RequestOrigin::isLocalOrigin("https://" + name));
    }

    // The plain dotted loopback form is answered without parsing it as an address; every other
    // spelling near it must get the answer the address parser gives.
    void loopbackSpellingsAsTheAddressParserReadsThem()
    {
        for (const char *name : {"127.0.0.1", "127.255.255.255", "127.0.0.0", "127.1", "127.0.1",
                 "127.0.0.01", "127.000.000.001", "0127.0.0.1", "127.0.0.256", "127.0.0.1000",
                 "127.0.0.1.1", "127..0.1", "127.0.0.", "127.0x0.0.1", "127.0.0.1a", "127.", "127",
                 "128.0.0.1", "127.0.0.-1", "127.0.0.+1"}) {
            // A trailing dot ends a fully qualified name and is dropped before parsing.
            QString parsed = QString::fromLatin1(name);
            if (parsed.endsWith(QLatin1Char('.')))
                parsed.chop(1);
            QHostAddress address;
            const bool expected = address.setAddress(parsed) && address.isLoopback();
            QVERIFY2(RequestOrigin::isLocalHost(QString::fromLatin1(name)) == expected, name);
            QVERIFY2(
                RequestOrigin::isLocalHost(QString::fromLatin1(name) + ":4336") == expected, name);
        }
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
        const QByteArray loopback("Host: 127.0.0.1\r\n");
        QTest::newRow("no headers") << loopback << true;
        QTest::newRow("local page") << loopback + "Origin: http://127.0.0.1:4336\r\n" << true;
        QTest::newRow("other site")
            << loopback + "Origin: https://example.com\r\nSec-Fetch-Site: cross-site\r\n"
            << false;
        QTest::newRow("image of other site") << loopback + "Sec-Fetch-Site: cross-site\r\n"
                                             << false;
        QTest::newRow("rebound name, same-origin request")
            << QByteArray("Host: evil.example:4336\r\nSec-Fetch-Site: same-origin\r\n") << false;
        QTest::newRow("program by host name") << "Host: " + QHostInfo::localHostName().toUtf8()
                + ":4336\r\n" << true;
        const QByteArray ownPage = QHostInfo::localHostName().toUtf8() + ":4336";
        QTest::newRow("page under own host name") << "Host: " + ownPage + "\r\nOrigin: http://"
                + ownPage + "\r\n" << true;
        const QString own = ownNetworkAddress();
        if (!own.isEmpty())
            QTest::newRow("program by network address") << "Host: " + own.toUtf8() + ":4336\r\n"
                                                        << true;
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
        socket.write("GET /version HTTP/1.1\r\n" + headers + "\r\n");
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
        QTest::newRow("page under own host name")
            << "http://" + QHostInfo::localHostName() + ":4336" << true;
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

    void webSocketHandshakeForAnotherHostIsRefused_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("connects");
        QTest::newRow("loopback") << QByteArray("127.0.0.1:1336") << true;
        QTest::newRow("localhost") << QByteArray("localhost:1336") << true;
        QTest::newRow("own host name") << QHostInfo::localHostName().toUtf8() << true;
        QTest::newRow("rebound name") << QByteArray("evil.example:1336") << false;
        const QString own = ownNetworkAddress();
        if (!own.isEmpty())
            QTest::newRow("program by network address") << own.toUtf8() + ":1336" << true;
    }
    void webSocketHandshakeForAnotherHostIsRefused()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, connects);
        FakeApiContext context;
        CommandTestServer api(&context);
        QByteArray status;
        auto socket = RawWebSocket::open(quint16(api.server.portWebSocket()), host, &status);
        QVERIFY(socket);
        QCOMPARE(status.startsWith("HTTP/1.1 101"), connects);
        if (!connects) {
            QVERIFY(status.startsWith("HTTP/1.1 403"));
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
            return;
        }
        socket->write(RawWebSocket::frame("version"));
        QByteArray data;
        QVERIFY(QTest::qWaitFor(
            [&] {
                data += socket->readAll();
                return data.contains("\"version\"");
            },
            5000));
    }
};

QTEST_MAIN(TestRequestOrigin)
#include "tst_requestorigin.moc"
