#pragma once

// Saves of a big file through the program's window, as a user makes them: the file's button on
// the recordings page clicked, the save dialog answered with a new file, which the window opens
// once it is saved. The saves tests (tst_windowsaves, tst_windowlatesave) each run the whole
// program (runSavesTest) on a virtual display and test it from inside its event loop.

#include "app/appglobals.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/onlineservice.h"
#include "tests/app/temporaryhome.h"
#include "tests/app/window/inprogram.h"
#include "tests/support/fakeonlineservice.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace WindowSaves {

// The margin for which the page keeps a file handed to the save (?savemargin=).
constexpr int SaveMarginMs = 2000;
// The window's page is a browser inside this process: a file it downloaded stayed in the
// program's memory until the page's garbage was collected, which could take minutes, and what
// the browser freed stayed in the C library's heaps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator keeps what is freed for a while: only the files are checked, and
// those need not be as big as the memory's measure does.
constexpr bool measured = false;
#else
constexpr bool measured = true;
#endif
constexpr qint64 fileBytes = qint64(measured ? 150 : 16) << 20;

// Answers the window's save dialog as a user would, `delayMs` after it shows: a new file in
// `folder` each time.
class SaveDialogAnswer : public QObject
{
public:
    QString folder;
    int delayMs = 0;
    QStringList chosen;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
};

// Waits until the window shows its local interface (each saves test's initTestCase).
void waitForTheInterface();

// A file of fileBytes random bytes in the data folder (big.edf), offered by the recordings page,
// which keeps a file handed to the save for SaveMarginMs. Removes the file and the test's hooks
// when it goes.
class BigFileSaves
{
public:
    BigFileSaves();
    ~BigFileSaves();
    // Writes the file and shows the page with its button (fails the running test otherwise).
    void start();
    // Downloads the file from its button, the save dialog answered `delayMs` after it shows: the
    // file the window saved is whole; it is removed again.
    void download(int delayMs);
    // The window's memory back within `slack` bytes of `before` within 15 s of a save.
    static void memoryBack(qint64 before, qint64 slack, const char *what);

private:
    QString m_source;
    QByteArray m_expected;
    QTemporaryDir m_saves;
    SaveDialogAnswer m_answer;
    // The window opens each file it saved: the test takes that as the save's end.
    QStringList m_opened;
};

// Runs a saves test inside the whole program, in a home of its own.
template <typename Test> int runSavesTest(int argc, char **argv)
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
    const int status = runTestInProgram<Test>(argc, argv, hooks);
    fake.reset();
    return status;
}

} // namespace WindowSaves
