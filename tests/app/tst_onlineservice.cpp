/*
 * Checks OnlineService's address builders, its refusal of host values that are not addresses, its
 * loading of hosts from an ini file, and its blocking request helpers, all against a
 * LocalHttpServer. init() points the product host at the server root and the account host at /acc
 * on the same server, so a recorded request target shows which host a call used. Each test
 * installs a handler that decides the replies, and server->requests records what arrived.
 * cleanup() restores the default hosts and the 30000 ms limit after every test.
 */
#include "app/onlineservice.h"

#include "foundation/httphelper.h"
#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

class tst_OnlineService : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addresses_data();
    void addresses();
    void queryValuesCannotAddParameters();
    void hostsRefuseWhatIsNotAnAddress_data();
    void hostsRefuseWhatIsNotAnAddress();
    void hostsFromIniFile();
    void requestsReachTheConfiguredHost();
    void repliesOfTheWrongKindAreEmpty_data();
    void repliesOfTheWrongKindAreEmpty();
    void unreachableAndSilentServicesGiveEmptyReplies();

private:
    // Owned by the test and set to null wherever it is deleted.
    // unreachableAndSilentServicesGiveEmptyReplies deletes it early, so cleanup()'s delete then
    // acts on null.
    LocalHttpServer *server = nullptr;
};

void tst_OnlineService::init()
{
    server = new LocalHttpServer;
    QVERIFY(OnlineService::setHosts({server->url(""), server->url("/acc")}));
}

void tst_OnlineService::cleanup()
{
    delete server;
    server = nullptr;
    OnlineService::setHosts(OnlineService::defaultHosts());
    HttpHelper::TimeoutMs = 30000;
}

void tst_OnlineService::addresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // P: product host, A: account host
    using S = OnlineService;
    QTest::newRow("version check") << S::versionCheckUrl() << "P/downloads/version.php";
    QTest::newRow("web interface") << S::webUpdateQueryUrl("Calvarin", "1.3.2")
                                   << "P/http-updates/http-updates.php?app=Calvarin&version=1.3.2";
    QTest::newRow("resource pack") << S::webUpdateQueryUrl("Calvarin", "1.3.2",
        "sounds") << "P/http-updates/http-updates.php?app=Calvarin&type=sounds&version=1.3.2";
    QTest::newRow("algorithm definitions") << S::algorithmsUrl() << "P/http-updates/coefs.php";
    QTest::newRow("recording check")
        << S::recordsCheckUrl() << "P/ajax.restore.php?action=check_these";
    QTest::newRow("recording upload")
        << S::recordsUploadUrl() << "P/ajax.restore.php?action=upload_record";
    QTest::newRow("login") << S::loginUrl() << "A/repo/ajax.php?action=login";
    QTest::newRow("registration") << S::registerUrl() << "A/repo/ajax.php?action=register";
    // Extra pairs follow the action parameter in the order they are given.
    QTest::newRow("ping") << S::pingUrl({{"x", "1"}, {"y", "2"}})
                          << "A/repo/ajax.php?action=ping&x=1&y=2";
    QTest::newRow("pong") << S::pongUrl() << "A/repo/ajax.php?action=pong";
    // The game list comes from the account host, under gamerepo rather than repo/ajax.php.
    QTest::newRow("game list") << S::gameListUrl("linux") << "A/gamerepo/?platform=linux";
    // Built from the given page address, not from a configured host, with the identifier added as
    // "cur".
    QTest::newRow("service page") << S::servicePageUrl("https://p.example/app", "g-1")
                                  << "https://p.example/app?cur=g-1";
}

void tst_OnlineService::addresses()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    // The rows are built before init(): with the built-in hosts.
    expected.replace(QRegularExpression("^P"), OnlineService::defaultHosts().product);
    expected.replace(QRegularExpression("^A"), OnlineService::defaultHosts().account);
    QCOMPARE(url, expected);
}

void tst_OnlineService::queryValuesCannotAddParameters()
{
    // Values containing &, #, + and spaces are encoded so that each stays one query item. The test
    // reads them back FullyDecoded, finds exactly three items, and finds action still set to ping.
    const QUrlQuery query(
        QUrl(OnlineService::pingUrl({{"user", "ann&action=register"}, {"x", "a#b&c=d+e f"}}))
            .query());
    QCOMPARE(query.queryItemValue("action"), "ping");
    QCOMPARE(query.queryItemValue("user", QUrl::FullyDecoded), "ann&action=register");
    QCOMPARE(query.queryItemValue("x", QUrl::FullyDecoded), "a#b&c=d+e f");
    QCOMPARE(query.queryItems().size(), 3);
}

void tst_OnlineService::hostsRefuseWhatIsNotAnAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    // Accepted forms: an http or https address, with or without a path or a trailing slash. A
    // query, a missing scheme, the file scheme and the empty string are all refused.
    QTest::newRow("https") << "https://service.example" << true;
    QTest::newRow("trailing slash") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("path kept") << "https://service.example/orvex" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("file scheme") << "file:///etc" << false;
    QTest::newRow("no scheme") << "service.example" << false;
    QTest::newRow("with query") << "https://service.example/?x=1" << false;
}

