// Platform name, version text, message boxes, file-dialog filters and the shell helpers.
#include "foundation/apphelper.h"

#include "foundation/stoprequest.h"
#include "foundation/texthelper.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSysInfo>
#include <QUrl>

#include <QDebug>

namespace AppHelper {

namespace {

ShellHooks &shellHooks()
{
    // Function-local static, created on first use and shared by every helper below; setShellHooks
    // replaces its contents.
    static ShellHooks hooks;
    return hooks;
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &folder)
{
    // A registered hook takes over completely; the real process start runs only when none is set.
    if (shellHooks().startDetached)
        return shellHooks().startDetached(program, arguments, folder);
    return QProcess::startDetached(program, arguments, folder);
}

bool openUrl(const QUrl &url)
{
    // Same override rule as startDetached.
    if (shellHooks().openUrl)
        return shellHooks().openUrl(url);
    return QDesktopServices::openUrl(url);
}

// The freedesktop file-manager interface; answered by the desktop's file manager when one runs.
bool showInFileManager(const QList<QUrl> &urls, bool folders)
{
    if (shellHooks().showInFileManager)
        return shellHooks().showInFileManager(urls, folders);
    // Without a session bus, false lets showInFolder fall back to opening a folder.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList uris;
    for (const QUrl &url : urls)
        uris << url.toString();
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"),
            folders ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // The arguments are the URI list and an empty startup id, as the interface's ShowItems and
    // ShowFolders methods take them.
    call << uris << QString();
    // Blocks for at most five seconds; an error reply or a timeout is not a ReplyMessage and gives
    // false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString buttonText(const QList<QString> &texts, int index, const char *fallback)
{
    // Missing entries fall back to the translated default in the "Generic" context; for example,
    // an empty list gives the translated "Yes" for index 0.
    if (index < texts.size())
        return texts[index];
    return QCoreApplication::translate("Generic", fallback);
}

// Adds one button per (role, text); the first becomes the default button.
QList<QAbstractButton *> addButtons(
    QMessageBox &box, const QList<QPair<QMessageBox::ButtonRole, QString>> &buttons)
{
    QList<QAbstractButton *> added;
    for (const auto &[role, text] : buttons)
        added << box.addButton(text, role);
    if (!added.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(added.first()));
    return added;
}

// Runs a modal box; a stop of the program closes it as its close button would (no answer).
void execBox(QMessageBox &box)
{
    // When a stop is already pending the box is never shown, so clickedButton stays null and
    // runBox returns -1.
    if (StopRequest::isRequested())
        return;
    // The box is the connection's context, so the connection ends when the local box is destroyed.
    QObject::connect(StopRequest::instance(), &StopRequest::requested, &box, &QDialog::reject);
    box.exec();
}

// Runs the box and gives the position of the pressed button; closing it gives the escape button.
int runBox(QMessageBox &box, const QList<QAbstractButton *> &buttons, bool onTop)
{
    if (onTop)
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    execBox(box);
    // indexOf gives -1 when no listed button was clicked, for example for a box skipped by a
    // pending stop.
    return int(buttons.indexOf(box.clickedButton()));
}

void attachCheckBox(QMessageBox &box, const QString &text, bool *checked, const QString &styleSheet)
{
    // An empty text means no check box at all, and checked is left untouched.
    if (text.isEmpty())
        return;
    auto *checkBox = new QCheckBox(text);
    if (!styleSheet.isEmpty())
        checkBox->setStyleSheet(styleSheet);
    if (checked)
        checkBox->setChecked(*checked);
    // The caller's bool is updated on each toggle while the modal box runs, so the pointer must
    // stay valid until the dialog returns.
    QObject::connect(checkBox, &QCheckBox::stateChanged, checkBox, [checkBox, checked] {
        if (checked)
            *checked = checkBox->isChecked();
    });
    box.setCheckBox(checkBox); // the box owns it
}

QString &platformCache()
{
    // Empty means not yet computed; platformName never returns an empty text, so OS() fills this
    // once.
    static QString name;
    return name;
}

} // namespace

QString platformName(const QString &productType, const QString &kernelType)
{
    static const QList<QPair<QStringList, QString>> table = {
        {{"windows", "winrt"}, "windows"},
        {{"android"}, "android"},
        {{"osx", "mac"}, "macos"},
        {{"ios"}, "ios"},
        {{"tvos"}, "tvos"},
        {{"watchos"}, "watchos"},
        {{"ubuntu", "linux", "manjaro", "centos", "fedora", "raspberry", "debian"}, "linux"},
    };
    const QString product = productType.toLower();
    // Table order decides overlaps: fragments are tested as substrings of the lower-cased product
    // type, so "macos" matches through "mac", and "debian" matches the Linux row.
    for (const auto &[fragments, name] : table) {
        for (const QString &fragment : fragments) {
            if (product.contains(fragment))
                return name;
        }
    }
    // Every Linux distribution reports its own id ("debian", "arch", "opensuse-leap" ...):
    // the kernel names them all.
    if (kernelType.compare(QLatin1String("linux"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("linux");
    // Example: product "freebsd" with kernel "freebsd" matches nothing and ends here.
    return QStringLiteral("unix");
}

QString OS()
{
    QString &cached = platformCache();
    if (cached.isEmpty())
        cached = platformName(QSysInfo::productType(), QSysInfo::kernelType());
    return cached;
}

QString appVersion(bool full)
{
    QString version = QCoreApplication::applicationVersion();
    // An empty application version falls back to the built-in text.
    if (version.isEmpty())
        version = QStringLiteral("1.3.2");
    if (version.count(QLatin1Char('.')) == 3)
        version.truncate(version.lastIndexOf(QLatin1Char('.')));
    if (!full && version.count(QLatin1Char('.')) == 2)
        version.truncate(version.lastIndexOf(QLatin1Char('.')));
    return version;
}

void WindowsConsole()
{ }

void warningMessage(QString text, QString title, QMessageBox::Icon icon)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, nullptr,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    execBox(box);
}

bool confirmDialog(QString title, QString text, QMessageBox::Icon icon, QList<QString> buttonTexts)
{
    QMessageBox box(icon, title, text);
    const auto buttons = addButtons(box,
        {{QMessageBox::YesRole, buttonText(buttonTexts, 0, "Yes")},
            {QMessageBox::NoRole, buttonText(buttonTexts, 1, "No")}});
    // Closing the box counts as the second button, No.
    box.setEscapeButton(buttons[1]);
    // Only the first button gives true; No, closing or a skipped box gives false.
    return runBox(box, buttons, true) == 0;
}

int confirmDialogWithCancel(
    QString title, QString text, QMessageBox::Icon icon, QList<QString> buttonTexts)
{
    QMessageBox box(icon, title, text);
    const auto buttons = addButtons(box,
        {{QMessageBox::YesRole, buttonText(buttonTexts, 0, "Ok")},
            {QMessageBox::NoRole, buttonText(buttonTexts, 1, "No")},
            {QMessageBox::RejectRole, buttonText(buttonTexts, 2, "Cancel")}});
    box.setEscapeButton(buttons[2]);
    const int pressed = runBox(box, buttons, true);
    qDebug() << "RES" << pressed << int(QMessageBox::YesRole) << int(QMessageBox::NoRole)
             << buttonTexts;
    // Maps the first button to 1 and the second to 0; Cancel, closing or a skipped box (index -1)
    // all give -1.
    return pressed == 0 ? 1 : pressed == 1 ? 0 : -1;
}

bool confirmDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool *checked,
    QString styleSheet, QMessageBox::Icon icon, QWidget *parent)
{
    // Unlike confirmDialog this box is not forced on top, and it is parented to parent.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    const auto buttons = addButtons(box,
        {{QMessageBox::YesRole, buttonText({}, 0, "Ok")},
            {QMessageBox::NoRole, buttonText({}, 0, "No")}});
    box.setEscapeButton(buttons[1]);
    attachCheckBox(box, checkBoxText, checked, styleSheet);
    const int pressed = runBox(box, buttons, false);
    qDebug() << "MB RESULT" << pressed << (pressed == int(QMessageBox::YesRole));
    return pressed == 0;
}

bool infoDialogWithCheckBox(QString title, QString text, QString checkBoxText, bool *checked,
    QString styleSheet, QMessageBox::Icon icon, QWidget *parent)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    const auto buttons = addButtons(box, {{QMessageBox::YesRole, buttonText({}, 0, "Ok")}});
    // The single button is also the escape button, so closing the box still returns true; only a
    // skipped box returns false.
    box.setEscapeButton(buttons[0]);
    attachCheckBox(box, checkBoxText, checked, styleSheet);
    return runBox(box, buttons, false) == 0;
}

QString getFileFilterString(QString name, QList<QString> extensions)
{
    QString filter;
    if (!name.isEmpty())
        filter += name + QLatin1Char(' ');
    // Without extensions the result is the name and its trailing space, with no parentheses.
    if (extensions.isEmpty())
        return filter;
    QList<QString> kept;
    for (QString extension : extensions) {
        // "*.png" and ".png" both become "png"; an extension that is only "*." or "." becomes
        // empty and is dropped.
        if (extension.startsWith(QLatin1String("*.")))
            extension.remove(0, 2);
        else if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        if (!extension.isEmpty())
            kept << extension;
    }
    return filter + QLatin1Char('(')
        + TextHelper::join(kept, QStringLiteral(" "), QStringLiteral("*.")) + QLatin1String(");");
}

void setShellHooks(const ShellHooks &hooks)
{
    shellHooks() = hooks;
}

void openExplorer(QString path)
{
    // A local folder URL is handed to the desktop's default handler.
    openUrl(QUrl::fromLocalFile(path));
}

void showInFolder(const QString &path)
{
    const QFileInfo info(path);
    const bool folder = info.isDir();
    // absoluteFilePath resolves a relative path against the current directory before it becomes a
    // file URL.
    if (showInFileManager({QUrl::fromLocalFile(info.absoluteFilePath())}, folder))
        return;
    // This is the fallback when no file manager answers: a folder is opened itself, and a file
    // through its containing folder, without selecting it.
    openUrl(QUrl::fromLocalFile(folder ? info.absoluteFilePath() : info.absolutePath()));
}

void startApp(const QString &program, const QList<QString> &arguments, const QString &folder)
{
    startDetached(program, arguments, folder);
}

void quit()
{
    QCoreApplication::quit();
}

void restart(QList<QString> arguments)
{
    // quit() only asks the event loop to end, so the new instance is started while this process
    // still runs.
    QCoreApplication::quit();
    startDetached(QCoreApplication::applicationFilePath(), arguments, QString());
}

void restart()
{
    // Drops argument 0, the program path, and passes on the rest.
    restart(QCoreApplication::arguments().mid(1));
}

void clearList(QList<QObject *> &objects)
{
    // The list owns its objects: each is deleted, then the dangling pointers are removed.
    for (QObject *object : objects)
        delete object;
    objects.clear();
}

} // namespace AppHelper
