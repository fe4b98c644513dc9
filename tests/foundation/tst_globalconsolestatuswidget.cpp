/*
 * Checks the status board against GlobalConsole's shared data: each test empties that data, fills
 * it, builds a board and reads back the names and text it shows. Values set before a board exists
 * appear at once. Changes made afterwards reach the board later, so those checks retry with
 * QTRY_COMPARE. A precision change shows only after updateAll.
 */
#include "foundation/globalconsole.h"
#include "foundation/globalconsolestatuswidget.h"

#include <QLabel>
#include <QTest>

class TestGlobalConsoleStatusWidget : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void averagesWithPrecision();
    void unknownNameChangesNothing();
    void newNamesRebuildTheBoard();
    void statusesFollowTheConsole();
};

void TestGlobalConsoleStatusWidget::init()
{
    // GlobalConsole's data outlives each test, so names left by an earlier test would otherwise
    // show up on the next board.
    GlobalConsole::freeData();
}

void TestGlobalConsoleStatusWidget::averagesWithPrecision()
{
    GlobalConsole::countAverage("rate", 3.14159, 1);
    GlobalConsoleStatusWidget board(GlobalConsoleStatusWidget::Averages);
    // With no precision set, 3.14159 is shown with two decimals.
    QCOMPARE(board.shownValue("rate"), QStringLiteral("3.14"));
    board.setPrecision(4);
    // setPrecision alone leaves the shown text as it was; only updateAll reformats it, giving
    // 3.1416.
    QCOMPARE(board.shownValue("rate"), QStringLiteral("3.14"));
    board.updateAll();
    QCOMPARE(board.shownValue("rate"), QStringLiteral("3.1416"));
    GlobalConsole::countAverage("rate", 2, 1);
    // A new value arrives without updateAll and is formatted at the precision now set.
    QTRY_COMPARE(board.shownValue("rate"), QStringLiteral("2.0000"));
}

void TestGlobalConsoleStatusWidget::unknownNameChangesNothing()
{
    GlobalConsole::setStatus("device", "on");
    GlobalConsoleStatusWidget board;
    board.update("other", QStringLiteral("x"));
    // A board built without a view type lists statuses, and updating a name it does not show adds
    // no row.
    QCOMPARE(board.shownNames(), QList<QString> {"device"});
    QCOMPARE(board.shownValue("device"), QStringLiteral("on"));
}

void TestGlobalConsoleStatusWidget::newNamesRebuildTheBoard()
{
    GlobalConsoleStatusWidget board(GlobalConsoleStatusWidget::Status);
    GlobalConsole::setStatus("b", "2");
    GlobalConsole::setStatus("a", "1");
    // Names come out sorted, although b was set before a.
    QTRY_COMPARE(board.shownNames(), (QList<QString> {"a", "b"}));
    QCoreApplication::processEvents();
    // Exactly one name label and one value label per name.
    QCOMPARE(board.findChildren<QLabel *>().size(), 4);
    QCOMPARE(board.shownValue("a"), QStringLiteral("1"));
    QCOMPARE(board.shownValue("b"), QStringLiteral("2"));
}

void TestGlobalConsoleStatusWidget::statusesFollowTheConsole()
{
    GlobalConsole::setStatus("battery", "80");
    GlobalConsoleStatusWidget board;
    GlobalConsole::setStatus("battery", "79");
    // The board was built after the first setStatus and still follows later changes to that name.
    QTRY_COMPARE(board.shownValue("battery"), QStringLiteral("79"));
    GlobalConsole::clearStatus("battery"); // stays with its last value until a rebuild
    QCoreApplication::processEvents();
    QCOMPARE(board.shownValue("battery"), QStringLiteral("79"));
}

QTEST_MAIN(TestGlobalConsoleStatusWidget)
#include "tst_globalconsolestatuswidget.moc"
