/*
 * Checks VersionChecker against a local HTTP server whose answer each test can change, with
 * WkClock pinned to a time the test moves by hand. init() pins the clock, sets a valid default
 * reply and points the static baseUrl at the server before every test. cleanup() undoes the static
 * changes and deletes the server. Checker exposes the protected members, so tests can parse
 * bodies, build URLs and run background checks on fresh objects instead of the shared Instance().
 * The cases cover parsing, URL building, the blocking check, the spacing of background checks,
 * recovery after an unanswered request and the StartChecking() intervals.
 */
#include "foundation/versionchecker.h"

#include "foundation/httphelper.h"
#include "foundation/wkclock.h"

#include "localhttpserver.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

// Opens the protected parts and gives fresh instances for the background checks.
class Checker : public VersionChecker
{
public:
    using VersionChecker::fetchUrl;
    using VersionChecker::findNewVersionAsync;
    using VersionChecker::lastVersion;
    using VersionChecker::parseVersionInfo;
    using VersionChecker::startChecking;
};

class TestVersionChecker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parse_data();
    void parse();
    void fetchUrlNamesAppVersionLocaleAndPlatform();
    void blockingCheck_data();
    void blockingCheck();
    void backgroundChecksAreSpacedByFourSeconds();
    void silentServerDoesNotStopLaterChecks();
    void startCheckingIntervals();

private:
    // The time WkClock hands out during a test; tests push it forward with addSecs() to pass the
    // spacing between checks without really waiting.
    QDateTime m_now;
    // Created in init() and deleted in cleanup(), so each test gets a server with an empty request
    // list.
    LocalHttpServer *m_server = nullptr;
    // Read by the server's handler on every request, so changing it mid-test changes only the
    // answers that follow.
    LocalHttpReply m_reply;
};

void TestVersionChecker::init()
{
    // A fixed second since the epoch makes the spacing checks independent of the real date and
    // time.
    m_now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    WkClock::setNowSource([this] { return m_now; });
    m_reply = {200, R"({"valid":true,"version":"1.4.0","critical":false})"};
    m_server = new LocalHttpServer([this](const LocalHttpRequest &) { return m_reply; });
    // baseUrl is static and shared by every test; fetchUrlNamesAppVersionLocaleAndPlatform
    // overwrites it, and the next init() sets it back.
    VersionChecker::baseUrl = m_server->url("/repo/version.php");
}

void TestVersionChecker::cleanup()
{
    // TimeoutMs is a static shared by all tests; silentServerDoesNotStopLaterChecks lowers it to
    // 200, so it is put back here.
    HttpHelper::TimeoutMs = 30000;
    WkClock::resetNowSource();
    delete m_server;
    m_server = nullptr;
}

void TestVersionChecker::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("link");
    // Only a JSON boolean sets critical: the string "true" gives false, while the record itself
    // stays valid.
    QTest::newRow("flag as string is false")
        << QByteArray(R"({"valid":true,"version":"1.4.0","critical":"true"})") << true << "1.4.0"
        << false << "";
    QTest::newRow("full record") << QByteArray(
        R"({"valid":true,"version":"2.0","critical":true,"link":"https://x/y"})")
                                 << true << "2.0" << true << "https://x/y";
    // A version given as a number gives an empty version string, yet the record still counts as
    // valid.
    QTest::newRow("number as version is empty")
        << QByteArray(R"({"valid":true,"version":2})") << true << "" << false << "";
    // Bodies that are not a JSON object (empty, an array, HTML) give a record that is not valid,
    // with every field empty.
    QTest::newRow("empty body") << QByteArray() << false << "" << false << "";
    QTest::newRow("array") << QByteArray("[1,2]") << false << "" << false << "";
    QTest::newRow("html") << QByteArray("<html>") << false << "" << false << "";
}

void TestVersionChecker::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(bool, critical);
    QFETCH(QString, link);
    const VersionInfo info = Checker::parseVersionInfo(body);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.version, version);
    QCOMPARE(info.critical, critical);
    QCOMPARE(info.link, link);
}

void TestVersionChecker::fetchUrlNamesAppVersionLocaleAndPlatform()
{
    VersionChecker::baseUrl = "https://example.org/repo/version.php";
    // The query holds app, version, locale and platform in that order, and platform is filled in
    // by the checker, not by the caller.
    QCOMPARE(Checker::fetchUrl("Orvex", "1.3.2", "ru_RU"),
        QStringLiteral("https://example.org/repo/"
                       "version.php?app=Orvex&version=1.3.2&locale=ru_RU&platform=linux"));
    // A value cannot smuggle in a parameter of its own.
    const QUrlQuery query(QUrl(Checker::fetchUrl("A&platform=x", "1", "de")).query());
    // The ampersand in the value is encoded, so the decoded app item comes back whole and only one
    // platform item exists.
    QCOMPARE(query.queryItemValue("app", QUrl::FullyDecoded), QStringLiteral("A&platform=x"));
    QCOMPARE(query.allQueryItemValues("platform"), QStringList {"linux"});
}

