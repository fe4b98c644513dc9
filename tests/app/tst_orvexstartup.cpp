#include "api/orvexdataserver.h"
#include "app/orvexmodel.h"
#include "app/orvexstartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "temporaryhome.h"

#include <csignal>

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

QTEST_APPLESS_MAIN(tst_OrvexStartup)
#include "tst_orvexstartup.moc"
