#include "app/dialogs/modeldialogs.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPointer>

namespace ModelDialogs {

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal");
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
    box->open();
}

} // namespace ModelDialogs
