#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QUrl;
class QWidget;

// Application and operating-system helpers of the start-up, the dialogs, the recording log and
// the version check. GUI thread only (message boxes and local event loops need it). Stateless
// apart from the cached platform name.
//
// Linux: programs are listed from /proc by their executable's file name (no ".exe"; a trailing
// ".exe" in a name asked for is ignored, so the same names work everywhere). Commands are always
// started with an argument list, never through a shell.
namespace AppHelper {

// One running process: its id and the file name of its executable.
struct RunningProcess
{
    qint64 pid = 0;
    QString name;
};

// "windows", "android", "macos", "ios", "tvos", "watchos", "linux" or "unix"; computed once.
QString OS();
// The rule behind OS(): productType as QSysInfo gives it ("debian", "ubuntu", "osx" ...), the
// kernel type ("linux", "darwin" ...) deciding when the product is not recognised.
QString platformName(const QString &productType, const QString &kernelType);

// QCoreApplication::applicationVersion() ("1.3.2" when empty) cut to three parts, to two
// when full is false.
QString appVersion(bool full);
// Attaching a console is a Windows matter: on Linux the standard streams are already the
// terminal the program was started from, so this does nothing.
void WindowsConsole();

// Every process of the system (procRoot is the proc file system; tests hand in a fake tree).
// A process that vanished while listed, or whose name cannot be read, is left out.
QList<RunningProcess> listProcesses(const QString &procRoot = QStringLiteral("/proc"));
// Names of all running programs, one entry per process, in process-id order.
QList<QString> getRunningApps();
// Whether a process of that name runs (case ignored).
bool applicationIsRunning(QString name);
int appsRunnning(QString name);
bool isAppRunnning(QString name);
// True (after a warning box) when the program of that name runs twice or more.
bool checkNumberOfApps(QString name);

// The running programs among the given base names and their debug builds (base + "d"), the
// own process (by its id) left out; other copies of this program are reported.
QList<QString> findRunningApps(const QList<QString> &names);
// The same over a given process list, for an own process id and program name.
QList<QString> findRunningApps(
    const QList<QString> &names, const QList<RunningProcess> &processes, qint64 ownPid);

// Seams of the single-instance check; an empty function takes the real one.
struct InstanceCheckHooks
{
    std::function<QList<RunningProcess>()> listProcesses; // default: listProcesses()
    std::function<void(int ms)> wait; // default: a local event loop running for ms
    std::function<void(const QString &text)> warn; // default: warningMessage
};
// Single-instance check of the start-up: scans once and, while a listed program runs, waits
// about a second before each of retries further scans (all of them unless a stop is requested,
// see StopRequest). True, after the message naming the programs still found, when the caller
// must not start; true without a message when a stop was requested while it waited.
bool checkAndCloseIfAppsRunning(
    const QList<QString> &names, int retries = 20, const InstanceCheckHooks &hooks = {});
// "Cannot start because this app is already running:\n<name>" (translated), or the plural.
QString runningAppsMessage(const QList<QString> &found);

// Modal message boxes (results: see each). Closing the box counts as its escape button; a stop
// of the program (StopRequest) closes it with no button pressed, and none opens after it.
void warningMessage(
    QString text, QString title = {}, QMessageBox::Icon icon = QMessageBox::Warning);
// True for the first button ("Yes").
bool confirmDialog(QString title, QString text, QMessageBox::Icon icon = QMessageBox::Question,
    QList<QString> buttonTexts = {});
// 1 for "Ok", 0 for "No", -1 for "Cancel" or a closed box.
int confirmDialogWithCancel(QString title, QString text,
    QMessageBox::Icon icon = QMessageBox::Question, QList<QString> buttonTexts = {});
// Two buttons and an optional check box whose state is written through checked at every change.
bool confirmDialogWithCheckBox(QString title, QString text, QString checkBoxText = {},
    bool *checked = nullptr, QString styleSheet = {},
    QMessageBox::Icon icon = QMessageBox::Question, QWidget *parent = nullptr);
bool infoDialogWithCheckBox(QString title, QString text, QString checkBoxText = {},
    bool *checked = nullptr, QString styleSheet = {},
    QMessageBox::Icon icon = QMessageBox::Information, QWidget *parent = nullptr);

// "Images (*.png *.jpg);" for the name Images and the extensions png, *.jpg.
QString getFileFilterString(QString name, QList<QString> extensions);

// Seams of the shell helpers; an empty function takes the real one.
struct ShellHooks
{
    // QProcess::startDetached(program, arguments, working folder)
    std::function<bool(const QString &, const QStringList &, const QString &)> startDetached;
    // QDesktopServices::openUrl
    std::function<bool(const QUrl &)> openUrl;
    // The desktop file manager's ShowItems (files selected) or ShowFolders over the session
    // bus; false when no file manager answers.
    std::function<bool(const QList<QUrl> &, bool folders)> showInFileManager;
};
// Installs the hooks (tests); ShellHooks{} restores the real functions.
void setShellHooks(const ShellHooks &hooks);

// Opens the file or folder with the desktop's default handler.
void openExplorer(QString path);
// Shows the file selected in its folder (a folder: the folder itself) in the desktop's file
// manager; without one answering, opens the folder that holds it.
void showInFolder(const QString &path);
void startApp(const QString &program, const QList<QString> &arguments, const QString &folder);
// Ends, by force (SIGKILL), every process of that name except this one. Processes of other
// users are left alone (the system refuses); nothing is reported.
void closeApp(QString name);
void quit();
// Quits and starts the program's own executable again with the given arguments.
void restart(QList<QString> arguments);
// Restarts with the arguments of this run.
void restart();
// Deletes every non-null object and empties the list.
void clearList(QList<QObject *> &objects);

} // namespace AppHelper
