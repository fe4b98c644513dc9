#include "foundation/diskwrite.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace DiskWrite {

namespace {
std::mutex roomMutex;
Room roomOf; // guarded by roomMutex
std::atomic<bool> hasRoom {false}; // the seam is installed: only then is the lock taken

qint64 roomFor(const QString &path)
{
    if (!hasRoom.load(std::memory_order_acquire))
        return -1;
    std::lock_guard<std::mutex> lock(roomMutex);
    return roomOf ? roomOf(path) : -1;
}
} // namespace

void setRoom(Room room)
{
    std::lock_guard<std::mutex> lock(roomMutex);
    roomOf = std::move(room);
    hasRoom.store(bool(roomOf), std::memory_order_release);
}

bool writeAt(int fd, const QString &path, qint64 offset, const char *data, qint64 size)
{
    iovec part {const_cast<char *>(data), size_t(size)};
    return writeAllAt(fd, path, offset, &part, 1);
}

bool writeAllAt(int fd, const QString &path, qint64 offset, iovec *parts, int count)
{
    const qint64 room = roomFor(path);
    if (room < 0)
        return writeAllAt(fd, offset, parts, count);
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
    if (!writeAllAt(fd, offset, parts, used))
        return false;
    if (full) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

bool writeAllAt(int fd, qint64 offset, iovec *parts, int count)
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

} // namespace DiskWrite
