/*
 * Tests the application helpers in three layers. Pure functions are fed data rows: platform names,
 * versions, file filters, process-name matching and messages. Process discovery runs against a
 * fake proc tree and against the live system. Actions send their side effects through injectable
 * hooks: instance checks get listing, waiting and warning hooks per call, while shell actions use
 * global hooks that cleanup() clears after each test function. Modal dialogs are answered by
 * answerNextBox(), armed before the blocking call, and the live-process tests copy /bin/sleep
 * under unique names on a Linux host.
 */
#include "foundation/apphelper.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

using AppHelper::RunningProcess;
using Processes = QList<RunningProcess>;
using Strings = QList<QString>;
// Registers the process list type so it can be used as a QTest data column.
Q_DECLARE_METATYPE(Processes)

class TestAppHelper : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void platformName_data();
    void platformName();
    void osIsCachedAndLinuxHere();
    void appVersion_data();
    void appVersion();
    void fileFilter_data();
    void fileFilter();
    void listProcessesReadsProcTree();
    void listProcessesFindsThisProcess();
    void findRunningApps_data();
    void findRunningApps();
    void runningAppsMessage_data();
    void runningAppsMessage();
    void instanceCheck_data();
    void instanceCheck();
    void closeAppEndsProcessByName();
    void secondCopyIsCounted();
    void showInFolder_data();
    void showInFolder();
    void showInFolderFallsBackToFolder();
    void restartStartsOwnProgram();
    void dialogs_data();
    void dialogs();
    void checkBoxWritesBack();
    void clearListDeletesAll();
};

namespace {

// Presses the button with the given text of the next modal box (an empty text closes the box)
// and remembers the box's check box, if any.
void answerNextBox(const QString &buttonText, bool tickCheckBox = false)
{
    // The timer has no parent; it polls every 5 ms and deletes itself once it has handled a box.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, tickCheckBox] {
        // The dialog helpers block in the box's own event loop, which still fires this timer, so
        // polling the active modal widget finds the box once it is shown.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        // The check box is ticked before any button is pressed, so the helper reads it as checked.
        if (tickCheckBox && box->checkBox())
            box->checkBox()->setChecked(true);
        if (buttonText.isEmpty()) {
            // Closing without a button is what the data rows call dismissing the box.
            box->close();
            return;
        }
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == buttonText)
                button->click();
        }
    });
    timer->start(5);
}

} // namespace

void TestAppHelper::cleanup()
{
    // Installs an empty hook set after every test function, so lambdas that capture a finished
    // test's locals are not left installed.
    AppHelper::setShellHooks({});
}

void TestAppHelper::platformName_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("expected");
    QTest::newRow("windows") << "windows"
                             << "winnt"
                             << "windows";
    // Both osx and macos product names are reported as macos.
    QTest::newRow("osx") << "osx"
                         << "darwin"
                         << "macos";
    QTest::newRow("macos") << "macos"
                           << "darwin"
                           << "macos";
    // The product is checked before the kernel: an android product on a linux kernel stays
    // android, while unlisted products on a linux kernel give linux.
    QTest::newRow("android before linux kernel") << "android"
                                                 << "linux"
                                                 << "android";
    QTest::newRow("ubuntu") << "ubuntu"
                            << "linux"
                            << "linux";
    QTest::newRow("debian") << "debian"
                            << "linux"
                            << "linux";
    QTest::newRow("other distribution by kernel") << "opensuse-leap"
                                                  << "linux"
                                                  << "linux";
    // When neither product nor kernel is known, the result is the generic unix.
    QTest::newRow("unknown product and kernel") << "freebsd"
                                                << "freebsd"
                                                << "unix";
}

void TestAppHelper::platformName()
{
    QFETCH(QString, product);
    QFETCH(QString, kernel);
    QFETCH(QString, expected);
    QCOMPARE(AppHelper::platformName(product, kernel), expected);
}

void TestAppHelper::osIsCachedAndLinuxHere()
{
    // Assumes the tests run on Linux; the second comparison checks that two reads of OS() agree.
    QCOMPARE(AppHelper::OS(), QStringLiteral("linux"));
    QCOMPARE(AppHelper::OS(), AppHelper::OS());
}

