#include "api/orvexdataserver.h"
#include "app/orvexmodel.h"
#include "app/orvexstartup.h"
#include "foundation/httphelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "temporaryhome.h"
#include "tests/support/fakeonlineservice.h"
#include "tests/support/foldersnapshot.h"

#include <csignal>
#include <cstdio>
#include <functional>

// The whole start-up and shutdown as main runs them, in a temporary HOME. Each test builds and
// destroys its own application object inside runOrvex.
class tst_OrvexStartup : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondCopyRefusesToStart();
    void startsHeadlessAndEndsOnSigterm();
    void closeOverHttpAnswersThenEnds();
    void stopDuringAStartupWait_data();
    void stopDuringAStartupWait();

private:
    int run(const OrvexStartupHooks &hooks);
    // No sibling program runs; the API listens on free ports.
    static OrvexStartupHooks freePorts();
    std::unique_ptr<TemporaryHome> home;
};

void tst_OrvexStartup::init()
{
    home = std::make_unique<TemporaryHome>();
}

void tst_OrvexStartup::cleanup()
{
    home.reset();
}

int tst_OrvexStartup::run(const OrvexStartupHooks &hooks)
{
    static char name[] = "orvex";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    return runOrvex(argc, argv, hooks);
}

OrvexStartupHooks tst_OrvexStartup::freePorts()
{
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
    hooks.apiHttpPort = 0;
    hooks.apiWebSocketPort = 0;
    return hooks;
}

void tst_OrvexStartup::secondCopyRefusesToStart()
{
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] {
        return QList<AppHelper::RunningProcess> {{1, QStringLiteral("Calvarin")}};
    };
    int waits = 0;
    hooks.instanceCheck.wait = [&](int) { ++waits; };
    QString warning;
    hooks.instanceCheck.warn = [&](const QString &text) { warning = text; };
    bool ran = false;
    hooks.onIdle = [&] { ran = true; };

    QCOMPARE(run(hooks), 0);
    QVERIFY2(warning.startsWith("Cannot start because"), qPrintable(warning));
    QVERIFY(warning.contains("Calvarin"));
    QCOMPARE(waits, 20);
    QVERIFY(!ran);
    // Nothing was set up: no folders, no settings.
    QVERIFY(!QDir(home->path() + "/Documents/Calvarin").exists());
    QVERIFY(!QFile::exists(home->path() + "/.local/share/Calvarin/Settings.xml"));
}

void tst_OrvexStartup::startsHeadlessAndEndsOnSigterm()
{
    OrvexStartupHooks hooks = freePorts();
    int nodes = 0;
    bool threadsRan = false;
    hooks.onIdle = [&] {
        OrvexModel *model = OrvexModel::Instance();
        nodes = model->nodeCount;
        threadsRan = model->getThread(0) && model->getThread(0)->isRunning();
        std::raise(SIGTERM); // handled: ends the event loop like closing the window
    };
    QCOMPARE(run(hooks), 0);
    QCOMPARE(nodes, 1);
    QVERIFY(threadsRan);
    QVERIFY(QFile::exists(home->path() + "/.local/share/Calvarin/Settings.xml"));
    QVERIFY(QDir(home->path() + "/Documents/Calvarin").exists());
    // The handlers are gone with the program: the default action is back.
    struct sigaction action = {};
    sigaction(SIGTERM, nullptr, &action);
    QVERIFY(action.sa_handler == SIG_DFL);
}

