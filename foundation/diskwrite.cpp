#include "foundation/diskwrite.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace DiskWrite {

namespace {
// Writes every part at offset of fd, adding the bytes that reached the file to *written (also
// when it fails); writeCountedAt as well through the seams. False with errno set.
bool writeCounted(int fd, qint64 offset, iovec *parts, int count, qint64 *written);
bool writeCountedAt(
    int fd, const QString &path, qint64 offset, iovec *parts, int count, qint64 *written);

std::mutex roomMutex;
Room roomOf; // guarded by roomMutex
std::atomic<bool> hasRoom {false}; // the seam is installed: only then is the lock taken

std::mutex watchMutex;
Watch watchOf; // guarded by watchMutex
std::atomic<bool> hasWatch {false};

qint64 roomFor(const QString &path)
{
    if (!hasRoom.load(std::memory_order_acquire))
        return -1;
    std::lock_guard<std::mutex> lock(roomMutex);
    return roomOf ? roomOf(path) : -1;
}

// False, with errno set, when the watch fails the operation.
bool allowed(Operation operation, const QString &path)
{
    if (!hasWatch.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> lock(watchMutex);
    const int error = watchOf ? watchOf(operation, path) : 0;
    if (error == 0)
        return true;
    errno = error;
    return false;
}

// Before a reservation up to end of the file at path: the seams let it run, and *before holds
// the file's state. False with errno set (nothing reserved).
bool mayReserve(int fd, const QString &path, qint64 end, struct stat *before)
{
    if (!allowed(Operation::Write, path))
        return false;
    const qint64 room = roomFor(path);
    if (room >= 0 && end > room) {
        errno = ENOSPC;
        return false;
    }
    return ::fstat(fd, before) == 0;
}

// fallocate, again when a signal cut it short. False with errno set.
bool allocate(int fd, int mode, qint64 offset, qint64 length)
{
    int result = ::fallocate(fd, mode, off_t(offset), off_t(length));
    while (result != 0 && errno == EINTR)
        result = ::fallocate(fd, mode, off_t(offset), off_t(length));
    return result == 0;
}

// Writes zeros from from up to end of fd. False with errno set.
bool writeZeros(int fd, qint64 from, qint64 end)
{
    static const char zeros[4096] = {};
    while (from < end) {
        iovec part {
            const_cast<char *>(zeros), size_t(std::min<qint64>(qint64(sizeof zeros), end - from))};
        if (!writeAllAt(fd, from, &part, 1))
            return false;
        from += qint64(sizeof zeros);
    }
    return true;
}

// Cuts the file back to size after a failed reservation, keeping the reservation's errno.
void cutBack(int fd, off_t size)
{
    const int saved = errno;
    int cut = ::ftruncate(fd, size);
    while (cut != 0 && errno == EINTR)
        cut = ::ftruncate(fd, size);
    errno = saved;
}
} // namespace

void setRoom(Room room)
{
    std::lock_guard<std::mutex> lock(roomMutex);
    roomOf = std::move(room);
    hasRoom.store(bool(roomOf), std::memory_order_release);
}

void setWatch(Watch watch)
{
    std::lock_guard<std::mutex> lock(watchMutex);
    watchOf = std::move(watch);
    hasWatch.store(bool(watchOf), std::memory_order_release);
}

qint64 freeBytes(const QString &path)
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

bool sync(int fd, const QString &path)
{
    if (!allowed(Operation::Sync, path))
        return false;
    int result = ::fsync(fd);
    while (result != 0 && errno == EINTR)
        result = ::fsync(fd);
    return result == 0 || errno == EINVAL;
}

bool syncPath(const QString &path)
{
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status = {};
    bool synced = false;
    if (::fstat(fd, &status) != 0)
        synced = false;
    else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        errno = EINVAL; // a FIFO or a device is no file of ours
    else
        synced = sync(fd, path);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

bool rename(const QString &from, const QString &to)
{
    if (!allowed(Operation::Rename, from))
        return false;
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool remove(const QString &path)
{
    if (!allowed(Operation::Remove, path))
        return false;
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool writeAt(
    int fd, const QString &path, qint64 offset, const char *data, qint64 size, qint64 *written)
{
    iovec part {const_cast<char *>(data), size_t(size)};
    qint64 done = 0;
    const bool whole = writeCountedAt(fd, path, offset, &part, 1, &done);
    if (written)
        *written = done;
    return whole;
}

bool writeAllAt(int fd, const QString &path, qint64 offset, iovec *parts, int count)
{
    qint64 written = 0;
    return writeCountedAt(fd, path, offset, parts, count, &written);
}

bool reserve(int fd, const QString &path, qint64 offset, qint64 length)
{
    struct stat before = {};
    if (!mayReserve(fd, path, offset + length, &before))
        return false;
    if (allocate(fd, 0, offset, length))
        return true;
    // Zeros take room as well; the bytes the file holds are never touched.
    if (errno == EOPNOTSUPP
        && writeZeros(fd, std::max<qint64>(offset, before.st_size), offset + length))
        return true;
    // A reservation that fails keeps the blocks it took on some file systems (ext4 does): the
    // file is cut back to its size before it, which gives them all back and nothing more, as
    // the room reserved earlier lies within that size.
    cutBack(fd, before.st_size);
    return false;
}

bool reserveFirstWrite(int fd, const QString &path, qint64 length)
{
    struct stat before = {};
    if (!mayReserve(fd, path, length, &before))
        return false;
    if (allocate(fd, FALLOC_FL_KEEP_SIZE, 0, length))
        return true;
    // Without fallocate nothing holds room for a file but its own bytes: zeros, which the first
    // write overwrites in place. Checking that the disk has the room free held nothing: the
    // files made after this one took it before the first write came.
    if (errno == EOPNOTSUPP && writeZeros(fd, before.st_size, length))
        return true;
    // The blocks a failed reservation kept lie past the file's end (or are the zeros written):
    // cutting the file to its own size gives them back.
    cutBack(fd, before.st_size);
    return false;
}

namespace {
// The attribute is a help where the file system has it, never a condition: a file system
// without it refuses it as unknown, and one that has it takes it only from the file's owner (a
// file an earlier recording of another account left).
bool attributeNotForUs(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS
        || error == EPERM || error == EACCES;
}
} // namespace

bool writeInPlace(int fd)
{
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return attributeNotForUs(errno);
    if (flags & FS_NOCOW_FL)
        return true;
    flags |= FS_NOCOW_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
        return true;
    return attributeNotForUs(errno);
}

bool writeAllAt(int fd, qint64 offset, iovec *parts, int count)
{
    qint64 written = 0;
    return writeCounted(fd, offset, parts, count, &written);
}

namespace {

bool writeCounted(int fd, qint64 offset, iovec *parts, int count, qint64 *written)
{
    // A write the system cuts short (a signal, a file-size limit) goes on from where it stopped;
    // parts is advanced over what is written.
    while (count > 0 && parts->iov_len == 0) {
        ++parts;
        --count;
    }
    while (count > 0) {
        const ssize_t done = count == 1
            ? ::pwrite(fd, parts->iov_base, parts->iov_len, off_t(offset))
            : ::pwritev(fd, parts, count, off_t(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        offset += done;
        *written += done;
        size_t left = size_t(done);
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool writeCountedAt(
    int fd, const QString &path, qint64 offset, iovec *parts, int count, qint64 *written)
{
    if (!allowed(Operation::Write, path))
        return false;
    const qint64 room = roomFor(path);
    if (room < 0)
        return writeCounted(fd, offset, parts, count, written);
    // As a full disk does: what fits is written, then the write fails.
    qint64 fits = std::max<qint64>(room - offset, 0);
    int used = 0;
    bool full = false;
    for (; used < count; ++used) {
        if (qint64(parts[used].iov_len) > fits) {
            parts[used].iov_len = size_t(fits);
            full = true;
            ++used;
            break;
        }
        fits -= qint64(parts[used].iov_len);
    }
    if (!writeCounted(fd, offset, parts, used, written))
        return false;
    if (full) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

} // namespace

} // namespace DiskWrite
