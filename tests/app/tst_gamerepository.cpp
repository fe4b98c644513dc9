// The game repository's list as a client of the running application asks for it
// (gamemanage?action=serverlist): the model hands the request to the online service, here the
// local test service, which answers, cannot be reached, fails or stays silent.
#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "foundation/apphelper.h"
#include "foundation/httphelper.h"
#include "modelfolder.h"
#include "noadapterdiscovery.h"
#include "tests/support/fakeonlineservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <memory>

// Makes FakeReply known to Qt's meta-type system, which the QVariant-based QTest data columns
// below need in order to carry it.
Q_DECLARE_METATYPE(FakeReply)

class tst_GameRepository : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void serverList_data();
    void serverList();

private:
    // Sends a manual API message through the model and parses the text reply as JSON. A reply that
    // is not a JSON object becomes an empty QJsonObject, so the key checks in serverList then fail
    // instead of crashing.
    QJsonObject bridge(const QString &message)
    {
        return QJsonDocument::fromJson(model->processManualMessage(message).toUtf8()).object();
    }

    // Created once for the whole test case. The settings stored in it and the model built from it
    // serve every row of serverList.
    std::unique_ptr<ModelFolder> dir;
    std::unique_ptr<OrvexModel> model;
    std::unique_ptr<FakeOnlineService> service;
    // The hosts as they were before init() pointed them at the test service. cleanupTestCase puts
    // them back.
    OnlineService::Hosts savedHosts;
};

void tst_GameRepository::initTestCase()
{
    dir = std::make_unique<ModelFolder>();
    // The settings are stored before the model is made. That way the model starts without a
    // new-version check or a device search, and only the serverList request reaches the service.
    ModelFolder::store([](OrvexSettings &s) {
        s.setCheckForNewVersion(false);
        s.setStartDeviceSearchOnStartup(false);
    });
    OrvexModel::Hooks hooks;
    hooks.fetchAlgorithms = [](std::function<void(QString)> done) { done({}); };
    hooks.makeDiscovery = [] { return new NoAdapterDiscovery; };
    model = dir->makeModel(hooks);
    savedHosts = OnlineService::hosts();
}

void tst_GameRepository::cleanupTestCase()
{
    // finish() runs the model's own shutdown while the model still exists. The hosts are restored
    // only after the model is gone.
    model->finish();
    model.reset();
    OnlineService::setHosts(savedHosts);
}

void tst_GameRepository::init()
{
    // A new service for each row, so the game list, overrides and recorded requests of one row
    // never leak into the next. The product host and the account host both point at this service.
    service = std::make_unique<FakeOnlineService>();
    QVERIFY(OnlineService::setHosts({service->baseUrl(), service->baseUrl()}));
    // A short silence limit so the stalled row gives up quickly. cleanup() restores 30000 ms
    // before the service is destroyed.
    HttpHelper::TimeoutMs = 300;
}

void tst_GameRepository::cleanup()
{
    HttpHelper::TimeoutMs = 30000;
    service.reset();
}

void tst_GameRepository::serverList_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<std::optional<FakeReply>>("failure"); // none: the repository answers
    QTest::addColumn<bool>("hasGames");
    QTest::newRow("answering") << true << std::optional<FakeReply>() << true;
    QTest::newRow("unreachable") << false << std::optional<FakeReply>() << false;
    // A 200 status, but nothing is sent, so only the time limit ends the request.
    QTest::newRow("stalled") << true
                             << std::optional<FakeReply>(
                                    FakeReply {200, {}, {}, FakeReply::Mode::Stall, 0})
                             << false;
    QTest::newRow("connection closed")
        << true << std::optional<FakeReply>(FakeReply {200, {}, {}, FakeReply::Mode::Close, 0})
        << false;
    // A valid JSON body with status 500 still yields no games. The status alone decides the
    // outcome.
    QTest::newRow("error status") << true
                                  << std::optional<FakeReply>(FakeReply {500, "{\"games\":[]}",
                                         "application/json", FakeReply::Mode::Normal, 0})
                                  << false;
    // Status 200 with an HTML body, which does not parse as a game list.
    QTest::newRow("garbage") << true << std::optional<FakeReply>(FakeReply::ok("<html>")) << false;
}

void tst_GameRepository::serverList()
{
    QFETCH(bool, reachable);
    QFETCH(std::optional<FakeReply>, failure);
    QFETCH(bool, hasGames);
    const QJsonArray offered {QJsonObject {{"name", "chess"}, {"version", "1.1"}}};
    service->setGameList(offered);
    service->setOverride(failure);
    // Only this row overwrites the hosts. The next row's init() sets them again. The address is
    // checked by QVERIFY before use.
    if (!reachable) {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        QVERIFY(OnlineService::setHosts({address, address}));
    }

    QElapsedTimer clock;
    clock.start();
    const QJsonObject reply = bridge("gamemanage?action=serverlist");
    // Held for the silence limit at most (300 ms), with a wide margin for a loaded machine.
    QVERIFY2(
        clock.elapsed() < 10 * HttpHelper::TimeoutMs, qPrintable(QString::number(clock.elapsed())));
    // Every row reports success and echoes the action. Only the presence of "games" tells a usable
    // answer from a failed one.
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("action").toString(), "serverlist");
    QCOMPARE(reply.contains("games"), hasGames);
    if (hasGames)
        QCOMPARE(reply.value("games").toArray(), offered);
    // The unreachable row's host never had a listener, so the service saw no request to count.
    if (reachable) {
        const QList<FakeRequest> asked = service->requestsFor(FakeOnlineService::GameListPath);
        // Qt's network access sends a request once more when the connection closes unanswered.
        QVERIFY(!asked.isEmpty() && asked.size() <= 2);
        QCOMPARE(asked.first().method, "GET");
        // The game list is asked for by platform, using the operating system name from AppHelper.
        QCOMPARE(asked.first().query.queryItemValue("platform"), AppHelper::OS());
    }
    // The folder is expected after every row, including the failing ones.
    QVERIFY(QDir(dir->path() + "/http/games").exists());
}

QTEST_MAIN(tst_GameRepository)
#include "tst_gamerepository.moc"
