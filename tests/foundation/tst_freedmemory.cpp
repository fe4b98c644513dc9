// Big blocks the program frees go back to the system: once glibc had seen one freed, it kept
// later ones in its heap, and a download of hundreds of MiB stayed in the window's process.
#include "foundation/freedmemory.h"

#include <QTest>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

class TestFreedMemory : public QObject
{
    Q_OBJECT
private slots:
    void bigBlocksHaveMappingsOfTheirOwn();
};

void TestFreedMemory::bigBlocksHaveMappingsOfTheirOwn()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    QSKIP("the sanitizer's allocator (or a C library other than glibc) decides alone");
#else
    QVERIFY(FreedMemory::returnBigBlocksAtOnce());
    // A big block freed: left to itself, glibc would now serve blocks up to its size from the
    // heap, and keep them there once freed.
    void *first = std::malloc(8 * 1024 * 1024);
    QVERIFY(first);
    std::memset(first, 1, 1024);
    std::free(first);
    const size_t mappedBefore = mallinfo2().hblkhd;
    constexpr size_t blockBytes = 256 * 1024;
    void *block = std::malloc(blockBytes);
    QVERIFY(block);
    std::memset(block, 1, blockBytes);
    // Mapped on its own, so its memory leaves the process as it is freed.
    QVERIFY(mallinfo2().hblkhd >= mappedBefore + blockBytes);
    std::free(block);
    QCOMPARE(mallinfo2().hblkhd, mappedBefore);
#endif
}

QTEST_APPLESS_MAIN(TestFreedMemory)
#include "tst_freedmemory.moc"
