/*
 * Checks GlobalConsoleWidget as a reverse log view: lines written before it exists and lines
 * written later both appear newest first, each with a timestamp, and closing it emits closing. The
 * clock is fixed per test and the console emptied, so every line starts with 03:04:05.006.
 */
#include "foundation/globalconsole.h"
#include "foundation/globalconsolewidget.h"
#include "foundation/wkclock.h"

#include <QSignalSpy>
#include <QTest>

class TestGlobalConsoleWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsEarlierLinesNewestFirst();
    void newLinesGoOnTop();
    void closingIsAnnounced();
};

void TestGlobalConsoleWidget::init()
{
    GlobalConsole::freeData();
    WkClock::setNowSource([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)); });
}

void TestGlobalConsoleWidget::cleanup()
{
    // The clock source is global; resetting it keeps the fixed time out of later tests.
    WkClock::resetNowSource();
    GlobalConsole::freeData();
}

void TestGlobalConsoleWidget::showsEarlierLinesNewestFirst()
{
    GlobalConsole::writeItem("first");
    GlobalConsole::writeItem("second");
    GlobalConsoleWidget widget;
    QCOMPARE(widget.toPlainText().split('\n', Qt::SkipEmptyParts),
        (QStringList {"03:04:05.006 second", "03:04:05.006 first"}));
    QCOMPARE(widget.lineWrapMode(), QPlainTextEdit::NoWrap);
}

void TestGlobalConsoleWidget::newLinesGoOnTop()
{
    GlobalConsoleWidget widget;
    GlobalConsole::writeItem("one");
    // The second argument is printed between the timestamp and the text, as in 03:04:05.006 DEV
    // two.
    GlobalConsole::writeItem("two", "DEV");
    QTRY_COMPARE(widget.toPlainText(), QStringLiteral("03:04:05.006 DEV two\n03:04:05.006 one"));
}

void TestGlobalConsoleWidget::closingIsAnnounced()
{
    GlobalConsoleWidget widget;
    QSignalSpy closing(&widget, &GlobalConsoleWidget::closing);
    widget.show();
    widget.close();
    QCOMPARE(closing.size(), 1);
}

QTEST_MAIN(TestGlobalConsoleWidget)
#include "tst_globalconsolewidget.moc"