void TestAppHelper::appVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty gives built-in") << "" << true << "1.3.2";
    // The full form keeps three parts and drops a fourth; the short form keeps two; a two-part
    // version is the same in both forms.
    QTest::newRow("four parts lose the last") << "1.4.0.77" << true << "1.4.0";
    QTest::newRow("short form keeps two") << "1.4.0" << false << "1.4";
    QTest::newRow("four parts short form") << "1.4.0.77" << false << "1.4";
    QTest::newRow("two parts full") << "2.1" << true << "2.1";
    QTest::newRow("two parts short") << "2.1" << false << "2.1";
}

void TestAppHelper::appVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, full);
    QFETCH(QString, expected);
    // The application version is global, so it is restored before QCOMPARE, which returns on
    // failure and would otherwise leave the test value behind.
    const QString before = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(version);
    const QString result = AppHelper::appVersion(full);
    QCoreApplication::setApplicationVersion(before);
    QCOMPARE(result, expected);
}

void TestAppHelper::fileFilter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Strings>("extensions");
    QTest::addColumn<QString>("expected");
    // Extensions may be bare, dotted or start with *.; each becomes *.ext, and they are joined by
    // spaces inside parentheses followed by ';'.
    QTest::newRow("three spellings")
        << "Images" << Strings {"png", "*.jpg", ".bmp"} << "Images (*.png *.jpg *.bmp);";
    // With no name there is no leading space before the parentheses.
    QTest::newRow("no name") << "" << Strings {"txt"} << "(*.txt);";
    // With no extensions only the name and a space remain, with no parentheses and no ';'.
    QTest::newRow("no extensions") << "Text" << Strings {} << "Text ";
    // '*.' has nothing left after normalising and is dropped.
    QTest::newRow("empty extension dropped") << "A" << Strings {"*.", "edf"} << "A (*.edf);";
}

void TestAppHelper::fileFilter()
{
    QFETCH(QString, name);
    QFETCH(Strings, extensions);
    QFETCH(QString, expected);
    QCOMPARE(AppHelper::getFileFilterString(name, extensions), expected);
}

