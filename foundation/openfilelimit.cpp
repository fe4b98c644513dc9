/*
 * Reads and raises the process's RLIMIT_NOFILE through getrlimit and setrlimit. softLimit reports
 * the current soft value, and raiseToHardLimit lifts it to the hard value, answering with a line
 * to log instead of a status flag.
 */
#include "foundation/openfilelimit.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace OpenFileLimit {

long long softLimit()
{
    rlimit limit {};
    // An unlimited soft value also gives -1, so callers cannot tell it apart from a read failure.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long long>(limit.rlim_cur);
}

QString raiseToHardLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("Open-file limit cannot be read: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    const auto text = [](rlim_t value) {
        return value == RLIM_INFINITY ? QStringLiteral("unlimited")
                                      : QString::number(static_cast<qulonglong>(value));
    };
    // Equal soft and hard values, both unlimited included, need no setrlimit call.
    if (limit.rlim_cur == limit.rlim_max)
        return QStringLiteral("Open-file limit is %1 already (the hard limit)")
            .arg(text(limit.rlim_cur));
    // Kept because rlim_cur is overwritten next, and both messages need the old value.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QStringLiteral("Open-file limit stays %1: raising it to %2 failed: %3")
            .arg(text(before), text(limit.rlim_max), QString::fromLocal8Bit(std::strerror(errno)));
    return QStringLiteral("Open-file limit raised from %1 to %2")
        .arg(text(before), text(limit.rlim_max));
}

} // namespace OpenFileLimit
