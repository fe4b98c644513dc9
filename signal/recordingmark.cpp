#include "signal/recordingmark.h"

#include "foundation/diskwrite.h"
#include "foundation/ownfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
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
std::atomic<bool> unnamedFilesRefused {false};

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

// Forces the entry of the mark at path in its folder to disk.
bool forceNameToDisk(const QString &path)
{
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

// The largest mark of zeros taken for ours: far more than create() ever grows a mark to (the
// journal's first room), and a bound on what a start reads, under the engine's lock, of a file
// that merely has a mark's name.
constexpr qint64 maxZeroedMarkBytes = 2 * 1024 * 1024;

// A mark that a power cut emptied or zeroed before its bytes reached the disk, at whatever size
// its room in create() had grown it to.
bool lostBytes(int fd, const struct stat &info)
{
    if (info.st_size > maxZeroedMarkBytes)
        return false;
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    for (qint64 at = 0; at < info.st_size; at += bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), off_t(at));
        if (got <= 0 || bytes.first(got).count('\0') != got)
            return false;
    }
    return true;
}

// A regular file of one name that begins with the signature, or a mark whose bytes a power cut
// took (*lost then true). A mark is made with one name: a file of several (a hard link) is
// someone else's, and a repair that took it would remove a name another program keeps.
bool isOurs(int fd, bool *lost = nullptr)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1)
        return false;
    QByteArray head(signature.size(), '\0');
    if (::pread(fd, head.data(), size_t(head.size()), 0) == head.size() && head == signature)
        return true;
    if (!lostBytes(fd, info))
        return false;
    if (lost)
        *lost = true;
    return true;
}
} // namespace

void RecordingMark::setUnnamedFilesRefused(bool refused)
{
    unnamedFilesRefused.store(refused);
}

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

QString RecordingMark::unfinishedReason(const QString &basePath)
{
    return QStringLiteral("the recording %1 is unfinished: it is being written, or waits for the "
                          "repair at the program's next start")
        .arg(QFileInfo(basePath).fileName());
}

QString RecordingMark::anotherAccountsReason(const QString &basePath)
{
    return QStringLiteral("the recording %1 is unfinished: its mark %2 belongs to another "
                          "account, whose program writes it or whose start-up repair must finish "
                          "it (this account's repair cannot)")
        .arg(QFileInfo(basePath).fileName(), QFileInfo(pathFor(basePath)).fileName());
}

bool RecordingMark::hasOtherNames(const QString &markPath)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(markPath).constData(), &info) == 0 && S_ISREG(info.st_mode)
        && info.st_nlink > 1;
}

bool RecordingMark::existsFor(const QString &basePath)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(pathFor(basePath)).constData(), &info) == 0;
}

QString RecordingMark::takenReason(const QString &basePath)
{
    // Looked at without following a link or waiting for a FIFO's writer.
    const QByteArray name = QFile::encodeName(pathFor(basePath));
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    bool ours = false;
    if (fd >= 0) {
        ours = isOurs(fd);
        ::close(fd);
    } else if (errno == ENOENT) {
        ours = true; // gone meanwhile: its recording or repair has just ended
    } else if (errno == EACCES || errno == EPERM) {
        // A file this account may not read (a recording of another account's program in a
        // shared folder): a mark as far as can be told, which this account's repair can never
        // claim.
        struct stat info = {};
        if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1)
            return anotherAccountsReason(basePath);
    }
    if (ours)
        return unfinishedReason(basePath);
    return QStringLiteral("the recording %1 cannot be written: %2 is in the way, which is not a "
                          "recording's mark of this program; remove it to record under this name")
        .arg(QFileInfo(basePath).fileName(), QFileInfo(pathFor(basePath)).fileName());
}