void TestAppHelper::listProcessesReadsProcTree()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir dir(root.path());
    // Each process directory gets a cmdline file and, when exe is given, an exe symlink whose
    // target need not exist.
    auto makeProcess = [&](const QString &pid, const QByteArray &cmdline, const QString &exe) {
        QVERIFY(dir.mkpath(pid));
        QFile file(root.filePath(pid + "/cmdline"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(cmdline);
        file.close();
        if (!exe.isEmpty())
            QVERIFY(QFile::link(exe, root.filePath(pid + "/exe")));
    };
    // cmdline entries are NUL-separated, so the byte counts are given explicitly; 19 covers both
    // entries and their terminators.
    makeProcess("200", QByteArray("/usr/bin/orvex\0--x\0", 19), "/opt/orvex/orvex");
    makeProcess("31", QByteArray("/usr/lib/other\0", 15), "");
    makeProcess("7", QByteArray(), ""); // kernel thread: no command line
    // The exe link ends in ' (deleted)', and the command line names something else.
    makeProcess("45", QByteArray("x\0", 2), "/tmp/old build/orvexd (deleted)");
    // A non-numeric directory, like self in a real proc tree, must be skipped.
    QVERIFY(dir.mkpath("self"));

    const Processes processes = AppHelper::listProcesses(root.path());
    // Pid 7, with an empty command line, and self are left out, so three entries remain.
    QCOMPARE(processes.size(), 3);
    // Entries come in numeric pid order (31, 45, 200), not in the string order of the directory
    // names, where 200 would come first.
    QCOMPARE(processes[0].pid, 31);
    // Without an exe link, the name is the base name of the first cmdline entry.
    QCOMPARE(processes[0].name, QStringLiteral("other"));
    QCOMPARE(processes[1].pid, 45);
    // Here the name comes from the exe link rather than cmdline's 'x', with ' (deleted)' stripped.
    QCOMPARE(processes[1].name, QStringLiteral("orvexd"));
    QCOMPARE(processes[2].pid, 200);
    QCOMPARE(processes[2].name, QStringLiteral("orvex"));
}

void TestAppHelper::listProcessesFindsThisProcess()
{
    const Processes processes = AppHelper::listProcesses();
    const qint64 own = QCoreApplication::applicationPid();
    const auto it = std::find_if(processes.begin(), processes.end(),
        [own](const RunningProcess &process) { return process.pid == own; });
    QVERIFY(it != processes.end());
    QCOMPARE(it->name, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QVERIFY(AppHelper::isAppRunnning(it->name));
    // A trailing .exe on the name being looked up is ignored.
    QVERIFY(AppHelper::applicationIsRunning(it->name + ".exe"));
}

void TestAppHelper::findRunningApps_data()
{
    QTest::addColumn<Strings>("names");
    QTest::addColumn<Processes>("processes");
    QTest::addColumn<Strings>("expected");
    // The same pid is passed to findRunningApps() below, so a process with it is never reported.
    const qint64 own = 100;
    QTest::newRow("only the own process")
        << Strings {"orvex"} << Processes {{own, "orvex"}, {5, "bash"}} << Strings {};
    // A second process with the same name but another pid counts as a running copy.
    QTest::newRow("second copy reported")
        << Strings {"orvex"} << Processes {{own, "orvex"}, {101, "orvex"}} << Strings {"orvex"};
    // A name ending in .exe also matches its base name with a trailing d; the result gives the
    // process name as found.
    QTest::newRow("debug build reported by its name")
        << Strings {"neurolab.exe"} << Processes {{7, "neurolabd"}} << Strings {"neurolabd"};
    // Matching ignores case and a .exe on the process name, and reports the process's own
    // spelling.
    QTest::newRow("case ignored, exe ignored")
        << Strings {"Orvex"} << Processes {{9, "ORVEX.exe"}} << Strings {"ORVEX.exe"};
    // Results follow the order of the process list, not the order of the names asked for.
    QTest::newRow("two programs in process order")
        << Strings {"b", "a"} << Processes {{3, "a"}, {4, "x"}, {8, "b"}} << Strings {"a", "b"};
    // Only whole names match.
    QTest::newRow("prefix is not a match")
        << Strings {"orvex"} << Processes {{3, "orvexhelper"}} << Strings {};
}

void TestAppHelper::findRunningApps()
{
    QFETCH(Strings, names);
    QFETCH(Processes, processes);
    QFETCH(Strings, expected);
    QCOMPARE(AppHelper::findRunningApps(names, processes, 100), expected);
}

void TestAppHelper::runningAppsMessage_data()
{
    QTest::addColumn<Strings>("found");
    QTest::addColumn<QString>("expected");
    // One name uses the singular wording and two use the plural; the names follow the colon, one
    // per line.
    QTest::newRow("one") << Strings {"orvex"}
                         << "Cannot start because this app is already running:\norvex";
    QTest::newRow("two") << Strings {"orvex", "neurolab"}
                         << "Cannot start because these apps are already running:\norvex\n"
                            "neurolab";
}

void TestAppHelper::runningAppsMessage()
{
    QFETCH(Strings, found);
    QFETCH(QString, expected);
    QCOMPARE(AppHelper::runningAppsMessage(found), expected);
}

void TestAppHelper::instanceCheck_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("runningForScans"); // the other program ends after this many scans
    QTest::addColumn<int>("expectedScans");
    QTest::addColumn<bool>("expectedRefusal");
    // The rows pin down the loop. An empty first scan ends the check at once, but a first scan
    // that finds the program leads to retries + 1 scans in all, and only the last one decides.
    QTest::newRow("nothing running: one scan") << 20 << 0 << 1 << false;
    QTest::newRow("no retries decides on the first scan") << 0 << 1 << 1 << true;
    // The program is gone from scan 2 on, yet all 21 scans still run and start is allowed.
    QTest::newRow("ended after first scan: all 21 scans") << 20 << 1 << 21 << false;
    QTest::newRow("still running at the last scan") << 20 << 21 << 21 << true;
    // runningForScans 20 means scans 1 to 20 see the program and scan 21 does not, so there is no
    // refusal.
    QTest::newRow("ended just before the last scan") << 20 << 20 << 21 << false;
}

void TestAppHelper::instanceCheck()
{
    QFETCH(int, retries);
    QFETCH(int, runningForScans);
    QFETCH(int, expectedScans);
    QFETCH(bool, expectedRefusal);
    int scans = 0;
    QList<int> waits;
    QString warning;
    AppHelper::InstanceCheckHooks hooks;
    // Counts the scans and reports the program for the first runningForScans of them.
    hooks.listProcesses = [&] {
        ++scans;
        return scans <= runningForScans ? Processes {{1, "neurolab"}} : Processes {};
    };
    // Waits are recorded instead of slept, so the test runs instantly; one 1000 ms wait is
    // expected between each pair of scans.
    hooks.wait = [&](int ms) { waits << ms; };
    hooks.warn = [&](const QString &text) { warning = text; };
    // True means the start is refused.
    QCOMPARE(AppHelper::checkAndCloseIfAppsRunning({"neurolab"}, retries, hooks), expectedRefusal);
    QCOMPARE(scans, expectedScans);
    QCOMPARE(waits, QList<int>(expectedScans - 1, 1000));
    // A warning is given exactly when the start is refused, and it ends with the found name.
    QCOMPARE(warning.isEmpty(), !expectedRefusal);
    if (expectedRefusal)
        QVERIFY(warning.endsWith(":\nneurolab"));
}

void TestAppHelper::closeAppEndsProcessByName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A copy of sleep under a unique name, so closing by name can only reach this process.
    const QString victim = dir.filePath("orvexclosetarget");
    QVERIFY(QFile::copy("/bin/sleep", victim));
    QProcess process;
    process.start(victim, {"60"});
    QVERIFY(process.waitForStarted());
    // The started process may take a moment to appear in the listing, hence the retrying check.
    QTRY_VERIFY(AppHelper::isAppRunnning("orvexclosetarget"));
    AppHelper::closeApp("orvexclosetarget.exe");
    QVERIFY(process.waitForFinished(10000));
    // CrashExit here means the process was ended by a signal rather than exiting by itself.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
}

