#include "app/dialogs/modeldialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QWindow>

#include <utility>

namespace ModelDialogs {

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal");
}

namespace {

struct WaitingDialog
{
    ModelDialog dialog;
    ModelDialogAnswer answer;
};

bool holding = false;
QPointer<QWindow> hostWindow;
// A box is on screen (from its opening until it is deleted): the next waits for it.
bool boxOpen = false;

QList<WaitingDialog> &waitingDialogs()
{
    static QList<WaitingDialog> list;
    return list;
}

void openNext();

void openBox(const ModelDialog &dialog, ModelDialogAnswer answer)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton yes = QMessageBox::Ok;
    switch (dialog.buttons) {
    case ModelDialog::Buttons::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        yes = QMessageBox::Yes;
        break;
    case ModelDialog::Buttons::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case ModelDialog::Buttons::Ok:
        break;
    }
    auto *box = new QMessageBox(dialog.icon, dialog.title, dialog.text, buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    boxOpen = true;
    // The next question opens once this box is gone, from the event loop rather than from
    // inside its deletion.
    QObject::connect(box, &QObject::destroyed, [] {
        boxOpen = false;
        if (!qApp)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                openNext();
                // None left: the keyboard goes back to the window (the closed box would leave
                // it with no window at all).
                if (!boxOpen && hostWindow && hostWindow->isVisible())
                    hostWindow->requestActivate();
            },
            Qt::QueuedConnection);
    });
    QPointer<QCheckBox> check;
    if (!dialog.checkBoxText.isEmpty()) {
        check = new QCheckBox(dialog.checkBoxText, box);
        check->setStyleSheet(dialog.checkBoxStyle);
        box->setCheckBox(check);
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, check, yes, answer](int) {
        const bool accepted = box->clickedButton() == box->button(yes);
        answer(accepted, check && check->isChecked());
    });
    // The window is a Qt Quick window, not a widget: the box's own native window is made
    // transient for it, which also makes the box modal to it alone.
    if (hostWindow) {
        box->winId();
        box->windowHandle()->setTransientParent(hostWindow);
    }
    box->open();
    box->raise();
    box->activateWindow();
}

// Opens the first waiting question unless a box is on screen or the host window is not there
// to stand on yet.
void openNext()
{
    if (boxOpen || waitingDialogs().isEmpty() || (holding && !hostWindow)
        || (hostWindow && !hostWindow->isVisible()))
        return;
    WaitingDialog next = waitingDialogs().takeFirst();
    openBox(next.dialog, std::move(next.answer));
}

} // namespace

void holdUntilHost()
{
    holding = true;
}

void setHost(QWindow *host)
{
    hostWindow = host;
    holding = false;
    if (!host) {
        const QList<WaitingDialog> waiting = std::exchange(waitingDialogs(), {});
        for (const WaitingDialog &entry : waiting)
            entry.answer(entry.dialog.defaultAccepted, false);
        return;
    }
    // Opened once the window shows, so that they are mapped above it.
    QObject::connect(host, &QWindow::visibleChanged, host, [](bool visible) {
        if (visible)
            openNext();
    });
    openNext();
}

void show(
    const ModelDialog &dialog, ModelDialogAnswer answer, const ModelDialogPresenter &presenter)
{
    if (presenter) {
        presenter(dialog, std::move(answer));
        return;
    }
    if (!hasDisplay()) {
        answer(dialog.defaultAccepted, false);
        return;
    }
    // One at a time, in the order asked, each after the one before is answered; all wait for a
    // window to stand on, and until it shows.
    waitingDialogs().append({dialog, std::move(answer)});
    openNext();
}

} // namespace ModelDialogs
