/*
 * Runs UserManager against a FakeOnlineService, with the settings file kept in a new temporary
 * directory for each test. init builds the directory, the settings and a fake service that holds
 * one account, points OnlineService at the fake, and empties the captured log. cleanup first
 * checks that neither the password nor its token showed up in any logged message, then restores
 * the hosts and HttpHelper limits and destroys the service, the settings and the directory in that
 * order. The user list is stored scrambled with the default key, so storedList and storeList
 * unscramble or scramble it to let tests read or seed the JSON directly. A second newManager on
 * the same settings stands in for a restart.
 */
#include "app/accounts/usermanager.h"
#include "app/appglobals.h"
#include "app/onlineservice.h"
#include "app/orvexsettings.h"
#include "foundation/httphelper.h"
#include "foundation/textscrambler.h"
#include "tests/support/fakeonlineservice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Every message of the process while a test runs, debug output included.
QMutex logMutex;
// collectMessage fills this and init, cleanup and userWithoutTokenGetsNoRequest read it; the mutex
// guards it because a message handler can be called from any thread.
QStringList logLines;

// Installed as the process-wide handler, it keeps only the text and does not pass messages on, so
// nothing is printed while tests run.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

// It holds '+', a space, '&' and '=', all of which have meaning in a URL query, so tests that
// compare decoded query values also check that the credentials were encoded.
const QString Password = QStringLiteral("Pa+ss w&rd=1");

} // namespace

// This lets FakeReply serve as a QTest data column and be read with QFETCH in
// stalledOrGarbledServiceFails.
Q_DECLARE_METATYPE(FakeReply)

class TestUserManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emailCaseIsIgnored();
    void userKnownOnlyByGuidIsNotStored();
    void emptyPasswordUsesTheStoredToken();
    void userWithoutTokenGetsNoRequest();
    void replyWithoutGuidChangesNothing();
    void acceptedTokenReplacesAStaleOne();
    void removeAndClear();
    void duplicateEmailsLoadOnce();
    void listOfEarlierVersionsLoadsWithoutPasswords();
    void unreadableListLeavesItEmpty();
    void credentialsTravelAsTheServiceReadsThem();
    void registration();
    void registrationErrorIsPassedOn();
    void stalledOrGarbledServiceFails_data();
    void stalledOrGarbledServiceFails();
    void pingAndPongPassPairs();
    void tricklingServiceEndsAtTheDeadline_data();
    void tricklingServiceEndsAtTheDeadline();

private:
    // The user list as stored, unscrambled.
    QString storedList() const;
    void storeList(const QString &json);
    QByteArray settingsFileText() const;
    std::unique_ptr<UserManager> newManager()
    {
        // Every manager shares the one settings object, which cleanup resets only after the test's
        // local managers are gone.
        return std::make_unique<UserManager>(settings.get());
    }

    // Created first in init and reset last in cleanup, because the settings file lives inside it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<OrvexSettings> settings;
    std::unique_ptr<FakeOnlineService> service;
};

void TestUserManager::initTestCase()
{
    // Debug output from categories under orvex is filtered out by default; enabling it lets the
    // log check in cleanup cover debug messages too.
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=true"));
    qInstallMessageHandler(collectMessage);
}

void TestUserManager::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // settingsFileText reads this same path to check what actually reached the disk.
    settingsFilePath = dir->filePath(QStringLiteral("config/Settings.xml"));
    settings = std::make_unique<OrvexSettings>();
    settings->reload();
    service = std::make_unique<FakeOnlineService>();
    // The only account the fake knows. Tests expect guid g-ann for this email, and registering
    // this email fails with EMAIL_EXISTS.
    service->addAccount({"ann@example.com", "g-ann", "annie", "Ann", Password});
    // Both entries name the fake, so whichever host is tried, the request reaches it.
    OnlineService::setHosts({service->baseUrl(), service->baseUrl()});
    QMutexLocker lock(&logMutex);
    // Emptied after setup, so the leak check covers only what the test itself logs.
    logLines.clear();
}

