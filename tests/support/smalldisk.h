#pragma once

// A small file system of a test's own, to fill up for real: an ext4, btrfs or xfs image on a
// loop device or a tmpfs. They differ where it matters: ext4 keeps the blocks a failed
// reservation took, tmpfs gives them back, btrfs copies a file on every write (room reserved in
// it takes no writes once the disk is full unless it is written in place), and ext4 without
// extents has no fallocate at all. ext4 has 1 KiB blocks and nothing reserved for root (or 4 KiB
// blocks with 1% kept for root, which root may fill and another account not); btrfs
// and xfs images are as large as their tools allow at least (128 MiB, 300 MiB), sparse, so they
// cost little disk. Mounting needs root: where
// it is not permitted, mounted() is false and the test skips. Where the process is still
// single-threaded the mounts go into a mount namespace of its own, so that a crash leaves none
// behind; otherwise they are unmounted when the object goes. A FUSE disk (bindfs over an ext4
// image) also needs bindfs and /dev/fuse; without them it is not mounted either.

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

class SmallDisk
{
public:
    // Fuse: bindfs (a FUSE file system) over an ext4 image, as a folder of a FUSE file system
    // that answers fallocate with EOPNOTSUPP; FuseOverBtrfs: the same over a btrfs image, which
    // copies every write of the file below anew.
    enum class Kind {
        Ext4,
        Ext4WithoutFallocate,
        Btrfs,
        Xfs,
        Tmpfs,
        Fuse,
        Ext4KeptForRoot,
        FuseOverBtrfs
    };

