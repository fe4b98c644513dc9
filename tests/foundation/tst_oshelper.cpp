/*
 * Checks that the helper asks the desktop's screen saver on a D-Bus session bus to keep the screen
 * awake at most once at a time, and gives that hold back on stop or on destruction. initTestCase
 * starts a private dbus-daemon and keeps its address, and each test opens its own named connection
 * to it. The test slots depend on their declared order: the first runs before any screen saver is
 * registered, the second creates and registers the fake service, and the later ones check for it
 * with QVERIFY(m_saver). cleanupTestCase tears that service down.
 */
#include "foundation/oshelper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <atomic>

// A stand-in for the desktop's screen saver, answering on a thread of its own so that the
// helper's blocking calls from the test thread get their replies.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Atomic because the slots run on the service thread while the test thread reads the counts.
    std::atomic<int> inhibits {0};
    std::atomic<int> releases {0};
    std::atomic<uint> releasedCookie {0};

public slots:
    uint Inhibit(const QString &, const QString &)
    {
        ++inhibits;
        // The cookie handed to the helper; the stop test expects this same number back in
        // UnInhibit.
        return 4242;
    }
    void UnInhibit(uint cookie)
    {
        releasedCookie = cookie;
        ++releases;
    }
};

class TestOSHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noScreenSaverMeansNoInhibition();
    void inhibitionTakenOnceAndReleasedOnStop();
    void destructionReleases();
    void stopWithoutInhibitionDoesNothing();
    void noBusIsANoOp();

private:
    QDBusConnection bus(const QString &name);
    QProcess m_daemon;
    QString m_address;
    QThread m_serviceThread;
    FakeScreenSaver *m_saver = nullptr;
};

// Each caller passes a different name, because Qt hands back the connection already open when a
// name is reused; this gives the service and every client separate connections.
QDBusConnection TestOSHelper::bus(const QString &name)
{
    return QDBusConnection::connectToBus(m_address, name);
}

void TestOSHelper::initTestCase()
{
    // With --print-address=1 the daemon writes its bus address as one line on standard output,
    // which is read below.
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!m_daemon.waitForStarted())
        QSKIP("dbus-daemon is not installed");
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestOSHelper::cleanupTestCase()
{
    if (m_saver) {
        // The object is unexported before its thread stops and before it is deleted.
        QDBusConnection::disconnectFromBus("service");
        m_serviceThread.quit();
        m_serviceThread.wait();
        delete m_saver;
    }
    m_daemon.kill();
    m_daemon.waitForFinished();
}

void TestOSHelper::noScreenSaverMeansNoInhibition()
{
    OSHelper helper(bus("client-none"));
    QVERIFY(!helper.keepScreenAwake());
    QVERIFY(!helper.isKeepingScreenAwake());
}

void TestOSHelper::inhibitionTakenOnceAndReleasedOnStop()
{
    m_saver = new FakeScreenSaver;
    m_saver->moveToThread(&m_serviceThread);
    m_serviceThread.start();
    QDBusConnection service = bus("service");
    QVERIFY(service.registerObject(
        "/org/freedesktop/ScreenSaver", m_saver, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.ScreenSaver"));

    // Two calls in a row must yield one Inhibit, because the second only confirms the hold already
    // kept.
    OSHelper helper(bus("client"));
    QVERIFY(helper.keepScreenAwake());
    QVERIFY(helper.keepScreenAwake());
    QCOMPARE(m_saver->inhibits.load(), 1);
    QVERIFY(helper.isKeepingScreenAwake());
    helper.stopKeepingScreenAwake();
    QCOMPARE(m_saver->releases.load(), 1);
    QCOMPARE(m_saver->releasedCookie.load(), 4242u);
    // A second stop with nothing held must not send another UnInhibit.
    helper.stopKeepingScreenAwake();
    QCOMPARE(m_saver->releases.load(), 1);
    QVERIFY(helper.keepScreenAwake());
    QCOMPARE(m_saver->inhibits.load(), 2);
}

void TestOSHelper::destructionReleases()
{
    QVERIFY(m_saver);
    const int releases = m_saver->releases.load();
    {
        OSHelper helper(bus("client2"));
        QVERIFY(helper.keepScreenAwake());
    }
    QCOMPARE(m_saver->releases.load(), releases + 1);
}

void TestOSHelper::stopWithoutInhibitionDoesNothing()
{
    QVERIFY(m_saver);
    const int releases = m_saver->releases.load();
    OSHelper helper(bus("client3"));
    helper.stopKeepingScreenAwake();
    QCOMPARE(m_saver->releases.load(), releases);
}

void TestOSHelper::noBusIsANoOp()
{
    OSHelper helper(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nobus"));
    QVERIFY(!helper.keepScreenAwake());
    helper.stopKeepingScreenAwake();
    QVERIFY(!helper.isKeepingScreenAwake());
}

QTEST_GUILESS_MAIN(TestOSHelper)
#include "tst_oshelper.moc"
