#pragma once

#include <QWidget>

// The console lines beside the boards of averages (top) and statuses (bottom), in splitters.
// GUI thread.
class GlobalConsoleTotalWidget : public QWidget
{
    Q_OBJECT
public:
    explicit GlobalConsoleTotalWidget(QWidget *parent = nullptr);

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
};
