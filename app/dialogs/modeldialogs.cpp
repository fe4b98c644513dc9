#include "app/dialogs/modeldialogs.h"

#include <QCheckBox>
#include <QGuiApplication>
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

struct HeldDialog
{
    ModelDialog dialog;
    ModelDialogAnswer answer;
};

bool holding = false;
QPointer<QWindow> hostWindow;

QList<HeldDialog> &heldDialogs()
{
    static QList<HeldDialog> list;
    return list;
}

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

void openHeld()
{
    const QList<HeldDialog> held = std::exchange(heldDialogs(), {});
    for (const HeldDialog &entry : held)
        openBox(entry.dialog, entry.answer);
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
        const QList<HeldDialog> held = std::exchange(heldDialogs(), {});
        for (const HeldDialog &entry : held)
            entry.answer(entry.dialog.defaultAccepted, false);
        return;
    }
    if (host->isVisible()) {
        openHeld();
        return;
    }
    // Opened once the window shows, so that they are mapped above it.
    QObject::connect(host, &QWindow::visibleChanged, host, [](bool visible) {
        if (visible)
            openHeld();
    });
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
    // Held until there is a window to stand on, and until it shows.
    if ((holding && !hostWindow) || (hostWindow && !hostWindow->isVisible())) {
        heldDialogs().append({dialog, std::move(answer)});
        return;
    }
    openBox(dialog, std::move(answer));
}

} // namespace ModelDialogs