// A client asks the running program to close over HTTP: it gets its answer while the program
// still runs, then the event loop ends with code 0 and the program shuts down in order.
void tst_OrvexStartup::closeOverHttpAnswersThenEnds()
{
    OrvexStartupHooks hooks = freePorts();
    bool listening = false;
    QByteArray answer;
    bool nodeThreadRanAtAnswer = false;
    hooks.onIdle = [&] {
        OrvexModel *model = OrvexModel::Instance();
        OrvexDataServer *server = model->apiServer();
        listening = server && server->isListeningHttp() && server->isListeningWebSocket();
        if (!listening) {
            QCoreApplication::exit(1);
            return;
        }
        // A child of the application object, so it goes with it.
        auto *socket = new QTcpSocket(QCoreApplication::instance());
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, model] {
            answer += socket->readAll();
            nodeThreadRanAtAnswer = model->getThread(0) && model->getThread(0)->isRunning();
        });
        socket->connectToHost(QHostAddress::LocalHost, quint16(server->portHTTP()));
        socket->write("GET /close HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    };
    QCOMPARE(run(hooks), 0);
    QVERIFY(listening);
    // The answer arrived while the event loop still ran, and the nodes were still up then.
    const QJsonObject reply
        = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    QCOMPARE(reply.value("command").toString(), "close");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY(nodeThreadRanAtAnswer);
}

// The configuration folder (settings, web interface) and the data folder of a home, file by file.
QStringList homeSnapshot(const QString &home)
{
    QStringList entries;
    for (const QString &folder :
        {QStringLiteral("/.local/share/Calvarin/"), QStringLiteral("/Documents/Calvarin/")}) {
        for (const QString &entry : folderSnapshot(home + folder))
            entries << folder + entry;
    }
    return entries;
}

// The program as a child process of the test (a real process to signal, with its own process-wide
// state): on free ports, the online service at the address of the home's OnlineService.ini. It
// prints "PORT <http port>" as soon as the API listens and "RUNNING" once the event loop runs.
int runChild(int argc, char **argv)
{
    // A stalled request ends only by the web update's own limit or by the stop.
    HttpHelper::TimeoutMs = 600000;
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
    hooks.apiHttpPort = 0;
    hooks.apiWebSocketPort = 0;
    // Served by the first local event loop after the model was made (the start-up's waits).
    std::function<void()> announce = [&announce] {
        OrvexModel *model = OrvexModel::Instance();
        if (!model || !model->apiServer()) {
            QTimer::singleShot(10, announce);
            return;
        }
        std::printf("PORT %d\n", model->apiServer()->portHTTP());
        std::fflush(stdout);
    };
    hooks.afterPaths = [&announce] { QTimer::singleShot(0, announce); };
    hooks.onIdle = [] {
        std::printf("RUNNING\n");
        std::fflush(stdout);
    };
    return runOrvex(argc, argv, hooks);
}

void tst_OrvexStartup::stopDuringAStartupWait_data()
{
    QTest::addColumn<QString>("stalledPath");
    QTest::addColumn<QStringList>("stops");
    const QString webUpdate = QString::fromLatin1(FakeOnlineService::WebUpdatePath);
    const QString versionCheck = QString::fromLatin1(FakeOnlineService::VersionPath);
    QTest::newRow("web update stalled, SIGTERM") << webUpdate << QStringList {"SIGTERM"};
    QTest::newRow("web update stalled, SIGINT") << webUpdate << QStringList {"SIGINT"};
    QTest::newRow("web update stalled, close") << webUpdate << QStringList {"close"};
    QTest::newRow("web update stalled, SIGTERM twice")
        << webUpdate << QStringList {"SIGTERM", "SIGTERM"};
    QTest::newRow("web update stalled, close then SIGTERM")
        << webUpdate << QStringList {"close", "SIGTERM"};
    QTest::newRow("version check stalled, SIGTERM") << versionCheck << QStringList {"SIGTERM"};
    QTest::newRow("version check stalled, close") << versionCheck << QStringList {"close"};
}

