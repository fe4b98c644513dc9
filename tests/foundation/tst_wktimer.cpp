/*
 * Checks that WkTimer writes its debug traces on stop and on destruction, that start(ms) sets the
 * interval and that start() with no argument reuses it. DebugCapture installs a message handler
 * for as long as it lives, collects debug messages into a static list and puts back the previous
 * handler when it is destroyed.
 */
#include "foundation/wktimer.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace {

// Collects debug output while alive.
class DebugCapture
{
public:
    DebugCapture()
    {
        s_lines.clear();
        // Keeps the handler that was installed before, so the destructor can put it back.
        m_previous = qInstallMessageHandler(&DebugCapture::handler);
    }
    ~DebugCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    // Static because Qt takes a plain function; messages other than debug ones are dropped, not
    // passed on.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg)
            s_lines << message;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class tst_WkTimer : public QObject
{
    Q_OBJECT
private slots:
    void traces_data();
    void traces();
    void startsWithGivenInterval();
};

void tst_WkTimer::traces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    // A named timer traces "<name> stopped" on stop(); an unnamed one traces only its destruction.
    QTest::newRow("named") << "scanTimer" << QStringList {"scanTimer stopped", "Destroy wktimer"};
    QTest::newRow("unnamed") << QString() << QStringList {"Destroy wktimer"};
}

void tst_WkTimer::traces()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    DebugCapture capture;
    {
        WkTimer timer;
        timer.setObjectName(name);
        timer.start(1000);
        timer.stop();
        QVERIFY(!timer.isActive());
    }
    QCOMPARE(DebugCapture::lines(), expected);
}

void tst_WkTimer::startsWithGivenInterval()
{
    WkTimer timer;
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &QTimer::timeout);
    timer.start(10);
    QCOMPARE(timer.interval(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);

    // Runs again with the 10 ms given to the first start().
    timer.start(); // the interval already set
    QVERIFY(timer.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
}

QTEST_GUILESS_MAIN(tst_WkTimer)
#include "tst_wktimer.moc"
