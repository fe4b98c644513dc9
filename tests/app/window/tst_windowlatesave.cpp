// A file downloaded through the program's window whose save is answered late, after the page let
// go of it, is saved whole, and then leaves the program's memory. Runs the whole program
// (runOrvex) on a virtual display and tests it from inside its event loop.

#include "app/window/freedfiles.h"
#include "tests/app/window/windowsaves.h"
#include "tests/peakmemory.h"

#include <QTest>

using namespace WindowSaves;

class tst_WindowLateSave : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lateSaveIsWholeAndLeavesTheProcess();
};

void tst_WindowLateSave::initTestCase()
{
    waitForTheInterface();
}

void tst_WindowLateSave::lateSaveIsWholeAndLeavesTheProcess()
{
    BigFileSaves saves;
    saves.start();
    if (QTest::currentTestFailed())
        return;
    const qint64 before = PeakMemory::residentBytes();
    // A save answered after the page let go of the file (its worker ended, and the memory that
    // freed was given back) is still whole: the browser took the file at the click, and held it
    // until the save ended. Then at least half of it leaves the process.
    saves.download(SaveMarginMs + FreedFiles::LastMs + 5000);
    if (measured && !QTest::currentTestFailed())
        BigFileSaves::memoryBack(before, fileBytes / 2, "a save answered late");
}

int main(int argc, char **argv)
{
    return runSavesTest<tst_WindowLateSave>(argc, argv);
}

#include "tst_windowlatesave.moc"
