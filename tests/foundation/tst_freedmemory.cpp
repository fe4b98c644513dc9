// Freed memory goes back to the system when asked: glibc kept the freed blocks of a file the
// window's page let go of in its heap, below a block still in use, and the process stayed that big.
#include "foundation/freedmemory.h"
#include "tests/peakmemory.h"

#include <QFile>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
#define ORVEX_OWN_ALLOCATOR 1 // the sanitizer's, or another C library's
#endif

class TestFreedMemory : public QObject
{
    Q_OBJECT
private slots:
    void freedBlocksBelowALiveOneGoBack();
};

void TestFreedMemory::freedBlocksBelowALiveOneGoBack()
{
#if defined(ORVEX_OWN_ALLOCATOR)
    QSKIP("the sanitizer's allocator (or a C library other than glibc) keeps memory its own way");
#else
    // 64 MiB in blocks below the size that gets a mapping of its own, so they come from the
    // heap one after the other; the last one stays: the freed ones cannot leave from the top.
    constexpr size_t blockBytes = 64 * 1024;
    constexpr size_t blocks = 1024;
    std::vector<void *> held;
    for (size_t i = 0; i < blocks; ++i) {
        held.push_back(std::malloc(blockBytes));
        QVERIFY(held.back());
        std::memset(held.back(), 1, blockBytes);
    }
    void *pin = held.back();
    held.pop_back();
    for (void *block : held)
        std::free(block);
    const qint64 kept = PeakMemory::residentBytes();
    QVERIFY(FreedMemory::giveBack());
    const qint64 after = PeakMemory::residentBytes();
    std::free(pin);
    qInfo("resident %.1f MiB with 64 MiB freed, %.1f MiB after giving it back", kept / 1048576.0,
        after / 1048576.0);
    QVERIFY2(after <= kept - qint64(48) * 1024 * 1024, "the freed blocks are still resident");
#endif
}

QTEST_APPLESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
