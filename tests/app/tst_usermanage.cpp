/*
 * Tests the "usermanage" command end to end: messages enter through a CommandTestServer by bridge,
 * HTTP or WebSocket, reach the API through AccountsContext, and land on a real UserManager whose
 * network calls go to a FakeOnlineService set as both hosts. A shared ManualClock replaces the
 * process clock, so throttle windows are crossed by advancing time instead of sleeping. Each test
 * gets its own temporary settings and objects, built in init in dependency order and destroyed in
 * cleanup in reverse. Every log message, debug output included, is collected, and cleanup fails
 * the test if the password or its token appears.
 */
#include "commandtestserver.h"
#include "fakeapicontext.h"

#include "api/usermanage.h"
#include "app/accounts/usermanager.h"
#include "app/appglobals.h"
#include "app/modelapicontext.h"
#include "app/onlineservice.h"
#include "app/orvexsettings.h"
#include "foundation/httphelper.h"
#include "foundation/manualclock.h"
#include "tests/support/fakeonlineservice.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Used for the fake account and every login; cleanup searches the collected log for it and for its
// token.
const QString Password = QStringLiteral("s3cret+pw");

// Every message of the process, debug output included (GUI thread only here).
QStringList logLines;

// Type and context are dropped, so the check in cleanup sees messages of every level alike.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logLines.append(message);
}

// The application as the API sees it, with the accounts of a real user manager.
class AccountsContext : public FakeApiContext
{
public:
    AccountsContext()
        : FakeApiContext(false)
    { }
    // Hands the API the accounts model that init stores in the field below; it stays null until
    // then.
    UserAccounts *userAccounts() const override { return accounts; }
    UserAccounts *accounts = nullptr;
};

// Compact serialisation, used both to send a message over the bridge and to search a reply for
// credentials.
QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestUserManage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listWithTrimmedAction();
    void withoutActionNoKeys();
    void throttles_data();
    void throttles();
    void loginWithoutPasswordKeyTouchesNothing();
    void autologinPrefersTheEmail();
    void storedLoginOnlyFromTheWindow_data();
    void storedLoginOnlyFromTheWindow();
    void networkMessageDuringABridgeLoginIsNotTheBridge();
    void registrationError();
    void removeAndLogout();
    void pingSendsEveryArgumentInKeyOrder();
    void stalledServiceAnswersFalseAfterTheTimeLimit();

private:
    // One message on the bridge (JSON form), after the throttles have long passed.
    QJsonObject bridge(const QJsonObject &message, bool freshThrottle = true)
    {
        // Ten throttle periods put this call past any window left by earlier calls; pass false
        // when the test measures the throttle itself.
        if (freshThrottle)
            clock->advance(10 * UserManage::ThrottleMs);
        return server->bridge(text(message));
    }

    // Shared because Clock::setCurrent takes ownership jointly; it outlives every test, so tests
    // share one clock that only moves forward.
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<OrvexSettings> settings;
    std::unique_ptr<FakeOnlineService> service;
    std::unique_ptr<UserManager> manager;
    std::unique_ptr<ModelUserAccounts> accounts;
    std::unique_ptr<AccountsContext> context;
    std::unique_ptr<CommandTestServer> server;
};

void TestUserManage::initTestCase()
{
    clock = std::make_shared<ManualClock>();
    // Installed once for the whole run, so all time the code under test reads, including throttle
    // timing, comes from this clock.
    Clock::setCurrent(clock);
    // Debug output of the orvex categories is switched on so that the credential check in cleanup
    // also covers debug messages.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=true"));
    qInstallMessageHandler(collectMessage);
}

void TestUserManage::cleanupTestCase()
{
    Clock::setCurrent(nullptr);
}

void TestUserManage::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // Set before the settings are created and reloaded, so they read and write a file under this
    // test's temporary directory.
    settingsFilePath = dir->filePath(QStringLiteral("config/Settings.xml"));
    settings = std::make_unique<OrvexSettings>();
    settings->reload();
    service = std::make_unique<FakeOnlineService>();
    // Fields in order: email, guid, nickname, name, password; listWithTrimmedAction expects
    // exactly these values back.
    service->addAccount({"ann@example.com", "g-ann", "annie", "Ann", Password});
    service->serveAccounts();
    // Both hosts point at the fake service, so no request leaves the process.
    OnlineService::setHosts({service->baseUrl(), service->baseUrl()});
    manager = std::make_unique<UserManager>(settings.get());
    accounts = std::make_unique<ModelUserAccounts>(manager.get());
    context = std::make_unique<AccountsContext>();
    context->accounts = accounts.get();
    // Built last because it reaches the accounts through the context; each object here depends on
    // the one made before it.
    server = std::make_unique<CommandTestServer>(context.get());
}