void TestUserManager::cleanup()
{
    // Whatever a test did, no password and no token reached the log.
    {
        QMutexLocker lock(&logMutex);
        const QString joined = logLines.join(QLatin1Char('\n'));
        // On failure the whole log is printed, to show which message held the secret.
        QVERIFY2(!joined.contains(Password), qPrintable(joined));
        QVERIFY2(!joined.contains(FakeOnlineService::tokenOf(Password)), qPrintable(joined));
    }
    // Resets process-wide state that tests change: the hosts, and the HttpHelper limits that the
    // stall and trickle tests lower to 300 ms.
    OnlineService::setHosts(OnlineService::defaultHosts());
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::DeadlineMs = 60000;
    // Destroyed in the reverse order of creation.
    service.reset();
    settings.reset();
    dir.reset();
}

QString TestUserManager::storedList() const
{
    // The same default key must be used on both sides; with any other key the unscrambled text
    // would lack the expected fields and the checks fail.
    TextScrambler scrambler(ScramblerSettings::DefaultKey);
    return scrambler.unscrambleToString(settings->getHashed());
}

void TestUserManager::storeList(const QString &json)
{
    TextScrambler scrambler(ScramblerSettings::DefaultKey);
    settings->setHashed(scrambler.scrambleToString(json));
}

