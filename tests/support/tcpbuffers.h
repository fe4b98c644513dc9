#pragma once

// The sizes Linux lets a TCP socket's buffers reach on their own, for tests that bound what a
// client that never reads can be sent: the kernel takes that much before the server's own buffer
// fills, and the figures differ from machine to machine.

#include <QByteArray>
#include <QFile>
#include <QList>

namespace TcpBuffers {

// Field index (0: least, 1: default, 2: most) of /proc/sys/net/ipv4/<name>; fallback when it
// cannot be read.
inline qint64 figure(const char *name, int index, qint64 fallback)
{
    QFile file(QByteArray("/proc/sys/net/ipv4/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 value = fields.value(index).toLongLong(&ok);
    return ok ? value : fallback;
}

// The most a send buffer grows to (Linux's usual 4 MiB when unknown).
inline qint64 sendMost()
{
    return figure("tcp_wmem", 2, 4 * 1024 * 1024);
}

// A receive buffer's size before it grows, which it does only while its owner reads.
inline qint64 receiveDefault()
{
    return figure("tcp_rmem", 1, 128 * 1024);
}

} // namespace TcpBuffers