// The service takes a start-up request and never answers; the stop comes while the program
// waits for it (the API answers meanwhile). The stop used to be lost: the start-up waited for
// the web update's time limit, then the program ran on for good. Now it ends at once, in order,
// with a normal exit code, and the installed web interface and the settings stay as they were.
void tst_OrvexStartup::stopDuringAStartupWait()
{
    QFETCH(QString, stalledPath);
    QFETCH(QStringList, stops);
    home.reset(); // the child gets its own home; this process only serves and watches
    TemporaryHome childHome;
    static char name[] = "tst_orvexstartup";
    static char *argv[] = {name, nullptr};
    int argc = 1;
    QCoreApplication app(argc, argv);
    FakeOnlineService service;
    const QString config = childHome.path() + QStringLiteral("/.local/share/Calvarin");
    QVERIFY(QDir().mkpath(config));
    QFile ini(config + QStringLiteral("/OnlineService.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nProductHost=" + service.baseUrl().toUtf8()
        + "\nAccountHost=" + service.baseUrl().toUtf8() + "\n");
    ini.close();

    QByteArray output;
    QProcess child;
    const auto start = [&] {
        output.clear();
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), childHome.path());
        env.insert(QStringLiteral("ORVEX_STARTUP_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        return child.waitForStarted();
    };
    const auto saw = [&](const char *text) {
        output += child.readAll();
        return output.contains(text);
    };
    // A slow sanitizer build may take long to start; the stop must then act within the bound,
    // well below the minute the stalled web update would take.
    constexpr int StartMs = 120000;
    constexpr int StopBoundMs = 45000;

    // A first run installs the built-in web interface and writes the settings.
    QVERIFY(start());
    QTRY_VERIFY2_WITH_TIMEOUT(saw("RUNNING"), output.constData(), StartMs);
    child.terminate();
    QTRY_VERIFY2_WITH_TIMEOUT(child.state() == QProcess::NotRunning, output.constData(), StartMs);
    QCOMPARE(child.exitCode(), 0);
    const QStringList before = homeSnapshot(childHome.path());
    QVERIFY(before.contains("/.local/share/Calvarin/http/"));

    bool stalled = false;
    service.setRoute(stalledPath, [&](const FakeRequest &) {
        stalled = true;
        FakeReply stall;
        stall.mode = FakeReply::Mode::Stall;
        return stall;
    });
    QVERIFY(start());
    QTRY_VERIFY2_WITH_TIMEOUT(stalled && saw("PORT "), output.constData(), StartMs);
    const qsizetype at = output.indexOf("PORT ") + 5;
    const quint16 port = quint16(output.mid(at, output.indexOf('\n', at) - at).toInt());
    QVERIFY(port > 0);

    QElapsedTimer sinceStop;
    sinceStop.start();
    QTcpSocket client;
    QByteArray closeAnswer;
    for (const QString &stop : std::as_const(stops)) {
        if (stop == QLatin1String("SIGTERM")) {
            ::kill(pid_t(child.processId()), SIGTERM);
        } else if (stop == QLatin1String("SIGINT")) {
            ::kill(pid_t(child.processId()), SIGINT);
        } else {
            QObject::connect(
                &client, &QTcpSocket::readyRead, &client, [&] { closeAnswer += client.readAll(); });
            client.connectToHost(QHostAddress::LocalHost, port);
            client.write("GET /close HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QTRY_VERIFY2_WITH_TIMEOUT(closeAnswer.contains("}"), output.constData(), StopBoundMs);
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(
        child.state() == QProcess::NotRunning, (output + child.readAll()).constData(), StopBoundMs);
    output += child.readAll();
    qInfo("%s: ended %lld ms after the stop", qPrintable(stops.join(", ")), sinceStop.elapsed());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    if (stops.first() == QLatin1String("close")) {
        const QJsonObject reply
            = QJsonDocument::fromJson(closeAnswer.mid(closeAnswer.indexOf("\r\n\r\n") + 4))
                  .object();
        QCOMPARE(reply.value("result"), QJsonValue(true));
    }
    QCOMPARE(homeSnapshot(childHome.path()), before);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ORVEX_STARTUP_CHILD"))
        return runChild(argc, argv);
    tst_OrvexStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_orvexstartup.moc"