QByteArray TestUserManager::settingsFileText() const
{
    QFile file(settingsFilePath);
    // A missing file gives an empty array, so the positive "Hashed" checks fail while the negative
    // contains checks pass.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUserManager::emailCaseIsIgnored()
{
    auto manager = newManager();
    // Mixed case on login: the stored email comes back lowercased, a lookup with other casing
    // finds index 0, and the second login does not add a duplicate.
    QVERIFY(manager->login("ANN@Example.COM", Password));
    QCOMPARE(manager->getUsers().size(), 1);
    QCOMPARE(manager->getUsers().first().email, "ann@example.com");
    QCOMPARE(manager->indexOfUser("aNN@exAMPLE.com"), 0);
    QVERIFY(manager->login("ann@EXAMPLE.com", Password));
    QCOMPARE(manager->getUsers().size(), 1);
    QCOMPARE(manager->getCurrentUser().guid, "g-ann");
    // A successful login also records the current user's guid in the settings.
    QCOMPARE(settings->getUserGuid(), "g-ann");
}

void TestUserManager::userKnownOnlyByGuidIsNotStored()
{
    auto manager = newManager();
    // A user with an empty email is kept in memory and found by guid without regard to case, but
    // it is never written to the stored list.
    manager->addUser("Bob", "bob", QString(), "g-bob", OrvexUser::loginToken("x"));
    QCOMPARE(manager->indexOfUser("G-BOB"), 0);
    QVERIFY(!storedList().contains("g-bob"));
    QCOMPARE(newManager()->getUsers().size(), 0);
}

void TestUserManager::emptyPasswordUsesTheStoredToken()
{
    QVERIFY(newManager()->login("ann@example.com", Password));
    // A restart: the list and the current user come back from the settings.
    auto manager = newManager();
    QCOMPARE(manager->getCurrentUser().email, "ann@example.com");
    QVERIFY(manager->logout());
    // A guid with an empty password makes the manager send the token it stored at the first login;
    // the last login request is checked for it.
    QVERIFY(manager->login("g-ann", QString()));
    const FakeRequest request = service->accountRequests("login").last();
    QCOMPARE(request.query.queryItemValue("token"), FakeOnlineService::tokenOf(Password));
    QCOMPARE(request.query.queryItemValue("user"), "g-ann");
    QCOMPARE(manager->getCurrentUser().guid, "g-ann");
}

void TestUserManager::userWithoutTokenGetsNoRequest()
{
    auto manager = newManager();
    manager->addUser("Cy", "cy", "cy@example.com", "g-cy", QString());
    // A user without a token fails at once: the fake records no request and the manager logs
    // "Empty password".
    QVERIFY(!manager->login("g-cy", QString()));
    QVERIFY(service->requests.isEmpty());
    QMutexLocker lock(&logMutex);
    QVERIFY(logLines.join('\n').contains("Empty password"));
}

void TestUserManager::replyWithoutGuidChangesNothing()
{
    auto manager = newManager();
    settings->setUserGuid("g-old");
    service->setAccountReply(
        "login", FakeReply::ok(R"({"result":true,"email":"new@example.com","name":"New"})"));
    QVERIFY(!manager->login("new@example.com", Password));
    QCOMPARE(settings->getUserGuid(), "g-old");
    QCOMPARE(manager->getCurrentUser(), OrvexUser());
    // The only change: the login was added to the list (in memory; it has no guid yet).
    QCOMPARE(manager->getUsers().size(), 1);
    QCOMPARE(manager->getUsers().first().email, "new@example.com");
    // The name in the reply is not taken over, the current guid stays g-old, and the only change
    // is an in-memory entry.
    QCOMPARE(manager->getUsers().first().name, QString());
}

void TestUserManager::acceptedTokenReplacesAStaleOne()
{
    // A first login with a mistyped password stores that password's token with the new user;
    // were the accepted token not stored on success, automatic login would fail for good.
    auto manager = newManager();
    // The failed login creates the user with the mistyped password's token. The empty-password
    // login then works only if the success overwrote that token.
    QVERIFY(!manager->login("ann@example.com", "typo"));
    QVERIFY(manager->login("ann@example.com", Password));
    QVERIFY(manager->login("ann@example.com", QString()));
}

void TestUserManager::removeAndClear()
{
    auto manager = newManager();
    QVERIFY(manager->login("ann@example.com", Password));
    manager->addUser("Dee", "dee", "dee@example.com", "g-dee", QString());
    // Removing an unknown email returns false. Removing another user, or clearing the list, leaves
    // the current user and stored guid as they were; only removing the current user by email, in
    // any case, clears both.
    QVERIFY(!manager->removeUser("nobody@example.com"));
    QVERIFY(manager->removeUser("g-dee"));
    QCOMPARE(settings->getUserGuid(), "g-ann"); // another user: the current one stays

    manager->clearUsers();
    QCOMPARE(manager->getUsers().size(), 0);
    QCOMPARE(settings->getUserGuid(), "g-ann");
    QCOMPARE(manager->getCurrentUser().guid, "g-ann");

    QVERIFY(manager->login("ann@example.com", Password));
    QVERIFY(manager->removeUser("ANN@example.com"));
    QCOMPARE(settings->getUserGuid(), QString());
    QCOMPARE(manager->getCurrentUser(), OrvexUser());
}

void TestUserManager::duplicateEmailsLoadOnce()
{
    // Seeds a case duplicate of ann, an empty email, an entry without guid, a bare number, a null
    // name and a numeric nickname. Only the first ann and bob load, and a field of the wrong type
    // reads as empty.
    storeList(R"({"users":[{"email":"ann@example.com","guid":"g-1","name":"First"},)"
              R"({"email":"ANN@example.com","guid":"g-2","name":"Second"},)"
              R"({"email":"","guid":"g-3"},{"email":"eve@example.com"},7,)"
              R"({"email":"bob@example.com","guid":"g-4","name":null,"nickname":5}]})");
    settings->setUserGuid("g-4");
    auto manager = newManager();
    const QList<OrvexUser> users = manager->getUsers();
    QCOMPARE(users.size(), 2);
    QCOMPARE(users[0].name, "First");
    QCOMPARE(users[1].guid, "g-4");
    QCOMPARE(users[1].nickname, QString());
    QCOMPARE(manager->getCurrentUser().email, "bob@example.com");
}

void TestUserManager::listOfEarlierVersionsLoadsWithoutPasswords()
{
    // The older format stored the password itself; loading replaces it with its derived token and
    // writes the list back at once.
    storeList(R"({"users":[{"email":"ann@example.com","guid":"g-ann","password":")" + Password
        + R"(","name":"Ann","nickname":"annie"}]})");
    // Confirms the seeded list reached the file before the manager reads it.
    QVERIFY(settingsFileText().contains("Hashed"));
    auto manager = newManager();
    QCOMPARE(manager->getUsers().size(), 1);
    // Rewritten at once: the token only.
    QVERIFY(!storedList().contains("password"));
    QVERIFY(!storedList().contains(Password));
    QVERIFY(storedList().contains(FakeOnlineService::tokenOf(Password)));
    // The derived token logs in.
    QVERIFY(manager->login("g-ann", QString()));
}

