#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Unpacks a zip archive that came from outside (the online service) all or nothing.
//
// Every entry is checked before anything is written: a name that is absolute, holds "..", a
// backslash, a drive letter or a NUL, or an entry marked as a symbolic link, refuses the whole
// archive. The archive is unpacked into a staging folder beside the target; only when every
// entry was read completely (checksums included) and the sizes stay within the limits are the
// staged entries moved into the target, replacing entries of the same name. A damaged, cut-off or
// hostile archive therefore leaves the target exactly as it was.
//
// No state; any thread may call (two callers on one target are not coordinated). Failures come
// back as false with a reason in error.
struct SafeZipLimits
{
    int maxEntries = 20000;
    qint64 maxTotalBytes = qint64(1) << 30; // unpacked, all entries together
    // Asked before each entry is staged and before the move; true gives the archive up (the
    // target stays as it was). Called on the unpacking thread.
    std::function<bool()> abandon;
};

class SafeZip
{
public:
    using Limits = SafeZipLimits;
    SafeZip() = delete;

    // Whether an entry name may be unpacked below a folder (see the class comment).
    static bool isSafeEntryName(const QString &name);

    // Unpacks data into target: staged first, then moved in. Before the move, the entries of
    // removeFirst (names relative to target, from the caller, not from the archive) are taken
    // out of target. files receives the written files (full paths) in archive order. The target
    // folder is created when missing.
    static bool extractInto(const QByteArray &data, const QString &target,
        const QStringList &removeFirst, QStringList *files = nullptr, QString *error = nullptr,
        const SafeZipLimits &limits = SafeZipLimits());

    // extractInto for an archive in a file, read from there rather than loaded whole.
    static bool extractFileInto(const QString &archivePath, const QString &target,
        const QStringList &removeFirst, QStringList *files = nullptr, QString *error = nullptr,
        const SafeZipLimits &limits = SafeZipLimits());

    // Replaces the folder target by the archive's content: checked and unpacked into a staging
    // folder beside it, which then takes the target's place by renames (the old folder is
    // removed; nothing of it is copied or kept). Any failure leaves target exactly as it was. A
    // target that is a link is refused; its parent folder is created when missing. files
    // receives the written files (full paths below target) in archive order.
    static bool replaceFolder(const QByteArray &data, const QString &target,
        QStringList *files = nullptr, QString *error = nullptr,
        const SafeZipLimits &limits = SafeZipLimits());
};
