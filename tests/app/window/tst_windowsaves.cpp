// Files downloaded through the program's window: saved whole through its save dialog, and then
// gone from the program's memory. Runs the whole program (runOrvex) on a virtual display and
// tests it from inside its event loop.

#include "api/orvexdataserver.h"
#include "app/appglobals.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/onlineservice.h"
#include "app/orvexmodel.h"
#include "app/window/freedfiles.h"
#include "foundation/apphelper.h"
#include "tests/app/temporaryhome.h"
#include "tests/app/window/inprogram.h"
#include "tests/app/window/windowviews.h"
#include "tests/peakmemory.h"
#include "tests/support/fakeonlineservice.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace WindowViews;

namespace {

// Answers the window's save dialog as a user would, `delayMs` after it shows: a new file in
// `folder` each time.
class SaveDialogAnswer : public QObject
{
public:
    QString folder;
    int delayMs = 0;
    QStringList chosen;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *dialog = qobject_cast<QFileDialog *>(object);
        if (event->type() == QEvent::Show && dialog
            && dialog->acceptMode() == QFileDialog::AcceptSave) {
            const QString path = folder + QStringLiteral("/saved-%1.edf").arg(chosen.size() + 1);
            chosen.append(path);
            QTimer::singleShot(delayMs, dialog, [dialog, path] {
                // The dialog leaves a name field that has the focus as it is.
                if (QWidget *focused = dialog->focusWidget())
                    focused->clearFocus();
                dialog->selectFile(path);
                static_cast<QDialog *>(dialog)->accept(); // as its Save button does
            });
        }
        return QObject::eventFilter(object, event);
    }
};

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

class tst_WindowSaves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void savedFilesLeaveTheProcess();
};

void tst_WindowSaves::initTestCase()
{
    // The local interface is loaded and shown.
    QTRY_VERIFY_WITH_TIMEOUT(window(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView")->property("title").toString() == "Orvex", 40000);
    QTRY_COMPARE_WITH_TIMEOUT(window()->property("tabIndex").toInt(), 0, 5000);
}

void tst_WindowSaves::savedFilesLeaveTheProcess()
{
    // The margin for which the page keeps a file handed to the save (?savemargin=).
    constexpr int SaveMarginMs = 2000;
    // The window's page is a browser inside this process: a file it downloaded stayed in the
    // program's memory until the page's garbage was collected, which could take minutes, and
    // what the browser freed stayed in the C library's heaps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator keeps what is freed for a while: only the files are checked,
    // and those need not be as big as the memory's measure does.
    constexpr bool measured = false;
#else
    constexpr bool measured = true;
#endif
    constexpr qint64 fileBytes = qint64(measured ? 150 : 16) << 20;
    const QString source = OrvexModel::Instance()->getDataFolder() + QStringLiteral("/big.edf");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < fileBytes; written += piece.size()) {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            QCOMPARE(file.write(piece), qint64(piece.size()));
        }
    }
    const QByteArray expected = sha256Of(source);
    QTemporaryDir saves;
    SaveDialogAnswer answer;
    answer.folder = saves.path();
    qApp->installEventFilter(&answer);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The window opens each file it saved: the test takes that as the save's end.
    QStringList opened;
    AppHelper::ShellHooks shell;
    shell.openUrl = [&](const QUrl &url) {
        opened.append(url.toLocalFile());
        return true;
    };
    AppHelper::setShellHooks(shell);
    auto cleanup = qScopeGuard([&] {
        qApp->removeEventFilter(&answer);
        AppHelper::setShellHooks({});
        QFile::remove(source);
    });
    // The test's API listens on a port of its own: the page is told the WebSocket's. The page
    // keeps a saved file for a shorter margin than its 10 s, so that the waits for it stay short.
    runIn("myWebView",
        QStringLiteral("location.href = location.origin + "
                       "'/?mode=noburger&wsport=%1&savemargin=%2#recording'")
            .arg(OrvexModel::Instance()->apiServer()->portWebSocket())
            .arg(SaveMarginMs));
    const QString button = QStringLiteral(
        "document.querySelector('#recordsList button.link[data-file=\"big.edf\"]:enabled')");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
    QCOMPARE(evaluate(QStringLiteral("Download.saveMarginMs")).toInt(), SaveMarginMs);
    // Downloads the file from its button, the save dialog answered `delayMs` after it shows.
    auto download = [&](int delayMs) {
        answer.delayMs = delayMs;
        const int count = opened.size();
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
        QElapsedTimer took;
        took.start();
        runIn("myWebView", button + QStringLiteral(".click()"));
        QTRY_VERIFY_WITH_TIMEOUT(opened.size() == count + 1, 120000 + delayMs);
        qInfo("%lld MiB saved %.1f s after the click", fileBytes >> 20, took.elapsed() / 1000.0);
        QCOMPARE(opened.last(), answer.chosen.last());
        QCOMPARE(QFileInfo(opened.last()).size(), fileBytes);
        QCOMPARE(sha256Of(opened.last()), expected);
        QVERIFY(QFile::remove(opened.last()));
    };

    // The window's memory back within `slack` bytes of `before` within 15 s of a save.
    auto memoryBack = [&](qint64 before, qint64 slack, const char *what) {
        QElapsedTimer sinceSave;
        sinceSave.start();
        while (PeakMemory::residentBytes() > before + slack && sinceSave.elapsed() < 15000)
            QTest::qWait(100);
        const qint64 after = PeakMemory::residentBytes();
        qInfo("resident %.0f MiB before %s, %.0f MiB %.1f s after the save", before / 1048576.0,
            what, after / 1048576.0, sinceSave.elapsed() / 1000.0);
        QVERIFY2(after <= before + slack,
            qPrintable(QStringLiteral("%1 MB more 15 s after %2")
                           .arg((after - before) / 1000000.0, 0, 'f', 0)
                           .arg(QLatin1String(what))));
    };
    const qint64 before = PeakMemory::residentBytes();
    if (measured) {
        // Two in a row: files the page kept would add up far beyond the slack.
        for (int i = 0; i < 2; ++i) {
            download(0);
            if (QTest::currentTestFailed())
                return;
        }
        // The page lets go of each file once the save's margin has passed.
        memoryBack(before, qint64(150) * 1000 * 1000, "two 150 MiB downloads");
        if (QTest::currentTestFailed())
            return;
    }

    // A save answered after the page let go of the file (its worker ended, and the memory that
    // freed was given back) is still whole: the browser took the file at the click, and held it
    // until the save ended. Then at least half of it leaves the process.
    download(SaveMarginMs + FreedFiles::LastMs + 5000);
    if (measured && !QTest::currentTestFailed())
        memoryBack(before, fileBytes / 2, "a save answered late");
}

int main(int argc, char **argv)
{
    TemporaryHome home;
    // The online service is a local stand-in that knows nothing: no page, no newer version.
    std::unique_ptr<FakeOnlineService> fake;
    // A processor the equipment survey does not know: no warning over the window.
    WindowsSystemInfo::Sources machine;
    machine.useMachine = false;
    WindowsSystemInfo equipment(machine);
    OrvexStartupHooks hooks;
    hooks.systemInfo = &equipment;
    hooks.afterPaths = [&] {
        fake = std::make_unique<FakeOnlineService>();
        OnlineService::setHosts({fake->baseUrl(), fake->baseUrl()});
        versionCheckUrl = OnlineService::versionCheckUrl();
        webUpdateUrl = OnlineService::webUpdateUrl();
    };
    const int status = runTestInProgram<tst_WindowSaves>(argc, argv, hooks);
    fake.reset();
    return status;
}

#include "tst_windowsaves.moc"