void TestUserManager::unreadableListLeavesItEmpty()
{
    settings->setHashed("not a scrambled list");
    settings->setUserGuid("g-ann");
    QCOMPARE(newManager()->getUsers().size(), 0);
}

void TestUserManager::credentialsTravelAsTheServiceReadsThem()
{
    // The service reads login and registration from the query of a GET; the login carries the
    // token made from the password, never the password itself.
    auto manager = newManager();
    QVERIFY(manager->login("ann@example.com", Password));
    QVERIFY(manager->registerUser("Zed", "zed", "zed@example.com", Password));
    const QString token = FakeOnlineService::tokenOf(Password);

    const FakeRequest login = service->accountRequests("login").first();
    QCOMPARE(login.method, "GET");
    QCOMPARE(login.body, QByteArray());
    QCOMPARE(login.path, "/repo/ajax.php");
    QCOMPARE(login.query.queryItemValue("user", QUrl::FullyDecoded), "ann@example.com");
    QCOMPARE(login.query.queryItemValue("token"), token);
    // Exactly action, user and token, so no password item travels with the login.
    QCOMPARE(login.query.queryItems().size(), 3); // action, user, token
    QVERIFY(!QUrl::fromPercentEncoding(login.target).contains(Password));

    const FakeRequest reg = service->accountRequests("register").first();
    QCOMPARE(reg.method, "GET");
    QCOMPARE(reg.query.queryItemValue("email", QUrl::FullyDecoded), "zed@example.com");
    QCOMPARE(reg.query.queryItemValue("password", QUrl::FullyDecoded), Password);
    QCOMPARE(reg.query.queryItemValue("nickname"), "zed");
    QCOMPARE(reg.query.queryItemValue("name"), "Zed");
    // Registration must send its items in this order.
    const QStringList order {"action", "email", "password", "nickname", "name"};
    QStringList keys;
    for (const auto &[key, value] : reg.query.queryItems())
        keys.append(key);
    QCOMPARE(keys, order);

    // Stored: the token, scrambled; never the password, and neither in the clear.
    QVERIFY(storedList().contains(token));
    QVERIFY(!storedList().contains(Password));
    const QByteArray file = settingsFileText();
    QVERIFY(file.contains("Hashed"));
    // Neither secret appears in the file, whether raw, as a token or percent-encoded.
    QVERIFY(!file.contains(Password.toUtf8()) && !file.contains(token.toUtf8()));
    QVERIFY(!file.contains(QUrl::toPercentEncoding(Password)));
    // Handed out: no token.
    for (const OrvexUser &user : manager->getUsers()) {
        QCOMPARE(user.token, QString());
        QVERIFY(!user.toJson().contains("token"));
    }
    QCOMPARE(manager->getCurrentUser().token, QString());
}

void TestUserManager::registration()
{
    auto manager = newManager();
    // An empty email or password is rejected before any request is made.
    QVERIFY(!manager->registerUser("Zed", "zed", "", Password));
    QVERIFY(!manager->registerUser("Zed", "zed", "zed@example.com", ""));
    QVERIFY(service->requests.isEmpty());
    // Seeded with a value so the test shows that success clears the error.
    QString error = "untouched";
    QVERIFY(manager->registerUser("Zed", "zed", "Zed@Example.com", Password, &error));
    QCOMPARE(error, QString());
    QCOMPARE(manager->getCurrentUser().email, "zed@example.com");
    QCOMPARE(settings->getUserGuid(), manager->getCurrentUser().guid);
    // The registered password logs in automatically later.
    QVERIFY(manager->logout());
    QCOMPARE(settings->getUserGuid(), QString());
    // A new manager logs in with the token stored at registration, even after logout.
    QVERIFY(newManager()->login("zed@example.com", QString()));
}

void TestUserManager::registrationErrorIsPassedOn()
{
    auto manager = newManager();
    QString error;
    QVERIFY(!manager->registerUser("Ann", "annie", "ann@example.com", Password, &error));
    // The service's error code is passed on as is, and a failed registration adds no user.
    QCOMPARE(error, "EMAIL_EXISTS");
    QCOMPARE(manager->getUsers().size(), 0);
}

