/*
 * Lays out a console view on the left and a vertical splitter on the right, with the averages
 * board above the statuses board, all with zero margins.
 */
#include "foundation/globalconsoletotalwidget.h"

#include "foundation/globalconsolestatuswidget.h"
#include "foundation/globalconsolewidget.h"

#include <QGridLayout>
#include <QSplitter>

GlobalConsoleTotalWidget::GlobalConsoleTotalWidget(QWidget *parent)
    : QWidget(parent)
{
    setContentsMargins(0, 0, 0, 0);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *horizontal = new QSplitter(Qt::Horizontal, this);
    horizontal->addWidget(new GlobalConsoleWidget(horizontal));
    auto *vertical = new QSplitter(Qt::Vertical, horizontal);
    vertical->addWidget(
        new GlobalConsoleStatusWidget(GlobalConsoleStatusWidget::Averages, vertical));
    vertical->addWidget(new GlobalConsoleStatusWidget(GlobalConsoleStatusWidget::Status, vertical));
    horizontal->addWidget(vertical);
    layout->addWidget(horizontal, 0, 0);
}

void GlobalConsoleTotalWidget::closeEvent(QCloseEvent *event)
{
    // closing() is emitted before the base class handles the event.
    emit closing();
    QWidget::closeEvent(event);
}