void TestAppHelper::secondCopyIsCounted()
{
    QTemporaryDir dir;
    const QString program = dir.filePath("orvexcopytest");
    QVERIFY(QFile::copy("/bin/sleep", program));
    QProcess first;
    first.start(program, {"60"});
    QVERIFY(first.waitForStarted());
    // With one copy the count is 1 and checkNumberOfApps() returns false.
    QTRY_COMPARE(AppHelper::appsRunnning("orvexcopytest"), 1);
    QVERIFY(!AppHelper::checkNumberOfApps("orvexcopytest"));
    QProcess second;
    second.start(program, {"60"});
    QVERIFY(second.waitForStarted());
    QTRY_COMPARE(AppHelper::appsRunnning("orvexcopytest.exe"), 2);
    // Armed first, because checkNumberOfApps() blocks in the box it shows once a second copy runs.
    answerNextBox(""); // the warning box
    QVERIFY(AppHelper::checkNumberOfApps("orvexcopytest"));
    // Ends both copies by name, so no sleep process outlives the test.
    AppHelper::closeApp("orvexcopytest");
    QVERIFY(first.waitForFinished(10000) && second.waitForFinished(10000));
}

void TestAppHelper::showInFolder_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file is selected") << false;
    QTest::newRow("folder is shown") << true;
}

void TestAppHelper::showInFolder()
{
    QFETCH(bool, folder);
    QTemporaryDir dir;
    const QString path = folder ? dir.path() : dir.filePath("a b.edf");
    if (!folder) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QList<QUrl> shown;
    // Starts as the opposite of the expected value, so the final comparison proves the hook set
    // it.
    bool asFolders = !folder;
    AppHelper::ShellHooks hooks;
    hooks.showInFileManager = [&](const QList<QUrl> &urls, bool folders) {
        shown = urls;
        asFolders = folders;
        return true;
    };
    hooks.openUrl = [](const QUrl &) { return false; };
    AppHelper::setShellHooks(hooks);
    AppHelper::showInFolder(path);
    // A file is passed with folders false and a folder with folders true, each as a single
    // local-file URL.
    QCOMPARE(shown, QList<QUrl> {QUrl::fromLocalFile(path)});
    QCOMPARE(asFolders, folder);
}