    SmallDisk(Kind kind, qint64 size)
    {
        privateMounts();
        m_mountPoint = m_dir.filePath(QStringLiteral("disk"));
        if (!m_dir.isValid() || !QDir().mkpath(m_mountPoint))
            return;
        QStringList arguments;
        if (kind == Kind::Tmpfs) {
            arguments = {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                QStringLiteral("size=%1").arg(size), QStringLiteral("tmpfs"), m_mountPoint};
        } else {
            const QString image = m_dir.filePath(QStringLiteral("disk.img"));
            QString mkfs = QStringLiteral("mkfs.ext4");
            QStringList options {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"),
                QStringLiteral("1024"), QStringLiteral("-m"), QStringLiteral("0")};
            if (kind == Kind::Ext4WithoutFallocate)
                options << QStringLiteral("-O") << QStringLiteral("^extent,^flex_bg,^64bit");
            if (kind == Kind::Ext4KeptForRoot)
                options = {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"),
                    QStringLiteral("4096"), QStringLiteral("-m"), QStringLiteral("1")};
            if (kind == Kind::Btrfs || kind == Kind::FuseOverBtrfs) {
                mkfs = QStringLiteral("mkfs.btrfs");
                options = {QStringLiteral("-q"), QStringLiteral("-f")};
                size = std::max<qint64>(size, 128 * 1024 * 1024);
            } else if (kind == Kind::Xfs) {
                mkfs = QStringLiteral("mkfs.xfs");
                options = {QStringLiteral("-q"), QStringLiteral("-f")};
                size = std::max<qint64>(size, 300 * 1024 * 1024);
            }
            QFile file(image);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
                return;
            file.close();
            // Quiet unless it fails (mkfs.btrfs notes its defaults on every run).
            if (run(mkfs, options << image, QProcess::SeparateChannels) != 0)
                return;
            arguments = {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint};
        }
        if (kind == Kind::Fuse || kind == Kind::FuseOverBtrfs) {
            // The image goes below, and bindfs shows it at the mount point.
            m_below = m_dir.filePath(QStringLiteral("below"));
            arguments[3] = m_below;
            if (!QDir().mkpath(m_below) || run(QStringLiteral("mount"), arguments) != 0) {
                m_below.clear();
                return;
            }
            m_mounted = run(QStringLiteral("bindfs"), {m_below, m_mountPoint}) == 0;
            // btrfs tells its free room in steps that zeros written through FUSE never meet:
            // its filler goes below, where fallocate works.
            if (kind == Kind::FuseOverBtrfs)
                m_fillerFolder = m_below;
            return;
        }
        m_mounted = run(QStringLiteral("mount"), arguments) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
        if (!m_below.isEmpty())
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_below});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // What a power cut at this moment leaves: the image as the disk holds it now (what the
    // system still caches is not in it), mounted as a disk of its own, which replays its
    // journal. Images only (not tmpfs); null when the copy could not be made or mounted.
    std::unique_ptr<SmallDisk> copyAfterAPowerCut() const
    {
        std::unique_ptr<SmallDisk> copy(new SmallDisk);
        copy->m_mountPoint = copy->m_dir.filePath(QStringLiteral("disk"));
        const QString image = copy->m_dir.filePath(QStringLiteral("disk.img"));
        if (!copy->m_dir.isValid() || !QDir().mkpath(copy->m_mountPoint)
            || !QFile::copy(m_dir.filePath(QStringLiteral("disk.img")), image))
            return nullptr;
        copy->m_mounted
            = run(QStringLiteral("mount"),
                  {QStringLiteral("-o"), QStringLiteral("loop"), image, copy->m_mountPoint})
            == 0;
        return copy->m_mounted ? std::move(copy) : nullptr;
    }

    bool mounted() const { return m_mounted; }
    QString path() const { return m_mountPoint; }
    QString filePath(const QString &name) const { return m_mountPoint + QLatin1Char('/') + name; }

    // The bytes free for everyone on the disk that holds path.
    static qint64 freeBytes(const QString &path)
    {
        struct statvfs disk = {};
        if (::statvfs(QFile::encodeName(path).constData(), &disk) != 0)
            return -1;
        return qint64(disk.f_bavail) * qint64(disk.f_frsize);
    }

    // Fills the disk with a file of its own until bytes stay free, within a few blocks. It
    // comes closer in steps, each a piece of its own at the filler's end: btrfs gives back
    // only whole pieces, so a step too far is taken back whole.
    bool leaveFree(qint64 bytes) { return leaveFree(fillerFolder(), bytes); }
    // The same on the disk mounted at mountPoint (from a process that did not mount it).
    static bool leaveFree(const QString &mountPoint, qint64 bytes)
    {
        const QString filler = mountPoint + QStringLiteral("/filler");
        const int fd
            = ::open(QFile::encodeName(filler).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        qint64 lastStep = -1; // where the last step began
        for (int round = 0; round < 64; ++round) {
            const qint64 free = freeBytes(mountPoint);
            struct stat info = {};
            if (free < 0 || ::fstat(fd, &info) != 0)
                break;
            const qint64 excess = free - bytes;
            if (excess >= 0 && excess <= 4096)
                return ::close(fd) == 0;
            if (excess < 0) {
                // The file system's own blocks for the filler's pieces came on top.
                ::ftruncate(fd,
                    off_t(lastStep >= 0 ? lastStep
                                        : std::max<qint64>(info.st_size + excess - 1024, 0)));
                lastStep = -1;
            } else {
                const qint64 step = excess > 64 * 1024
                    ? excess - 32 * 1024
                    : std::max<qint64>(excess / 2 / 1024 * 1024, 1024);
                lastStep = info.st_size;
                if (::fallocate(fd, 0, off_t(info.st_size), off_t(step)) != 0
                    && errno == EOPNOTSUPP) {
                    // No fallocate here: zeros take the room as well.
                    const QByteArray zeros(qsizetype(step), '\0');
                    if (::pwrite(fd, zeros.constData(), size_t(zeros.size()), off_t(info.st_size))
                        < 0)
                        break;
                }
            }
            // btrfs counts what was taken or freed once its transaction is on the disk.
            ::syncfs(fd);
        }
        ::close(fd);
        return false;
    }
    // Gives the filler's room back, as a user who frees the disk.
    bool makeRoom() { return QFile::remove(fillerFolder() + QStringLiteral("/filler")); }

private:
    SmallDisk() = default;

    static int run(const QString &program, const QStringList &arguments,
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels)
    {
        QProcess process;
        process.setProcessChannelMode(channels);
        process.start(program, arguments);
        const bool finished
            = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
        if ((!finished || process.exitCode() != 0) && channels == QProcess::SeparateChannels)
            qWarning().noquote() << program << process.readAllStandardError();
        return finished ? process.exitCode() : -1;
    }

    // A mount namespace of the process's own, made once while it has one thread only: a
    // namespace changes only for the thread that makes it and the threads it starts later.
    static void privateMounts()
    {
        static const bool done = [] {
            if (QDir(QStringLiteral("/proc/self/task"))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .size()
                != 1)
                return false;
            return ::unshare(CLONE_NEWNS) == 0
                && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        Q_UNUSED(done);
    }

    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_below; // where the image of a FUSE disk is mounted
    QString m_fillerFolder; // where the filler goes, when not at the mount point
    QString fillerFolder() const
    {
        return m_fillerFolder.isEmpty() ? m_mountPoint : m_fillerFolder;
    }
    bool m_mounted = false;
};

Q_DECLARE_METATYPE(SmallDisk::Kind)