void TestVersionChecker::blockingCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("valid");
    QTest::newRow("answer") << 200 << true;
    // The status is checked as well as the body: a 500 answer with a well-formed body still gives
    // a record that is not valid.
    QTest::newRow("error page with a valid body") << 500 << false;
}

void TestVersionChecker::blockingCheck()
{
    QFETCH(int, status);
    QFETCH(bool, valid);
    m_reply.status = status;
    // The blocking call returns its record directly and never emits versionFound, but it still
    // updates LastVersion().
    QSignalSpy found(VersionChecker::Instance(), &VersionChecker::versionFound);
    const VersionInfo info = VersionChecker::findNewVersion("Orvex", "1.3.2", "en_US");
    QCOMPARE(info.valid, valid);
    QCOMPARE(VersionChecker::LastVersion().valid, valid);
    QCOMPARE(found.size(), 0);
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(m_server->requests[0].target,
        QByteArray("/repo/version.php?app=Orvex&version=1.3.2&locale=en_US&platform=linux"));
}

void TestVersionChecker::backgroundChecksAreSpacedByFourSeconds()
{
    // A fresh Checker, so the last check time of the shared Instance() cannot hold this request
    // back.
    Checker checker;
    QSignalSpy found(&checker, &VersionChecker::versionFound);
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US");
    // While the first request is in flight the second call sends nothing: one request and one
    // signal.
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US"); // in flight
    QTRY_COMPARE(found.size(), 1);
    QCOMPARE(found[0][0].value<VersionInfo>().version, QStringLiteral("1.4.0"));
    // At 4 s after the first check a call is still too soon; the 50 ms wait gives a wrongly sent
    // request time to reach the server.
    m_now = m_now.addSecs(4);
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US"); // 4 s later: still too soon
    QTest::qWait(50);
    QCOMPARE(m_server->requests.size(), 1);
    m_reply.body.clear();
    // At 5 s the spacing is met and a second request goes out, this time getting an empty body.
    m_now = m_now.addSecs(1);
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US");
    QTRY_COMPARE(found.size(), 2);
    QCOMPARE(m_server->requests.size(), 2);
    // An empty reply is announced too, as a record that is not valid.
    QVERIFY(!found[1][0].value<VersionInfo>().valid);
    QVERIFY(!checker.lastVersion().valid);
}

void TestVersionChecker::silentServerDoesNotStopLaterChecks()
{
    // Without a time limit a reply that never came left the checker "in flight" for good, and
    // no periodic check was ever sent again.
    HttpHelper::TimeoutMs = 200;
    m_reply.status = -1;
    Checker checker;
    QSignalSpy found(&checker, &VersionChecker::versionFound);
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US");
    // With TimeoutMs at 200 the unanswered request gives up and versionFound carries a record that
    // is not valid; the 20 s limit leaves room for slow runs.
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 20000);
    QVERIFY(!found[0][0].value<VersionInfo>().valid);
    m_reply.status = 200;
    // 10 s later the spacing is met again, and with a normal answer the next check succeeds.
    m_now = m_now.addSecs(10);
    checker.findNewVersionAsync("Orvex", "1.3.2", "en_US");
    QTRY_COMPARE(found.size(), 2);
    QVERIFY(found[1][0].value<VersionInfo>().valid);
}

void TestVersionChecker::startCheckingIntervals()
{
    VersionChecker *checker = VersionChecker::Instance();
    QSignalSpy found(checker, &VersionChecker::versionFound);
    // Asked for 2 s, the interval reads back as 5000 ms, while 600 s later gives 600000 ms;
    // turning checking on sends a check at once.
    VersionChecker::StartChecking(true, 2);
    QCOMPARE(checker->checkIntervalMs(), 5000);
    QTRY_COMPARE(found.size(), 1); // checked at once
    m_now = m_now.addSecs(10);
    VersionChecker::StartChecking(true, 30); // already on: interval kept, nothing sent
    QCOMPARE(checker->checkIntervalMs(), 5000);
    QTest::qWait(50);
    QCOMPARE(m_server->requests.size(), 1);
    // Turning checking off also clears the interval to 0.
    VersionChecker::StartChecking(false, 600);
    QVERIFY(!checker->isChecking());
    QCOMPARE(checker->checkIntervalMs(), 0);
    VersionChecker::StartChecking(true, 600);
    QCOMPARE(checker->checkIntervalMs(), 600000);
    QTRY_COMPARE(found.size(), 2);
    // Leaves the shared instance stopped so no periodic check outlives the test.
    VersionChecker::StartChecking(false, 0);
}

QTEST_GUILESS_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
