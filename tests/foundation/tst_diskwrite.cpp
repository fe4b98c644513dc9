// Room reserved on a real disk that is nearly full. A reservation that failed for want of room
// used to keep the blocks ext4 had taken before it gave up (tmpfs gives them back itself): a
// recording's journal then took the disk's last space, and the recording's own files found none.
// A file system without fallocate gets zeros written, and cut back when they do not fit.

#include "foundation/diskwrite.h"
#include "tests/support/smalldisk.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

qint64 allocated(int fd)
{
    struct stat info = {};
    return ::fstat(fd, &info) == 0 ? qint64(info.st_blocks) * 512 : -1;
}

QByteArray bytesOf(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return {};
    QByteArray bytes(qsizetype(info.st_size), '\0');
    return ::pread(fd, bytes.data(), size_t(bytes.size()), 0) == bytes.size() ? bytes
                                                                              : QByteArray();
}

} // namespace

class TestDiskWrite : public QObject
{
    Q_OBJECT
private slots:
    void failedReservationGivesBackWhatItTook_data();
    void failedReservationGivesBackWhatItTook();
    void firstWriteHoldsItsRoom_data();
    void firstWriteHoldsItsRoom();
    void writeInPlaceOnAFileOfAnotherAccount_data();
    void writeInPlaceOnAFileOfAnotherAccount();
};

void TestDiskWrite::failedReservationGivesBackWhatItTook_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::newRow("ext4") << SmallDisk::Kind::Ext4;
    QTest::newRow("tmpfs") << SmallDisk::Kind::Tmpfs;
    // Zeros written in place of the room, then cut back.
    QTest::newRow("ext4 without fallocate") << SmallDisk::Kind::Ext4WithoutFallocate;
    // Written in place, as a copy-on-write file's room takes no writes on a full disk.
    QTest::newRow("btrfs") << SmallDisk::Kind::Btrfs;
}

void TestDiskWrite::failedReservationGivesBackWhatItTook()
{
    QFETCH(SmallDisk::Kind, kind);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString path = disk.filePath(QStringLiteral("journal"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    QVERIFY(DiskWrite::writeInPlace(fd));
    const QByteArray head("head\n");
    QVERIFY(DiskWrite::writeAt(fd, path, 0, head.constData(), head.size()));
    QVERIFY(DiskWrite::reserve(fd, path, 0, 40 * 1024));
    QVERIFY(disk.leaveFree(100 * 1024));

    // Ten times more than the disk has: refused, and the disk and the file are as before.
    const qint64 freeBefore = SmallDisk::freeBytes(disk.path());
    const qint64 allocatedBefore = allocated(fd);
    const QByteArray bytesBefore = bytesOf(fd);
    QVERIFY(!DiskWrite::reserve(fd, path, 40 * 1024, 1024 * 1024));
    QCOMPARE(errno, ENOSPC);
    const qint64 freeAfter = SmallDisk::freeBytes(disk.path());
    // ext4 may keep a block of its own for the file's extents.
    QVERIFY2(freeAfter >= freeBefore - 2048,
        qPrintable(
            QStringLiteral("%1 bytes free before, %2 after").arg(freeBefore).arg(freeAfter)));
    QCOMPARE(allocated(fd), allocatedBefore);
    QCOMPARE(bytesOf(fd), bytesBefore);

    // What was reserved before still takes its bytes once nothing else fits on the disk.
    QVERIFY(disk.leaveFree(0));
    const QByteArray lines(40 * 1024 - head.size(), 'x');
    QVERIFY2(DiskWrite::writeAt(fd, path, head.size(), lines.constData(), lines.size()),
        qPrintable(qt_error_string(errno)));
}

void TestDiskWrite::firstWriteHoldsItsRoom_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<bool>("zeros"); // the room is written as zeros (no fallocate)
    QTest::newRow("ext4") << SmallDisk::Kind::Ext4 << false;
    QTest::newRow("ext4 without fallocate") << SmallDisk::Kind::Ext4WithoutFallocate << true;
}

// Without fallocate the room of a file's first write was only checked to be free: the files
// made after it took that room, and the first write (an EDF file's header and first record)
// found the disk full. Now the room is taken for real, and a reservation that does not fit
// gives every block back.
void TestDiskWrite::firstWriteHoldsItsRoom()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(bool, zeros);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString path = disk.filePath(QStringLiteral("first.edf"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    QVERIFY(disk.leaveFree(100 * 1024));

    // More than the disk has: refused, the file empty and the disk as before.
    const qint64 freeBefore = SmallDisk::freeBytes(disk.path());
    QVERIFY(!DiskWrite::reserveFirstWrite(fd, path, 1024 * 1024));
    QCOMPARE(errno, ENOSPC);
    QCOMPARE(bytesOf(fd), QByteArray());
    QCOMPARE(allocated(fd), 0);
    const qint64 freeAfterRefusal = SmallDisk::freeBytes(disk.path());
    QVERIFY2(freeAfterRefusal >= freeBefore,
        qPrintable(QStringLiteral("%1 bytes free before, %2 after")
                       .arg(freeBefore)
                       .arg(freeAfterRefusal)));

    // Room the disk has is taken from it at once: nothing made later can take it.
    const qint64 length = 40 * 1024;
    QVERIFY2(DiskWrite::reserveFirstWrite(fd, path, length), qPrintable(qt_error_string(errno)));
    QVERIFY(allocated(fd) >= length);
    const qint64 freeAfter = SmallDisk::freeBytes(disk.path());
    QVERIFY2(freeAfter <= freeBefore - length,
        qPrintable(
            QStringLiteral("%1 bytes free before, %2 after").arg(freeBefore).arg(freeAfter)));
    // The file stays empty where the room can be held past its end; elsewhere it holds zeros
    // of the first write's length, which that write overwrites in place.
    QCOMPARE(bytesOf(fd), zeros ? QByteArray(length, '\0') : QByteArray());

    QVERIFY(disk.leaveFree(0));
    const QByteArray first(length, 'x');
    QVERIFY2(DiskWrite::writeAt(fd, path, 0, first.constData(), first.size()),
        qPrintable(qt_error_string(errno)));
    QCOMPARE(bytesOf(fd), first);
}

void TestDiskWrite::writeInPlaceOnAFileOfAnotherAccount_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::newRow("ext4") << SmallDisk::Kind::Ext4;
    // The attribute exists here: only the file's owner may set it.
    QTest::newRow("btrfs") << SmallDisk::Kind::Btrfs;
}

// Only a file's owner may set the no-copy-on-write attribute (EPERM for anyone else): a start
// over an earlier recording's file of another account was refused after that file was emptied.
// The attribute helps where it can be had; it is no condition of writing the file.
void TestDiskWrite::writeInPlaceOnAFileOfAnotherAccount()
{
    QFETCH(SmallDisk::Kind, kind);
    if (::geteuid() != 0)
        QSKIP("changing to another account needs root");
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    // Made by root, writable by everyone, and asked about by an account of no rights.
    const QString path = disk.filePath(QStringLiteral("theirs.edf"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    QVERIFY(fd >= 0);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::fchmod(fd, 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        ::_exit(DiskWrite::writeInPlace(fd) ? 0 : std::clamp(errno, 1, 254));
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
    if (WEXITSTATUS(status) == 255)
        QSKIP("the account cannot be changed here");
    QVERIFY2(WEXITSTATUS(status) == 0,
        qPrintable(QStringLiteral("writeInPlace as another account: %1")
                       .arg(qt_error_string(WEXITSTATUS(status)))));
}

QTEST_GUILESS_MAIN(TestDiskWrite)
#include "tst_diskwrite.moc"