void TestUserManager::stalledOrGarbledServiceFails_data()
{
    // Four kinds of failure: no answer, a body that is not JSON, status 500 with a body that would
    // otherwise succeed, and a reply cut short so its JSON is incomplete.
    QTest::addColumn<FakeReply>("reply");
    FakeReply stall;
    stall.mode = FakeReply::Mode::Stall;
    QTest::newRow("stalled") << stall;
    QTest::newRow("garbage") << FakeReply::ok("<html>result true</html>");
    QTest::newRow("error status") << FakeReply {
        500, R"({"result":true,"guid":"g"})", "text/plain", FakeReply::Mode::Normal, 0};
    FakeReply cut = FakeReply::ok(R"({"result":true,"guid":"g-ann"})");
    cut.mode = FakeReply::Mode::Cut;
    cut.cutBytes = 10;
    QTest::newRow("cut off") << cut;
}

void TestUserManager::stalledOrGarbledServiceFails()
{
    QFETCH(FakeReply, reply);
    // Lowered from 30000 so that each stalled call gives up after 0.3 s of silence.
    HttpHelper::TimeoutMs = 300;
    service->setOverride(reply);
    auto manager = newManager();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!manager->login("ann@example.com", Password));
    QVERIFY(!manager->registerUser("Zed", "zed", "zed@example.com", Password));
    QVERIFY(manager->ping({}).isNull());
    QVERIFY(manager->pong({}).isNull());
    // Each call must fail rather than hang, and none may set the current guid.
    QVERIFY(clock.elapsed() < 20000); // four time limits of 0.3 s, with room for a slow machine
    QCOMPARE(settings->getUserGuid(), QString());
}

void TestUserManager::pingAndPongPassPairs()
{
    auto manager = newManager();
    // The value holds query characters, and name "a" appears twice.
    const QJsonArray pairs {QJsonObject {{"name", "b"}, {"value", "x&y=1 +"}},
        QJsonObject {{"name", "a"}, {"value", "2"}}, QJsonObject {{"name", "a"}, {"value", "3"}}};
    const QJsonObject ping = manager->ping(pairs).object();
    QCOMPARE(ping.value("b").toString(), "x&y=1 +");
    const QUrlQuery query = service->accountRequests("ping").first().query;
    // Ping sends every pair in its original order, duplicates included, after the action item, and
    // the values arrive unchanged.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded),
        (QList<QPair<QString, QString>> {
            {"action", "ping"}, {"b", "x&y=1 +"}, {"a", "2"}, {"a", "3"}}));

    const QJsonObject pong = manager->pong(pairs).object();
    QCOMPARE(pong.value("a").toString(), "3"); // a later pair of the same name wins
    QCOMPARE(pong.value("b").toString(), "x&y=1 +");
    // Pong sends the same pairs by POST instead of a query.
    QCOMPARE(service->accountRequests("pong").first().method, "POST");
}

void TestUserManager::tricklingServiceEndsAtTheDeadline_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("login") << "login";
    QTest::newRow("register") << "register";
}

void TestUserManager::tricklingServiceEndsAtTheDeadline()
{
    // A reply that sends a byte now and then is never silent for the silence timeout: the
    // account command stayed open for as long as the service trickled. Each request now ends
    // at its total deadline.
    QFETCH(QString, action);
    // The reply begins like valid JSON but never completes.
    service->setAccountReply(action, FakeReply::trickle(20, "{\"result\":true,"));
    // Lowered from 60000; the total deadline, not the silence timeout, is what ends a reply that
    // keeps trickling.
    HttpHelper::DeadlineMs = 300;
    auto manager = newManager();
    QElapsedTimer elapsed;
    elapsed.start();
    QString error;
    const bool ok = action == QLatin1String("login")
        ? manager->login("ann@example.com", Password)
        : manager->registerUser("Zed", "zed", "zed@example.com", Password, &error);
    QVERIFY(!ok);
    // Far below what the trickle would take (1 MiB at a byte per 20 ms), whatever the load.
    QVERIFY2(elapsed.elapsed() < 60000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(service->streamedBytes > 0); // the trickle had begun
    QVERIFY(manager->getCurrentUser().guid.isEmpty());
}

QTEST_GUILESS_MAIN(TestUserManager)
#include "tst_usermanager.moc"
