/*
 * Checks the layout GlobalConsoleTotalWidget builds and its closing signal. A horizontal splitter
 * among its direct children holds the console widget on the left. On the right, a vertical
 * splitter holds the averages board above the status board.
 */
#include "foundation/globalconsolestatuswidget.h"
#include "foundation/globalconsoletotalwidget.h"
#include "foundation/globalconsolewidget.h"

#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

class TestGlobalConsoleTotalWidget : public QObject
{
    Q_OBJECT

private slots:
    void linesBesideTheTwoBoards();
};

void TestGlobalConsoleTotalWidget::linesBesideTheTwoBoards()
{
    GlobalConsoleTotalWidget total;
    // Only direct children are searched, so the inner vertical splitter cannot be found here
    // instead.
    auto *horizontal = total.findChild<QSplitter *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(horizontal);
    QCOMPARE(horizontal->orientation(), Qt::Horizontal);
    QVERIFY(qobject_cast<GlobalConsoleWidget *>(horizontal->widget(0)));
    auto *vertical = qobject_cast<QSplitter *>(horizontal->widget(1));
    QVERIFY(vertical);
    QCOMPARE(vertical->orientation(), Qt::Vertical);
    auto *top = qobject_cast<GlobalConsoleStatusWidget *>(vertical->widget(0));
    auto *bottom = qobject_cast<GlobalConsoleStatusWidget *>(vertical->widget(1));
    QVERIFY(top && bottom);
    QCOMPARE(top->viewType(), GlobalConsoleStatusWidget::Averages);
    QCOMPARE(bottom->viewType(), GlobalConsoleStatusWidget::Status);
    // Closing the shown widget must emit closing exactly once.
    QSignalSpy closing(&total, &GlobalConsoleTotalWidget::closing);
    total.show();
    total.close();
    QCOMPARE(closing.size(), 1);
}

QTEST_MAIN(TestGlobalConsoleTotalWidget)
#include "tst_globalconsoletotalwidget.moc"
