#include "foundation/globalconsolewidget.h"

#include "foundation/globalconsole.h"

#include <QTextCursor>

GlobalConsoleWidget::GlobalConsoleWidget(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setPlainText(GlobalConsole::currentText());
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setStyleSheet(QStringLiteral("font-family: Consolas, 'Courier New', monospace"));
    m_connections << connect(GlobalConsole::Instance(), &GlobalConsole::newEntry, this,
        &GlobalConsoleWidget::newEntry, Qt::QueuedConnection);
}

GlobalConsoleWidget::~GlobalConsoleWidget()
{
    m_connections.clear();
}

void GlobalConsoleWidget::newEntry(const QString &text)
{
    // Inserted at the start instead of replacing the whole text: the same view, without
    // copying every line shown so far for each new one.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(document()->isEmpty() ? text : text + QLatin1Char('\n'));
}

void GlobalConsoleWidget::closeEvent(QCloseEvent *event)
{
    emit closing();
    QPlainTextEdit::closeEvent(event);
}