void TestUserManage::cleanup()
{
    // Whatever a test did, no password and no token reached the log.
    const QString log = logLines.join(QLatin1Char('\n'));
    logLines.clear();
    QVERIFY2(!log.contains(Password), qPrintable(log));
    QVERIFY2(!log.contains(FakeOnlineService::tokenOf(Password)), qPrintable(log));
    // Released in reverse order of creation, so nothing outlives an object it points to.
    server.reset();
    context.reset();
    accounts.reset();
    manager.reset();
    OnlineService::setHosts(OnlineService::defaultHosts());
    // Put back to 30000 ms because the stalled-service test lowers it for itself.
    HttpHelper::TimeoutMs = 30000;
    service.reset();
    settings.reset();
    dir.reset();
}

void TestUserManage::listWithTrimmedAction()
{
    // Logging in first gives the list a current user to report.
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"},
                       {"password", Password}})
                .value("result")
                .toBool());
    // Spaces and capitals around the action are accepted; the reply echoes the normalised name
    // "list".
    const QJsonObject reply = bridge({{"command", "usermanage"}, {"action", "  LIST "}});
    QVERIFY(reply.value("result").toBool());
    QCOMPARE(reply.value("action").toString(), "list");
    const QJsonObject ann {
        {"email", "ann@example.com"}, {"guid", "g-ann"}, {"nickname", "annie"}, {"name", "Ann"}};
    QCOMPARE(reply.value("users").toArray(), QJsonArray {ann});
    QCOMPARE(reply.value("currentUser").toObject(), ann);
    // No credential in any form.
    QVERIFY(!text(reply).contains(Password));
    QVERIFY(!text(reply).contains(FakeOnlineService::tokenOf(Password)));

    bridge({{"command", "usermanage"}, {"action", "logout"}});
    // After logout the current user is still reported, with all four fields as empty strings
    // rather than absent.
    const QJsonObject empty {{"email", ""}, {"guid", ""}, {"nickname", ""}, {"name", ""}};
    QCOMPARE(
        bridge({{"command", "usermanage"}, {"action", "current"}}).value("currentUser").toObject(),
        empty);
}

void TestUserManage::withoutActionNoKeys()
{
    // Without an action the reply carries only command, result and time; the email sent is not
    // echoed back.
    const QJsonObject reply = bridge({{"command", "usermanage"}, {"email", "ann@example.com"}});
    QVERIFY(!reply.value("result").toBool());
    QCOMPARE(reply.keys(), (QStringList {"command", "result", "time"}));
    // Unknown actions, such as "allow" or "fly", fail as well.
    QVERIFY(!bridge({{"command", "usermanage"}, {"action", "allow"}, {"dev", "1"}})
                 .value("result")
                 .toBool());
    QVERIFY(!bridge({{"command", "usermanage"}, {"action", "fly"}}).value("result").toBool());
}

// The rows show that login and autologin share one throttle, register has its own, and the window
// lies between 1999 ms (held) and 2100 ms (free).
void TestUserManage::throttles_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("held");
    QTest::newRow("login 500 ms after login") << "login"
                                              << "login" << 500 << true;
    QTest::newRow("login 2100 ms after login") << "login"
                                               << "login" << 2100 << false;
    QTest::newRow("register after login") << "login"
                                          << "register" << 0 << false;
    QTest::newRow("autologin after login") << "login"
                                           << "autologin" << 500 << true;
    QTest::newRow("login after autologin") << "autologin"
                                           << "login" << 500 << true;
    QTest::newRow("register after register") << "register"
                                             << "register" << 1999 << true;
    QTest::newRow("login after register") << "register"
                                          << "login" << 0 << false;
}

void TestUserManage::throttles()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, afterMs);
    QFETCH(bool, held);
    // Each register gets its own address (new1, new2) so the second is not refused as an existing
    // email.
    const auto message = [](const QString &action, int n) {
        if (action == "register")
            return QJsonObject {{"command", "usermanage"}, {"action", action},
                {"email", QString("new%1@example.com").arg(n)}, {"password", Password}};
        if (action == "autologin")
            return QJsonObject {
                {"command", "usermanage"}, {"action", action}, {"email", "ann@example.com"}};
        return QJsonObject {{"command", "usermanage"}, {"action", action},
            {"email", "ann@example.com"}, {"password", Password}};
    };
    // A stored user with a login token lets autologin succeed without a password.
    manager->addUser("Ann", "annie", "ann@example.com", "g-ann", OrvexUser::loginToken(Password));
    QVERIFY(bridge(message(first, 1)).value("result").toBool());
    const qsizetype requestsBefore = service->requests.size();
    clock->advance(afterMs);
    // No extra time passes here: the clock moves by afterMs only.
    const QJsonObject reply = bridge(message(second, 2), false);
    QCOMPARE(reply.value("result").toBool(), !held);
    QCOMPARE(reply.value("error").toString(), held ? UserManage::tooFastError() : QString());
    // A held call is refused with tooFastError before any request; a free one sends exactly one.
    QCOMPARE(service->requests.size(), requestsBefore + (held ? 0 : 1));
}

