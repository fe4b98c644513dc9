#include "engine/earlierfiles.h"

#include "engine/enginelog.h"
#include "foundation/diskwrite.h"
#include "signal/recordingmark.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something else");
}

// Why the regular file at name cannot be opened for writing with flags added (empty: it can, or
// the system did not say: a lease that holds it says nothing against it). Opened without
// truncating and closed again: nothing changes.
QString openProblem(const QByteArray &name, int flags)
{
    const int fd = ::open(
        name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR)
        return {};
    return QStringLiteral("the file there cannot be opened for writing (%1)")
        .arg(qt_error_string(errno));
}

bool somethingAt(const QString &path, struct stat *status)
{
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

} // namespace

EarlierFiles::EarlierFiles(QList<QString> replaced, QString log)
    : m_replaced(std::move(replaced))
    , m_log(std::move(log))
{ }

bool EarlierFiles::look(QString *path, QString *why) const
{
    auto refuse = [&](const QString &name, const QString &reason) {
        *path = name;
        *why = reason;
        return false;
    };
    for (const QString &name : m_replaced + QList<QString> {m_log}) {
        const bool log = name == m_log;
        struct stat status = {};
        // Nothing there, or nothing the system shows: the start's own operation tells.
        if (!somethingAt(name, &status))
            continue;
        if (S_ISLNK(status.st_mode)) {
            if (!log)
                continue; // the link itself is set aside, never what it leads to
            return refuse(name,
                QStringLiteral("a link is there; the recording's log is added to, never "
                               "written through a link"));
        }
        if (!S_ISREG(status.st_mode))
            return refuse(
                name, QStringLiteral("%1 is there, not a file").arg(kindOf(status.st_mode)));
        if (log && status.st_nlink > 1)
            return refuse(name,
                QStringLiteral("the file there has a second name, which the lines the recording "
                               "adds to its log would change too"));
        // A file the start could not write, the earlier recording's as well as another account's
        // read-only one, refuses it as it always did; the log is opened as the recording opens
        // it (an append-only log takes lines added to it).
        const QString problem = openProblem(QFile::encodeName(name), log ? O_APPEND : 0);
        if (!problem.isEmpty())
            return refuse(name, problem);
    }
    for (const QString &name : m_replaced) {
        struct stat status = {};
        const QString aside = name + RecordingMark::earlierSuffix;
        if (somethingAt(aside, &status))
            return refuse(aside,
                QStringLiteral("something is in the way of the start, where it sets the earlier "
                               "file %1 aside: remove it")
                    .arg(name.section(QLatin1Char('/'), -1)));
    }
    return true;
}

bool EarlierFiles::setAside(QString *path, QString *why)
{
    for (const QString &name : m_replaced) {
        struct stat status = {};
        if (!somethingAt(name, &status))
            continue;
        if (DiskWrite::rename(name, name + RecordingMark::earlierSuffix)) {
            m_aside.append(name);
            continue;
        }
        *path = name;
        *why = QStringLiteral("the earlier file could not be set aside (%1)")
                   .arg(qt_error_string(errno));
        return false;
    }
    return true;
}

bool EarlierFiles::putBack(QString *path, QString *why)
{
    bool all = true;
    for (auto it = m_aside.crbegin(); it != m_aside.crend(); ++it) {
        const QString aside = *it + RecordingMark::earlierSuffix;
        if (DiskWrite::rename(aside, *it))
            continue;
        const QString reason = qt_error_string(errno);
        qCCritical(lcEngine).noquote()
            << "RECORD: AN EARLIER RECORDING'S FILE COULD NOT BE PUT BACK:" << aside << "->" << *it
            << "-" << reason;
        if (all) {
            *path = *it;
            *why = QStringLiteral("the earlier file could not be put back from %1 (%2)")
                       .arg(aside.section(QLatin1Char('/'), -1), reason);
        }
        all = false;
    }
    m_aside.clear();
    return all;
}

void EarlierFiles::letGo()
{
    for (const QString &name : m_aside) {
        const QString aside = name + RecordingMark::earlierSuffix;
        if (!DiskWrite::remove(aside))
            qCWarning(lcEngine).noquote()
                << "RECORD: AN EARLIER RECORDING'S FILE STAYS UNDER ITS ASIDE NAME:" << aside << "-"
                << qt_error_string(errno);
    }
    m_aside.clear();
}
