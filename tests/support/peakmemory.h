#pragma once

// The process's peak resident memory (Linux: VmHWM of /proc/self/status), with a reset
// (writing "5" to /proc/self/clear_refs), for tests that bound what a download may hold. The
// bounds such tests use are generous factors of the limit under test, far below what holding
// the whole reply would take, so allocator slack (sanitizer quarantine included) does not
// matter.

#include <QByteArray>
#include <QFile>

namespace PeakMemory {

// Bytes of a "Vm...:  <n> kB" line; -1 when unreadable.
inline qint64 statusBytes(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts a new peak at the current resident size; false when the kernel does not offer it.
inline bool reset()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

inline qint64 peak()
{
    return statusBytes("VmHWM");
}

inline qint64 current()
{
    return statusBytes("VmRSS");
}

} // namespace PeakMemory