bool RecordingMark::create(
    const QString &basePath, QString *error, const QByteArray &body, qint64 bodyRoom)
{
    release();
    const QString path = pathFor(basePath);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray bytes = signature + body;
    const qint64 room = std::max<qint64>(bytes.size(), signature.size() + bodyRoom);
    auto systemError = [&] {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    // Locks fd, writes the mark's bytes, reserves its room and forces it to disk. The mark is
    // written in place (a copy-on-write file system would want new room for every line the
    // room was reserved for), which only an empty file can be made to. Its bytes reach the disk
    // before its room grows it where it has a name already: a power cut in between leaves a
    // mark that begins with the signature, never one that grew and holds only zeros.
    auto prepare = [&](int fd, bool named) {
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && DiskWrite::writeInPlace(fd)
            && DiskWrite::writeAt(fd, path, 0, bytes.constData(), bytes.size())
            && (!named || forceToDisk(fd, path)) && DiskWrite::reserve(fd, path, 0, room)
            && forceToDisk(fd, path);
    };
    // Made whole and locked as a file without a name, then named in one step that fails when
    // the name exists: no other process ever sees it empty or unlocked, and no mark already
    // there is changed. Not inherited by child processes, which would keep the lock after a
    // crash.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    int fd = unnamedFilesRefused.load()
        ? -1
        : ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (!prepare(fd, false)) {
            systemError();
            ::close(fd);
            return false;
        }
        const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW)
            != 0) {
            const bool exists = errno == EEXIST;
            ::close(fd);
            fd = -1;
            if (exists) {
                *error = takenReason(basePath);
                return false;
            }
        }
    }
    if (fd < 0) {
        // A file system without unnamed files (or links): made under its name when that is free,
        // and locked at once. Only in the instant between the two can a repair take it (for a
        // mark whose bytes a power cut took): the start is then refused, and the mark left to it.
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) {
                *error = takenReason(basePath);
                return false;
            }
            return systemError();
        }
        if (!prepare(fd, true)) {
            systemError();
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(name.constData());
            else
                *error = unfinishedReason(basePath);
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    m_path = path;
    m_size = bytes.size();
    m_reserved = room;
    // Its name reaches the disk too before the recording's first file is made.
    if (!forceNameToDisk(path)) {
        systemError();
        remove();
        return false;
    }
    return true;
}

bool RecordingMark::reserve(qint64 bodyRoom)
{
    const qint64 end = signature.size() + bodyRoom;
    if (end <= m_reserved)
        return true;
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!DiskWrite::reserve(m_fd, m_path, m_reserved, end - m_reserved))
        return false;
    m_reserved = end;
    return true;
}

qint64 RecordingMark::bodyRoom() const
{
    return std::max<qint64>(m_reserved - signature.size(), 0);
}

namespace {
// The bytes of the whole lines among the first written bytes of lines.
qint64 wholeLinesIn(const QByteArray &lines, qint64 written)
{
    // lastIndexOf from -1 would search all of lines.
    return written > 0 ? lines.lastIndexOf('\n', written - 1) + 1 : 0;
}
} // namespace

bool RecordingMark::append(const QByteArray &lines, qint64 *kept)
{
    if (kept)
        *kept = 0;
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    qint64 written = 0;
    const bool whole
        = DiskWrite::writeAt(m_fd, m_path, m_size, lines.constData(), lines.size(), &written);
    // A failed write is not cut back (that would give the room reserved past it back too): the
    // next append starts after the last whole line that reached the file, so the lines stay in
    // the order they were added.
    const qint64 wholeLines = whole ? lines.size() : wholeLinesIn(lines, written);
    m_size += wholeLines;
    if (kept)
        *kept = wholeLines;
    return whole;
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
    bool lost = false;
    if (!isOurs(fd, &lost) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = markPath;
    m_lostItsBytes = lost;
    return true;
}

void RecordingMark::remove()
{
    if (m_fd < 0)
        return;
    // Only while its name still leads to the mark this object holds.
    struct stat held = {};
    struct stat named = {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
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
    m_reserved = 0;
    m_lostItsBytes = false;
}