void tst_OnlineService::hostsRefuseWhatIsNotAnAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    const OnlineService::Hosts before = OnlineService::hosts();
    QCOMPARE(OnlineService::setHosts({host, before.account}), accepted);
    QString expected = accepted ? host : before.product;
    while (expected.endsWith('/'))
        expected.chop(1);
    QCOMPARE(OnlineService::hosts().product, expected);
    QCOMPARE(OnlineService::hosts().account, before.account);
}

void tst_OnlineService::hostsFromIniFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("OnlineService.ini");
    const OnlineService::Hosts before = OnlineService::hosts();
    QVERIFY(OnlineService::loadHosts(path)); // no file: nothing changes
    QCOMPARE(OnlineService::hosts().product, before.product);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only ProductHost is written, so the account host must keep its previous value.
        file.write("ProductHost=http://127.0.0.1:9/p\n");
    }
    QVERIFY(OnlineService::loadHosts(path));
    QCOMPARE(OnlineService::hosts().product, "http://127.0.0.1:9/p");
    QCOMPARE(OnlineService::hosts().account, before.account);
}

void tst_OnlineService::requestsReachTheConfiguredHost()
{
    // A 44-byte body served as application/zip. fetchWebUpdate must hand it back unchanged.
    const QByteArray zip = "PK\x03\x04" + QByteArray(40, 'z');
    server->setHandler([&](const LocalHttpRequest &request) {
        if (request.target.startsWith("/http-updates/http-updates.php"))
            return LocalHttpReply {200, zip, "application/zip"};
        if (request.target.startsWith("/http-updates/coefs.php"))
            return LocalHttpReply {200, "{\"name\":\"a\"}"};
        if (request.target.startsWith("/acc/repo/ajax.php?action=login"))
            return LocalHttpReply {200, "{\"result\":true,\"guid\":\"g\"}"};
        if (request.target.startsWith("/acc/repo/ajax.php?action=pong"))
            return LocalHttpReply {200, "{\"pong\":1}"};
        if (request.target.startsWith("/ajax.restore.php?action=upload_record"))
            return LocalHttpReply {200, "{\"result\":true}"};
        return LocalHttpReply {404, "{}"};
    });
    QCOMPARE(OnlineService::fetchWebUpdate("Calvarin", "1.3.2"), zip);
    QCOMPARE(OnlineService::fetchAlgorithmDefinitions(), "{\"name\":\"a\"}");
    QCOMPARE(OnlineService::login("ann", "t").object().value("guid").toString(), "g");
    QCOMPARE(server->requests.last().method, "GET");
    // Login is sent as a GET, with the user and token in the query and an empty body.
    QCOMPARE(server->requests.last().target, "/acc/repo/ajax.php?action=login&user=ann&token=t");
    QCOMPARE(server->requests.last().body, "");
    QCOMPARE(OnlineService::pong({{"k", "v w"}}).object().value("pong").toInt(), 1);
    // Pong is sent as a POST. Its pairs go in a form body, where a space is encoded as %20.
    QCOMPARE(server->requests.last().method, "POST");
    QCOMPARE(server->requests.last().body, "k=v%20w");
    QVERIFY(OnlineService::uploadRecord({{"guid", "g"}}));
    QVERIFY(OnlineService::gameList("linux").isNull()); // 404 page is no document
}

void tst_OnlineService::repliesOfTheWrongKindAreEmpty_data()
{
    QTest::addColumn<QByteArray>("body");
    // Each body is rejected by all three helpers in the test below, even though every reply
    // carries status 200.
    QTest::newRow("html page") << QByteArray("<html>PK</html>");
    QTest::newRow("short PK") << QByteArray("PK\x03\x04");
    QTest::newRow("empty") << QByteArray();
}

void tst_OnlineService::repliesOfTheWrongKindAreEmpty()
{
    QFETCH(QByteArray, body);
    server->setHandler([&](const LocalHttpRequest &) { return LocalHttpReply {200, body}; });
    QCOMPARE(OnlineService::fetchWebUpdate("Calvarin", "1.3.2"), QByteArray());
    QCOMPARE(OnlineService::fetchAlgorithmDefinitions(), QString());
    QVERIFY(!OnlineService::uploadRecord({}));
}

void tst_OnlineService::unreachableAndSilentServicesGiveEmptyReplies()
{
    // With a handler status of -1 and a 200 ms limit, login must come back null well inside 10 s.
    server->setHandler([](const LocalHttpRequest &) { return LocalHttpReply {-1, {}}; });
    HttpHelper::TimeoutMs = 200;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(OnlineService::login("ann", "t").isNull());
    QVERIFY(clock.elapsed() < 10000);

    // The address is kept before the server is deleted. Afterwards nothing listens there, so both
    // calls must fail to an empty result.
    const QString url = server->url("");
    delete server;
    server = nullptr;
    OnlineService::setHosts({url, url});
    QCOMPARE(OnlineService::fetchAlgorithmDefinitions(), QString());
    QVERIFY(OnlineService::gameList("linux").isNull());
}

QTEST_GUILESS_MAIN(tst_OnlineService)
#include "tst_onlineservice.moc"