void TestAppHelper::showInFolderFallsBackToFolder()
{
    QTemporaryDir dir;
    // The file is never created; only its path is used.
    const QString file = dir.filePath("x.edf");
    QList<QUrl> opened;
    AppHelper::ShellHooks hooks;
    // The file-manager hook fails, so showInFolder() opens the containing directory through
    // openUrl instead.
    hooks.showInFileManager = [](const QList<QUrl> &, bool) { return false; };
    hooks.openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    AppHelper::setShellHooks(hooks);
    AppHelper::showInFolder(file);
    AppHelper::openExplorer(file);
    // First the fallback's directory URL, then openExplorer()'s URL of the file itself.
    QCOMPARE(opened, (QList<QUrl> {QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(file)}));
}

void TestAppHelper::restartStartsOwnProgram()
{
    QString program;
    QStringList arguments;
    AppHelper::ShellHooks hooks;
    // Captures the launch instead of starting a process; the third argument is ignored.
    hooks.startDetached = [&](const QString &p, const QStringList &a, const QString &) {
        program = p;
        arguments = a;
        return true;
    };
    AppHelper::setShellHooks(hooks);
    // An argument containing shell characters must arrive as one unchanged argument.
    AppHelper::restart({"--a", "x; rm -rf /"});
    QCOMPARE(program, QCoreApplication::applicationFilePath());
    QCOMPARE(arguments, (QStringList {"--a", "x; rm -rf /"}));
    AppHelper::restart();
    // Without arguments, restart passes on the program's own arguments minus the program path.
    QCOMPARE(arguments, QCoreApplication::arguments().mid(1));
}

void TestAppHelper::dialogs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("press"); // "" closes the box
    QTest::addColumn<int>("expected");
    // confirmDialog() is true only for Yes; No or closing the box gives false.
    QTest::newRow("confirm yes") << "confirm"
                                 << "Yes" << 1;
    QTest::newRow("confirm no") << "confirm"
                                << "No" << 0;
    QTest::newRow("confirm closed") << "confirm"
                                    << "" << 0;
    // confirmDialogWithCancel() returns 1 for Ok, 0 for No and -1 for Cancel; closing the box
    // counts as Cancel.
    QTest::newRow("cancel variant ok") << "withCancel"
                                       << "Ok" << 1;
    QTest::newRow("cancel variant no") << "withCancel"
                                       << "No" << 0;
    QTest::newRow("cancel variant cancel") << "withCancel"
                                           << "Cancel" << -1;
    QTest::newRow("cancel variant closed") << "withCancel"
                                           << "" << -1;
    // The check-box variant is true for Ok and false when the box is closed.
    QTest::newRow("check box variant ok") << "checkBox"
                                          << "Ok" << 1;
    QTest::newRow("check box variant closed") << "checkBox"
                                              << "" << 0;
    // The info dialog is true even when it is simply closed.
    QTest::newRow("info closed") << "info"
                                 << "" << 1;
}

void TestAppHelper::dialogs()
{
    QFETCH(QString, kind);
    QFETCH(QString, press);
    QFETCH(int, expected);
    // Armed before the dialog call, which blocks until the box is answered.
    answerNextBox(press);
    int result = -99;
    if (kind == "confirm")
        result = AppHelper::confirmDialog("t", "question") ? 1 : 0;
    else if (kind == "withCancel")
        result = AppHelper::confirmDialogWithCancel("t", "question");
    else if (kind == "checkBox")
        result = AppHelper::confirmDialogWithCheckBox("t", "question") ? 1 : 0;
    else
        result = AppHelper::infoDialogWithCheckBox("t", "note") ? 1 : 0;
    QCOMPARE(result, expected);
}

void TestAppHelper::checkBoxWritesBack()
{
    bool checked = false;
    answerNextBox("Ok", true);
    // The bool pointer receives the state of the ticked check box.
    QVERIFY(AppHelper::confirmDialogWithCheckBox("t", "q", "Do not ask again", &checked));
    QVERIFY(checked);
}

void TestAppHelper::clearListDeletesAll()
{
    // A null entry in the middle has to be passed over while the other objects are deleted.
    QList<QObject *> objects {new QObject, nullptr, new QObject};
    QPointer<QObject> first(objects[0]);
    AppHelper::clearList(objects);
    QVERIFY(objects.isEmpty());
    // The QPointer turns null only if the first object was deleted, not just removed from the
    // list.
    QVERIFY(first.isNull());
}

QTEST_MAIN(TestAppHelper)
#include "tst_apphelper.moc"