void TestUserManage::loginWithoutPasswordKeyTouchesNothing()
{
    // With no password key at all the login fails silently: no error key and no request to the
    // service.
    const QJsonObject reply
        = bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"}});
    QVERIFY(!reply.value("result").toBool());
    QVERIFY(!reply.contains("error"));
    QVERIFY(service->requests.isEmpty());
    // The throttle's time was not taken: a login right after goes through.
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"},
                       {"password", Password}},
        false)
                .value("result")
                .toBool());
}

void TestUserManage::autologinPrefersTheEmail()
{
    manager->addUser("Ann", "annie", "ann@example.com", "g-ann", OrvexUser::loginToken(Password));
    manager->addUser("Bob", "bob", "bob@example.com", "g-bob", OrvexUser::loginToken("other"));
    // The email names Ann and the guid names Bob; the login sent to the service and the stored
    // guid must both be Ann's.
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "autologin"},
                       {"email", "ann@example.com"}, {"guid", "g-bob"}})
                .value("result")
                .toBool());
    QCOMPARE(
        service->accountRequests("login").last().query.queryItemValue("user", QUrl::FullyDecoded),
        "ann@example.com");
    QCOMPARE(settings->getUserGuid(), "g-ann");
}

void TestUserManage::storedLoginOnlyFromTheWindow_data()
{
    // Each of the three roads is tried with two stored-credential forms: autologin by guid, and
    // login with an empty password.
    QTest::addColumn<QString>("road");
    QTest::addColumn<QByteArray>("query");
    for (const char *road : {"http", "websocket", "bridge"}) {
        QTest::addRow("autologin by %s", road) << road << QByteArray("action=autologin&guid=g-ann");
        QTest::addRow("login without password by %s", road)
            << road << QByteArray("action=login&email=ann@example.com&password=");
    }
}

void TestUserManage::storedLoginOnlyFromTheWindow()
{
    QFETCH(QString, road);
    QFETCH(QByteArray, query);
    manager->addUser("Ann", "annie", "ann@example.com", "g-ann", OrvexUser::loginToken(Password));
    clock->advance(10 * UserManage::ThrottleMs);
    const QByteArray message = "usermanage?" + query;
    // The same query text goes over the chosen road; HTTP adds a leading slash as a path.
    const QJsonObject reply = road == "http" ? server->http("/" + message)
        : road == "websocket"                ? server->webSocket(QString::fromLatin1(message))
                                             : server->bridge(QString::fromLatin1(message));
    QCOMPARE(reply.value("command").toString(), "usermanage");
    // Only the bridge may log in with stored credentials; it ends with Ann's guid stored.
    if (road == "bridge") {
        QVERIFY(reply.value("result").toBool());
        QCOMPARE(settings->getUserGuid(), "g-ann");
        return;
    }
    // Other roads are refused with storedLoginRefusedError before any service request, leaving the
    // stored guid empty.
    QVERIFY(!reply.value("result").toBool());
    QCOMPARE(reply.value("error").toString(), UserManage::storedLoginRefusedError());
    QVERIFY(service->requests.isEmpty());
    QCOMPARE(settings->getUserGuid(), QString());
}

void TestUserManage::networkMessageDuringABridgeLoginIsNotTheBridge()
{
    // A bridge login waits for the service in a local event loop, in which the server goes on
    // answering network clients; an autologin arriving then must not pass for the bridge's.
    manager->addUser("Ann", "annie", "ann@example.com", "g-ann", OrvexUser::loginToken(Password));
    QJsonObject nested;
    // The account route is replaced so that, while the bridge login waits for the service, an HTTP
    // autologin arrives and its reply is kept.
    service->setRoute(FakeOnlineService::AccountPath, [&](const FakeRequest &) {
        nested = server->http("/usermanage?action=autologin&guid=g-ann");
        return FakeReply::ok(R"({"result":true,"guid":"g-ann","email":"ann@example.com"})");
    });
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"},
                       {"password", Password}})
                .value("result")
                .toBool());
    QCOMPARE(nested.value("error").toString(), UserManage::storedLoginRefusedError());
    // The bridge's own autologin still counts as the window's.
    service->serveAccounts();
    // The throttle is passed because a login has just happened.
    clock->advance(10 * UserManage::ThrottleMs);
    QVERIFY(server->bridge("usermanage?action=autologin&guid=g-ann").value("result").toBool());
}

