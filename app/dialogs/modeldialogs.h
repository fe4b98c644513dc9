#pragma once

#include <QMessageBox>
#include <QString>

class QWindow;

#include <functional>

// The questions and warnings the application model puts to the user (recommended settings after
// an update, the equipment warning, the new-version question).
//
// They never block: where a display exists the box is opened window-modal without a nested
// event loop and the answer arrives later; without a display every dialog is answered at once
// by its default, the answer that changes nothing (No, or Ok for a notice; the check box not
// ticked). Start-up and the API therefore go on while a box is open, or without anyone there.
//
// One box at a time, in the order asked: the next opens once the one before is answered and
// gone, so no question takes the keyboard from another; after the last the host window gets the
// focus back. The boxes stand above the program's window: each is made transient for it (its
// window manager keeps it on top and centres it there), raised and given the focus. The model
// asks its first questions before the window exists; the start-up holds them (holdUntilHost)
// and they open once the window is shown (setHost), so the window cannot cover them.
//
// GUI thread.
struct ModelDialog
{
    enum class Buttons { YesNo, OkCancel, Ok };
    QString title;
    QString text;
    QString checkBoxText; // empty: no check box
    QString checkBoxStyle;
    QMessageBox::Icon icon = QMessageBox::Question;
    Buttons buttons = Buttons::YesNo;
    bool defaultAccepted = false; // the answer without a display
};

// accepted: Yes or Ok; checked: the check box's state when the box closed.
using ModelDialogAnswer = std::function<void(bool accepted, bool checked)>;
// Shows a dialog and calls the answer once (tests answer in their place).
using ModelDialogPresenter = std::function<void(const ModelDialog &, ModelDialogAnswer)>;

namespace ModelDialogs {

// Shows the dialog through presenter, or the default way described above when it is empty.
void show(const ModelDialog &dialog, ModelDialogAnswer answer,
    const ModelDialogPresenter &presenter = {});
// Whether a box can be seen: the platform is neither "offscreen" nor "minimal".
bool hasDisplay();
// From now on a box asked for while no host window is set waits for setHost.
void holdUntilHost();
// The window the boxes belong to. The first box waiting opens as soon as it is visible (at once
// when it already is). A null host ends the hold: the waiting dialogs are answered by their
// default, as nobody will see them.
void setHost(QWindow *host);

} // namespace ModelDialogs
