// Running programs, the single-instance check and ending programs (Linux: /proc and signals).
#include "foundation/apphelper.h"

#include "foundation/stoprequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace AppHelper {

namespace {

// Names are compared without a Windows ".exe", so callers may pass either form.
QString bareName(QString name)
{
    // Trims, then drops a trailing ".exe" in any case, so " Tool.EXE " becomes "Tool"; a name that
    // is only ".exe" becomes empty.
    name = name.trimmed();
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

bool sameName(const QString &a, const QString &b)
{
    // Both sides are stripped before a case-blind compare, so "tool.exe", "TOOL" and "Tool" all
    // match one another.
    return bareName(a).compare(bareName(b), Qt::CaseInsensitive) == 0;
}

// The executable's file name: the target of "exe" (readable for our own user's processes),
// else argv[0] of "cmdline". Kernel threads and zombies have an empty command line: skipped.
QString processName(const QString &folder)
{
    // Only the first argument is needed, so at most 4096 bytes of the command line are read.
    QFile cmdline(folder + QLatin1String("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    const QByteArray arguments = cmdline.read(4096);
    if (arguments.isEmpty())
        return {};
    // symLinkTarget gives an empty string when the link cannot be read, as for another user's
    // process, which leads to the argv[0] fallback below.
    QString exe = QFile::symLinkTarget(folder + QLatin1String("/exe"));
    // When the running executable was removed or replaced, the kernel appends " (deleted)" to the
    // link target; chopping its 10 characters keeps the file name comparable.
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    const QByteArray first = arguments.left(arguments.indexOf('\0'));
    return QFileInfo(QString::fromLocal8Bit(first)).fileName();
}

} // namespace

QList<RunningProcess> listProcesses(const QString &procRoot)
{
    QList<RunningProcess> result;
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        // Only numeric entries are processes; entries such as "self" or "sys" fail the conversion
        // and are skipped, as is a pid of 0 or below.
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || pid <= 0)
            continue;
        const QString name = processName(procRoot + QLatin1Char('/') + entry);
        if (!name.isEmpty())
            result.append({pid, name});
    }
    // The directory listing is ordered as text ("10" before "9"), so the list is sorted by number;
    // entries 10 and 9 come out as 9, 10.
    std::sort(result.begin(), result.end(),
        [](const RunningProcess &a, const RunningProcess &b) { return a.pid < b.pid; });
    return result;
}

QList<QString> getRunningApps()
{
    QList<QString> names;
    for (const RunningProcess &process : listProcesses())
        names.append(process.name);
    return names;
}

bool applicationIsRunning(QString name)
{
    return isAppRunnning(name);
}

int appsRunnning(QString name)
{
    const QList<QString> running = getRunningApps();
    // Every matching process counts, this one included: two copies of a program give 2.
    return int(std::count_if(running.begin(), running.end(),
        [&](const QString &entry) { return sameName(entry, name); }));
}

bool isAppRunnning(QString name)
{
    return appsRunnning(name) > 0;
}

bool checkNumberOfApps(QString name)
{
    // The count includes this process, so below 2 means only this copy runs and no box is shown.
    if (appsRunnning(name) < 2)
        return false;
    const QByteArray text = (bareName(name) + QStringLiteral(" уже запущено.")).toUtf8();
    warningMessage(
        QCoreApplication::translate("Generic", text.constData()), QString(), QMessageBox::Warning);
    return true;
}

QList<QString> findRunningApps(
    const QList<QString> &names, const QList<RunningProcess> &processes, qint64 ownPid)
{
    QList<QString> candidates;
    for (const QString &name : names) {
        const QString base = bareName(name);
        // Duplicates after stripping are skipped: "app" and "app.exe" give one pair of candidates,
        // "app" and "appd".
        if (base.isEmpty() || candidates.contains(base))
            continue;
        candidates << base << base + QLatin1Char('d');
    }
    QList<QString> found;
    for (const RunningProcess &process : processes) {
        // Only this process is skipped by id; another copy of the same program is still reported.
        if (process.pid == ownPid)
            continue;
        const bool listed = std::any_of(candidates.begin(), candidates.end(),
            [&](const QString &candidate) { return sameName(process.name, candidate); });
        if (listed)
            found.append(process.name);
    }
    return found;
}

QList<QString> findRunningApps(const QList<QString> &names)
{
    return findRunningApps(names, listProcesses(), QCoreApplication::applicationPid());
}

QString runningAppsMessage(const QList<QString> &found)
{
    // The wording follows the count: one name takes the singular, two or more the plural, e.g.
    // "Cannot start because these apps are already running:\na\nb".
    const QString what = found.size() == 1
        ? QCoreApplication::translate("Generic", "this app is already running")
        : QCoreApplication::translate("Generic", "these apps are already running");
    return QCoreApplication::translate("Generic", "Cannot start because") + QLatin1Char(' ') + what
        + QLatin1String(":\n") + found.join(QLatin1Char('\n'));
}

bool checkAndCloseIfAppsRunning(
    const QList<QString> &names, int retries, const InstanceCheckHooks &hooks)
{
    const qint64 ownPid = QCoreApplication::applicationPid();
    auto scan = [&] {
        return findRunningApps(
            names, hooks.listProcesses ? hooks.listProcesses() : listProcesses(), ownPid);
    };
    // Nothing found on the first scan means an immediate start with no waiting.
    QList<QString> found = scan();
    if (found.isEmpty())
        return false;
    // With the default 20 retries and a program that keeps running, the start-up waits about 20
    // seconds before the message appears.
    for (int i = 0; i < retries && !StopRequest::isRequested(); ++i) {
        // A real pause: the other program gets about a second to end before each new scan,
        // while this thread's events keep running (a stop of the program ends it).
        if (hooks.wait) {
            hooks.wait(1000);
        } else {
            QEventLoop loop;
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            StopRequest::exec(loop);
        }
        found = scan();
    }
    // Stopped while waiting: the program does not start, and nobody is left to read a warning.
    if (StopRequest::isRequested())
        return true;
    // Only the last scan decides: a program that ended during the waits lets the start go on.
    if (found.isEmpty())
        return false;
    const QString text = runningAppsMessage(found);
    if (hooks.warn)
        hooks.warn(text);
    else
        warningMessage(text, QString(), QMessageBox::Warning);
    return true;
}

void closeApp(QString name)
{
    const qint64 ownPid = QCoreApplication::applicationPid();
    for (const RunningProcess &process : listProcesses()) {
        // SIGKILL cannot be caught or ignored; the result of kill is not checked.
        if (process.pid != ownPid && sameName(process.name, name))
            ::kill(pid_t(process.pid), SIGKILL);
    }
}

} // namespace AppHelper