void TestUserManage::registrationError()
{
    // The fake service already has this email, and its error code EMAIL_EXISTS reaches the reply
    // unchanged.
    const QJsonObject reply = bridge({{"command", "usermanage"}, {"action", "register"},
        {"email", "ann@example.com"}, {"password", Password}, {"name", "Ann"}, {"nick", "a"}});
    QVERIFY(!reply.value("result").toBool());
    QCOMPARE(reply.value("error").toString(), "EMAIL_EXISTS");

    const QJsonObject ok = bridge({{"command", "usermanage"}, {"action", "register"},
        {"email", "zed@example.com"}, {"password", Password}});
    QVERIFY(ok.value("result").toBool());
    QVERIFY(!ok.contains("error"));
    // With no name or nick given, the register request still carries name and nickname, each with
    // an empty value.
    const QUrlQuery query = service->accountRequests("register").last().query;
    QVERIFY(query.hasQueryItem("name") && query.queryItemValue("name").isEmpty());
    QVERIFY(query.hasQueryItem("nickname") && query.queryItemValue("nickname").isEmpty());
    QVERIFY(!text(ok).contains(Password));
}

void TestUserManage::removeAndLogout()
{
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"},
                       {"password", Password}})
                .value("result")
                .toBool());
    // Remove fails without a guid and for an unknown guid; the guid match ignores case, and
    // removing the current user clears the stored guid.
    QVERIFY(!bridge({{"command", "usermanage"}, {"action", "remove"}}).value("result").toBool());
    QVERIFY(!bridge({{"command", "usermanage"}, {"action", "remove"}, {"guid", "g-none"}})
                 .value("result")
                 .toBool());
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "remove"}, {"guid", "G-ANN"}})
                .value("result")
                .toBool());
    QCOMPARE(settings->getUserGuid(), QString());
    // Clear and logout still succeed when no user is left.
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "clear"}}).value("result").toBool());
    QVERIFY(bridge({{"command", "usermanage"}, {"action", "logout"}}).value("result").toBool());
}

void TestUserManage::pingSendsEveryArgumentInKeyOrder()
{
    const QJsonObject reply
        = bridge({{"command", "usermanage"}, {"action", "ping"}, {"a", "1 & 2"}});
    QVERIFY(reply.value("result").toBool());
    // The first item is the request's own action; the message's arguments follow in sorted key
    // order, "a" before "action", with command left out, and "1 & 2" survives decoding intact.
    QCOMPARE(service->accountRequests("ping").first().query.queryItems(QUrl::FullyDecoded),
        (QList<QPair<QString, QString>> {{"action", "ping"}, {"a", "1 & 2"}, {"action", "ping"}}));
    QCOMPARE(reply.value("response").toObject().value("a").toString(), "1 & 2");

    const QJsonObject pong = bridge({{"command", "usermanage"}, {"action", "pong"}, {"b", "+"}});
    // The response holds the arguments echoed back, with "+" kept as a plus rather than read as a
    // space.
    QCOMPARE(pong.value("response").toObject(), (QJsonObject {{"action", "pong"}, {"b", "+"}}));
}

void TestUserManage::stalledServiceAnswersFalseAfterTheTimeLimit()
{
    FakeReply stall;
    // The fake service accepts the request but never answers.
    stall.mode = FakeReply::Mode::Stall;
    service->setOverride(stall);
    HttpHelper::TimeoutMs = 300;
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!bridge({{"command", "usermanage"}, {"action", "login"}, {"email", "ann@example.com"},
                        {"password", Password}})
                 .value("result")
                 .toBool());
    // Ping still reports success when the service gives up, but with an empty response object.
    const QJsonObject ping = bridge({{"command", "usermanage"}, {"action", "ping"}});
    QVERIFY(ping.value("result").toBool());
    QCOMPARE(ping.value("response").toObject(), QJsonObject());
    // Both reached the silent service and were given up (two time limits of 0.3 s, with room for
    // a slow machine).
    QVERIFY(elapsed.elapsed() < 20000);
    // Each stalled action reached the service once: there is no retry.
    QCOMPARE(service->accountRequests("login").size(), 1);
    QCOMPARE(service->accountRequests("ping").size(), 1);
}

QTEST_MAIN(TestUserManage)
#include "tst_usermanage.moc"
