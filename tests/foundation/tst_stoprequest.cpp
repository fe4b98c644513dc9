#include "foundation/apphelper.h"
#include "foundation/httphelper.h"
#include "foundation/offthread.h"
#include "foundation/stoprequest.h"

#include "localhttpserver.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

// The program's stop request and the waits of the GUI thread that give way to it. A stop asked
// for while the start-up waited in a local event loop used to be lost: the loop ran on to its
// own end (a stalled service held it for a minute) and the program then ran on.
class tst_StopRequest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstRequestCountsLaterOnesChangeNothing();
    void loopEndsOnRequestOrDoesNotStart();
    void requestAbandonsAStalledRequest();
    void requestAbandonsAStalledDownload();
    void offThreadWorkIsWaitedForAfterAStop();
    void instanceCheckStopsWaitingWithoutWarning();
};

void tst_StopRequest::init()
{
    StopRequest::reset();
    // A stalled request would last far beyond the test's time-out: only the stop ends it.
    HttpHelper::TimeoutMs = 600000;
    HttpHelper::DeadlineMs = 600000;
}

void tst_StopRequest::cleanup()
{
    StopRequest::reset();
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::DeadlineMs = 60000;
}

void tst_StopRequest::firstRequestCountsLaterOnesChangeNothing()
{
    QSignalSpy requested(StopRequest::instance(), &StopRequest::requested);
    QVERIFY(!StopRequest::isRequested());
    QCOMPARE(StopRequest::exitCode(), 0);
    QVERIFY(StopRequest::request(3));
    QVERIFY(!StopRequest::request(5));
    QVERIFY(StopRequest::isRequested());
    QCOMPARE(StopRequest::exitCode(), 3);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.at(0).at(0).toInt(), 3);
    StopRequest::reset();
    QVERIFY(!StopRequest::isRequested());
    QCOMPARE(StopRequest::exitCode(), 0);
    QVERIFY(StopRequest::request(0));
    QCOMPARE(requested.size(), 2);
}

void tst_StopRequest::loopEndsOnRequestOrDoesNotStart()
{
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [] { StopRequest::request(0); });
        QVERIFY(!StopRequest::exec(loop));
    }
    {
        // Already requested: the loop does not run at all (the timer would end it otherwise).
        QEventLoop loop;
        bool ran = false;
        QTimer::singleShot(0, &loop, [&] {
            ran = true;
            loop.quit();
        });
        QVERIFY(!StopRequest::exec(loop));
        QVERIFY(!ran);
    }
    StopRequest::reset();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    QVERIFY(StopRequest::exec(loop));
}

void tst_StopRequest::requestAbandonsAStalledRequest()
{
    // The service takes the request and never answers; the stop comes while it is awaited.
    LocalHttpServer server([](const LocalHttpRequest &) {
        StopRequest::request(0);
        return LocalHttpReply {-1, {}};
    });
    QString errors;
    QCOMPARE(HttpHelper::get(server.url("/stall"), &errors), QByteArray());
    QVERIFY2(errors.contains("stopping"), qPrintable(errors));
    QCOMPARE(server.requests.size(), 1);
    // Later requests fail at once.
    errors.clear();
    QCOMPARE(HttpHelper::get(server.url("/later"), &errors), QByteArray());
    QVERIFY2(errors.contains("stopping"), qPrintable(errors));
}

void tst_StopRequest::requestAbandonsAStalledDownload()
{
    LocalHttpServer server([](const LocalHttpRequest &) {
        StopRequest::request(0);
        return LocalHttpReply {-1, {}};
    });
    QTemporaryDir dir;
    QString errors;
    QVERIFY(!HttpHelper::download(
        server.url("/file"), dir.filePath("download"), 1000, 600000, &errors));
    QVERIFY2(errors.contains("stopping"), qPrintable(errors));
}

void tst_StopRequest::offThreadWorkIsWaitedForAfterAStop()
{
    // The stop ends the loop, not the work: its result still comes back whole. The work lasts
    // until the stop was requested, so the loop surely ran.
    QTimer::singleShot(0, [] { StopRequest::request(0); });
    const int result = OffThread::run([] {
        while (!StopRequest::isRequested())
            QThread::yieldCurrentThread();
        return 42;
    });
    QCOMPARE(result, 42);
    QVERIFY(StopRequest::isRequested());
}

void tst_StopRequest::instanceCheckStopsWaitingWithoutWarning()
{
    AppHelper::InstanceCheckHooks hooks;
    hooks.listProcesses = [] { return QList<AppHelper::RunningProcess> {{1, "Other"}}; };
    int scans = 0;
    const auto list = hooks.listProcesses;
    hooks.listProcesses = [&scans, list] {
        ++scans;
        return list();
    };
    bool warned = false;
    hooks.warn = [&](const QString &) { warned = true; };
    // The real pause of a second, ended by the stop.
    QTimer::singleShot(0, [] { StopRequest::request(0); });
    QVERIFY(AppHelper::checkAndCloseIfAppsRunning({"Other"}, 20, hooks));
    QCOMPARE(scans, 2);
    QVERIFY(!warned);
}

QTEST_MAIN(tst_StopRequest)
#include "tst_stoprequest.moc"
