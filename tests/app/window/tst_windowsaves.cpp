// Files downloaded through the program's window leave its memory: two big files saved in a row,
// which the page would add up if it kept them, are gone from the process within seconds of the
// save's margin. Runs the whole program (runOrvex) on a virtual display and tests it from inside
// its event loop; a save answered late has a test of its own (tst_windowlatesave).

#include "tests/app/window/windowsaves.h"
#include "tests/peakmemory.h"

#include <QTest>

using namespace WindowSaves;

class tst_WindowSaves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void savedFilesLeaveTheProcess();
};

void tst_WindowSaves::initTestCase()
{
    if (!measured)
        QSKIP("the sanitizer's allocator keeps what is freed: the memory is measured in the "
              "release build, and the files' wholeness by tst_windowlatesave");
    waitForTheInterface();
}

void tst_WindowSaves::savedFilesLeaveTheProcess()
{
    BigFileSaves saves;
    saves.start();
    if (QTest::currentTestFailed())
        return;
    const qint64 before = PeakMemory::residentBytes();
    // Two in a row: files the page kept would add up far beyond the slack.
    for (int i = 0; i < 2; ++i) {
        saves.download(0);
        if (QTest::currentTestFailed())
            return;
    }
    // The page lets go of each file once the save's margin has passed.
    BigFileSaves::memoryBack(before, qint64(150) * 1000 * 1000, "two 150 MiB downloads");
}

int main(int argc, char **argv)
{
    return runSavesTest<tst_WindowSaves>(argc, argv);
}

#include "tst_windowsaves.moc"
