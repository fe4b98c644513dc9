#include "signal/recordingmark.h"

#include "foundation/diskwrite.h"
#include "foundation/ownfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QLatin1String markSuffix(".recording~");
// The mark's first bytes: a file of that name with other content is not a mark of ours.
const QByteArray signature(
    "Orvex recording in progress; this file goes when its files are closed.\n");

std::mutex syncedMutex;
RecordingMark::Synced syncedSeam; // guarded by syncedMutex

// Forces what fd holds to disk. A file system that cannot do so (EINVAL) keeps what it keeps:
// that is no reason to refuse the recording.
bool forceToDisk(int fd, const QString &path)
{
    if (!DiskWrite::sync(fd, path))
        return false;
    std::lock_guard<std::mutex> lock(syncedMutex);
    if (syncedSeam)
        syncedSeam(path);
    return true;
}

// Forces the mark's bytes, then its entry in its folder, to disk.
bool forceMarkToDisk(int fd, const QString &path)
{
    if (!forceToDisk(fd, path))
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    const int folderFd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    const bool forced = forceToDisk(folderFd, folder);
    const int saved = errno;
    ::close(folderFd);
    errno = saved;
    return forced;
}

// A mark that a power cut emptied or zeroed before its bytes reached the disk.
bool lostBytes(int fd, const struct stat &info)
{
    if (info.st_size > signature.size())
        return false;
    QByteArray bytes(qsizetype(info.st_size), '\0');
    return ::pread(fd, bytes.data(), size_t(bytes.size()), 0) == bytes.size()
        && bytes.count('\0') == bytes.size();
}
} // namespace

void RecordingMark::setSynced(Synced synced)
{
    std::lock_guard<std::mutex> lock(syncedMutex);
    syncedSeam = std::move(synced);
}

RecordingMark::~RecordingMark()
{
    release();
}

QString RecordingMark::pathFor(const QString &basePath)
{
    return basePath + markSuffix;
}

QString RecordingMark::basePathOf(const QString &markPath)
{
    if (!markPath.endsWith(markSuffix) || markPath.size() == markSuffix.size())
        return QString();
    return markPath.left(markPath.size() - markSuffix.size());
}

bool RecordingMark::create(const QString &basePath, QString *error, const QByteArray &body)
{
    release();
    const QString path = pathFor(basePath);
    // Not inherited by child processes, which would otherwise keep the lock after a crash.
    const int fd = ::open(QFile::encodeName(path).constData(),
        O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray bytes = signature + body;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0
        || !DiskWrite::writeAt(fd, path, 0, bytes.constData(), bytes.size())
        || !forceMarkToDisk(fd, path)) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_size = bytes.size();
    return true;
}

bool RecordingMark::append(const QByteArray &bytes)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (DiskWrite::writeAt(m_fd, m_path, m_size, bytes.constData(), bytes.size())) {
        m_size += bytes.size();
        return true;
    }
    const int saved = errno;
    // Should the cut fail too, the mark ends on a broken-off line, which no reader takes, and the
    // next append writes over it.
    [[maybe_unused]] const bool cut = ::ftruncate(m_fd, off_t(m_size)) == 0;
    errno = saved;
    return false;
}

bool RecordingMark::sync()
{
    if (m_fd >= 0)
        return forceToDisk(m_fd, m_path);
    errno = EBADF;
    return false;
}

std::optional<QByteArray> RecordingMark::bodyOf(const QString &markPath)
{
    QFile file;
    QString error;
    if (!OwnFile::open(file, markPath, QIODevice::ReadOnly, &error))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (!bytes.startsWith(signature))
        return std::nullopt;
    return bytes.mid(signature.size());
}

bool RecordingMark::claim(const QString &markPath)
{
    release();
    const int fd = ::open(
        QFile::encodeName(markPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info = {};
    QByteArray head(signature.size(), '\0');
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && ((::pread(fd, head.data(), size_t(head.size()), 0) == head.size() && head == signature)
            || lostBytes(fd, info));
    if (!ours || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = markPath;
    return true;
}

void RecordingMark::remove()
{
    if (m_fd < 0)
        return;
    DiskWrite::remove(m_path);
    release();
}

void RecordingMark::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    m_size = 0;
}
