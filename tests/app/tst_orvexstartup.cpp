#include "app/orvexmodel.h"
#include "app/orvexstartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

private:
    int run(const OrvexStartupHooks &hooks);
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
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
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

QTEST_APPLESS_MAIN(tst_OrvexStartup)
#include "tst_orvexstartup.moc"
