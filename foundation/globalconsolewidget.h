#pragma once

#include "foundation/connectionhelper.h"

#include <QPlainTextEdit>

// A live view of the console lines, newest on top, for a diagnostic window. Shows the console's
// current text when built and then every new line. GUI thread; console lines written on other
// threads arrive queued.
class GlobalConsoleWidget : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit GlobalConsoleWidget(QWidget *parent = nullptr);
    ~GlobalConsoleWidget() override;

public slots:
    // Puts the line on top.
    void newEntry(const QString &text);

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ConnectionHelper m_connections;
};
