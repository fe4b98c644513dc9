/*
 * Opens and removes only regular files with a single link. open checks the path with lstat, then
 * opens it without following links, blocking or truncating. It then compares the descriptor's
 * fstat with that lstat. The QFile overload maps an OpenMode onto those flags and hands the
 * descriptor to QFile. isOwn, strangerAt and remove reuse the same lstat test.
 */
#include "foundation/ownfile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFile {

namespace {

bool ownStatus(const struct stat &status)
{
    // A link count of 1 excludes a file that is also reachable under a second hard link; a
    // symbolic link fails S_ISREG because callers pass lstat data.
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

QString whyNotOwn(const struct stat &status)
{
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("a symbolic link, not a file of this program");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    return QStringLiteral("a file with other names (hard links), not a file of this program");
}

} // namespace

int open(const QString &path, int flags, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before = {};
    const bool existed = ::lstat(name.constData(), &before) == 0;
    // ENOENT is the only lstat failure accepted; open then creates the file when O_CREAT is among
    // the flags.
    if (!existed && errno != ENOENT) {
        *error = qt_error_string(errno);
        return -1;
    }
    if (existed && !ownStatus(before)) {
        *error = whyNotOwn(before);
        return -1;
    }
    // O_NOFOLLOW: a link put there since is not followed; O_NONBLOCK: nor does a FIFO block.
    // Both change nothing for a regular file.
    const int fd
        = ::open(name.constData(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno == ELOOP ? QStringLiteral("a symbolic link, not a file of this program")
                                : qt_error_string(errno);
        return -1;
    }
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    // A new file is checked for type and link count only. An existing file must also keep the
    // device and inode seen by lstat; otherwise the name was swapped between the two calls.
    if (!ownStatus(opened)
        || (existed && (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino))) {
        *error = ownStatus(opened) ? QStringLiteral("the file was replaced while it was opened")
                                   : whyNotOwn(opened);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool open(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error)
{
    int flags = O_RDONLY;
    // WriteOnly alone gives O_WRONLY and with ReadOnly gives O_RDWR; either adds O_CREAT, and
    // QIODevice::Truncate maps to nothing.
    if (mode & QIODevice::WriteOnly)
        flags = ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) | O_CREAT;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = open(path, flags, error);
    if (fd < 0)
        return false;
    // When QFile refuses the descriptor, it is closed here so it does not stay open unowned.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool isOwn(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && ownStatus(status);
}

QString strangerAt(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || ownStatus(status))
        return QString();
    // Reached only for something that is not a one-name regular file, so the default case is a
    // regular file with more links.
    switch (status.st_mode & S_IFMT) {
    case S_IFLNK:
        return QStringLiteral("a symbolic link");
    case S_IFDIR:
        return QStringLiteral("a folder");
    case S_IFIFO:
        return QStringLiteral("a FIFO");
    case S_IFCHR:
    case S_IFBLK:
        return QStringLiteral("a device");
    case S_IFSOCK:
        return QStringLiteral("a socket");
    default:
        return QStringLiteral("a file with a second name (a hard link)");
    }
}

bool remove(const QString &path)
{
    // Nothing is unlinked unless isOwn held at the moment of the check.
    return isOwn(path) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

} // namespace OwnFile
