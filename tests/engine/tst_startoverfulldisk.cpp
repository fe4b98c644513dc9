// A start of another shape under an earlier recording's name, on a nearly full disk. The start
// cut the earlier EDF file and reserved its own room while the earlier text data, table of
// values and other files still held their blocks, having counted them as given back (and, for
// root, counted blocks no file may take): refused, it left the earlier EDF file empty at every
// level of free space where its first writes fitted only with the earlier files' blocks. On
// btrfs, cutting a file whose blocks a copy or a snapshot shares frees nothing at all. Now the
// earlier files are set aside while the start's own files take their room, and put back when
// the disk cannot hold them: at every level, a refused start leaves every earlier file as it
// was, and a taken one makes a recording the strict reader opens.

#include "recordingfaultfixtures.h"

#include "engine/cortexcore.h"
#include "signal/edfwriter.h"
#include "tests/support/asotheraccount.h"
#include "tests/support/folderstate.h"
#include "tests/support/smalldisk.h"
#include "tests/support/strictedf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace cortexfixtures;
using namespace recordingfaults;

namespace {

// The child that sweeps as another account reads its disk and levels from here.
const char *const childDiskVariable = "ORVEX_START_OVER_DISK";
const char *const childLevelsVariable = "ORVEX_START_OVER_LEVELS";

// The new recording: 128 channels at 1 kHz, with the text data file and the table of values.
constexpr int newChannels = 128;
constexpr int newRate = 1000;

using Files = QMap<QString, QByteArray>;

// The earlier recording "rp": 6 channels at 125 Hz for 4 s with an annotation, with its text
// data file and table of values, as the program writes it. Empty when it could not be made.
Files earlierRecording()
{
    QTemporaryDir dir;
    CortexCore core;
    core.setDataFolder(dir.path() + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    core.enableRecordTDF(true);
    if (!setUp(core, 6, 125) || !core.startRecord(QStringLiteral("rp"), true))
        return {};
    for (int fed = 0; fed < 4 * 125; fed += 25) {
        core.addDataChannelWise(ramp(6, 25, fed));
        if (fed == 250)
            core.addAnnotation(QStringLiteral("earlier"), -1, -1);
    }
    core.stopRecord();
    if (!QTest::qWaitFor([&] { return core.recordFilesInProgress().isEmpty(); }, 20000))
        return {};
    Files files;
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, fileBytes(dir.filePath(name)));
    return files;
}

bool writeFiles(const QString &folder, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(QDir(folder).filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

void emptyFolder(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(QDir(folder).filePath(name));
}

qint64 totalBytes(const Files &files)
{
    qint64 total = 0;
    for (const QByteArray &bytes : files)
        total += bytes.size();
    return total;
}

// One start of the new recording over what folder holds, with free bytes left on the disk
// mounted at mountPoint. Empty when it went as it must; else what went wrong. *taken tells
// whether the start was taken.
QString startOver(const QString &mountPoint, const QString &folder, qint64 free, bool *taken)
{
    // btrfs counts its free room in steps: a filler that overshot once is made anew.
    if (!SmallDisk::leaveFree(mountPoint, free)
        && !(QFile::remove(mountPoint + QStringLiteral("/filler"))
            && SmallDisk::leaveFree(mountPoint, free)))
        return QStringLiteral("the disk could not be filled");
    const QMap<QString, QString> before = folderState(folder);
    CortexCore core;
    core.setDataFolder(folder + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    core.enableRecordTDF(true);
    if (!setUp(core, newChannels, newRate))
        return QStringLiteral("the engine could not be set up");
    *taken = core.startRecord(QStringLiteral("rp"), true);
    if (!*taken) {
        if (!core.lastRecordError().contains(QStringLiteral("full")))
            return QStringLiteral("refused, but not for a full disk: ") + core.lastRecordError();
        if (folderState(folder) != before)
            return QStringLiteral("refused (%1), and the earlier files changed")
                .arg(core.lastRecordError());
        return {};
    }
    for (int fed = 0; fed < 2 * newRate; fed += 100) {
        core.addDataChannelWise(ramp(newChannels, 100, fed));
        if (fed == 500)
            core.addAnnotation(QStringLiteral("new"), -1, -1);
    }
    core.stopRecord();
    if (!QTest::qWaitFor([&] { return core.recordFilesInProgress().isEmpty(); }, 30000))
        return QStringLiteral("taken, and its files were never completed");
    // The disk may have filled after the first record: what it holds is whole all the same.
    const QString edf = QDir(folder).filePath(QStringLiteral("rp.edf"));
    if (strictRecordsAndAnnotations(edf).first < 1)
        return QStringLiteral("taken, and the strict reader refuses its EDF file (%1)")
            .arg(core.lastRecordError());
    for (const QString &name : before.keys()) {
        if (QFileInfo::exists(QDir(folder).filePath(name + QStringLiteral(".earlier~"))))
            return QStringLiteral("taken, and %1 stays set aside").arg(name);
    }
    return {};
}

// Starts at every level (bytes free) in turn, over the earlier files written anew each time;
// one line for each level that went wrong, then a count line "refused N taken M".
QStringList sweep(const QString &mountPoint, const QString &folder, const Files &earlier,
    const QList<qint64> &levels)
{
    QStringList lines;
    int refused = 0;
    int taken = 0;
    for (const qint64 free : levels) {
        bool wasTaken = false;
        emptyFolder(folder);
        const QString wrong = writeFiles(folder, earlier)
            ? startOver(mountPoint, folder, free, &wasTaken)
            : QStringLiteral("the earlier files could not be written");
        (wasTaken ? taken : refused) += 1;
        if (!wrong.isEmpty())
            lines << QStringLiteral("%1 bytes free: %2").arg(free).arg(wrong);
    }
    lines << QStringLiteral("refused %1 taken %2").arg(refused).arg(taken);
    return lines;
}

// Runs on the child, as the other account: the earlier files from the disk's "earlier"
// folder, the sweep over the levels in its "rec" folder, each line printed.
int sweepAsChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
    const QString mountPoint = qEnvironmentVariable(childDiskVariable);
    Files earlier;
    const QDir earlierFolder(mountPoint + QStringLiteral("/earlier"));
    for (const QString &name : earlierFolder.entryList(QDir::Files))
        earlier.insert(name, fileBytes(earlierFolder.filePath(name)));
    QList<qint64> levels;
    for (const QString &level : qEnvironmentVariable(childLevelsVariable).split(QLatin1Char(',')))
        levels << level.toLongLong();
    QTextStream out(stdout);
    for (const QString &line :
        sweep(mountPoint, mountPoint + QStringLiteral("/rec"), earlier, levels))
        out << line << Qt::endl;
    return 0;
}

// The bytes root can still take once nothing is free for everyone on the disk at mountPoint
// (the blocks kept for root); -1 when it cannot be told.
qint64 roomBeyondFree(const QString &mountPoint)
{
    if (!SmallDisk::leaveFree(mountPoint, 0) && !SmallDisk::leaveFree(mountPoint, 4096))
        return -1;
    const QByteArray probe = QFile::encodeName(mountPoint + QStringLiteral("/probe"));
    const int fd = ::open(probe.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    qint64 taken = 0;
    while (::fallocate(fd, 0, off_t(taken), 4096) == 0)
        taken += 4096;
    ::close(fd);
    ::unlink(probe.constData());
    QFile::remove(mountPoint + QStringLiteral("/filler"));
    ::sync();
    return taken;
}

} // namespace

class TestStartOverFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sweepAcrossTheEarlierFilesRoom_data();
    void sweepAcrossTheEarlierFilesRoom();
    void earlierFilesSharedOnBtrfs_data();
    void earlierFilesSharedOnBtrfs();

private:
    Files m_earlier;
};

void TestStartOverFullDisk::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false"));
    m_earlier = earlierRecording();
    QVERIFY(m_earlier.contains(QStringLiteral("rp.edf")));
    QVERIFY(m_earlier.contains(QStringLiteral("rp.tdf")));
    QVERIFY(m_earlier.contains(QStringLiteral("rp.kvd")));
}

void TestStartOverFullDisk::sweepAcrossTheEarlierFilesRoom_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<qint64>("step"); // bytes from level to level
    QTest::addColumn<qint64>("above"); // how far past the first writes the sweep goes
    QTest::newRow("ext4, 1 KiB blocks, as root")
        << SmallDisk::Kind::Ext4 << qint64(8 << 20) << false << qint64(1024) << qint64(12288);
    QTest::newRow("ext4, 1 KiB blocks, as another account")
        << SmallDisk::Kind::Ext4 << qint64(8 << 20) << true << qint64(1024) << qint64(12288);
    // Blocks kept for root: root may take them, another account not.
    QTest::newRow("ext4, 4 KiB blocks, kept for root, as root")
        << SmallDisk::Kind::Ext4KeptForRoot << qint64(8 << 20) << false << qint64(1024)
        << qint64(12288);
    QTest::newRow("ext4, 4 KiB blocks, kept for root, as another account")
        << SmallDisk::Kind::Ext4KeptForRoot << qint64(8 << 20) << true << qint64(1024)
        << qint64(12288);
    // btrfs wants room of its own for a new file's metadata: it takes the start only far
    // above its first writes.
    QTest::newRow("btrfs, as root")
        << SmallDisk::Kind::Btrfs << qint64(0) << false << qint64(16384) << qint64(1 << 20);
    QTest::newRow("tmpfs, as root")
        << SmallDisk::Kind::Tmpfs << qint64(8 << 20) << false << qint64(1024) << qint64(12288);
}

// In 1 KiB steps from where even the earlier files' blocks would not hold the start's first
// writes to past where the disk holds them beside the earlier files.
void TestStartOverFullDisk::sweepAcrossTheEarlierFilesRoom()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(qint64, size);
    QFETCH(bool, otherAccount);
    QFETCH(qint64, step);
    QFETCH(qint64, above);
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    SmallDisk disk(kind, size);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString folder = disk.filePath(QStringLiteral("rec"));
    QVERIFY(QDir().mkpath(folder));
    const qint64 firstWrites = EDFWriter::firstWriteBytes(newChannels, newRate, false);
    // The levels are of the room free for every account: root may fill the blocks kept for it
    // on top (not the room ext4 keeps for itself, which statvfs counts as free for root too).
    const qint64 keptForRoot = otherAccount ? 0 : roomBeyondFree(disk.path());
    QVERIFY(keptForRoot >= 0);
    QList<qint64> levels;
    for (qint64 free = firstWrites - totalBytes(m_earlier) - 4096; free <= firstWrites + above;
         free += step) {
        if (free - keptForRoot >= 4096)
            levels << free - keptForRoot;
    }

    QStringList lines;
    if (!otherAccount) {
        lines = sweep(disk.path(), folder, m_earlier, levels);
    } else {
        const QString earlierFolder = disk.filePath(QStringLiteral("earlier"));
        QVERIFY(QDir().mkpath(earlierFolder));
        QVERIFY(writeFiles(earlierFolder, m_earlier));
        // The disk's own temporary folder lets the other account pass.
        const QString parent = QFileInfo(disk.path()).absolutePath();
        QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 0755), 0);
        for (const QString &path : {disk.path(), folder})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0777), 0);
        QStringList levelTexts;
        for (const qint64 level : levels)
            levelTexts << QString::number(level);
        const OtherAccountRun child
            = runAsOtherAccount({{QString::fromLatin1(childDiskVariable), disk.path()},
                {QString::fromLatin1(childLevelsVariable), levelTexts.join(u',')}});
        QVERIFY2(child.started, qPrintable(child.error));
        if (!child.accountChanged)
            QSKIP("the account cannot be changed here");
        QVERIFY(child.exitedWell);
        lines = child.output.split(u'\n');
    }
    const QString counts = lines.takeLast();
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
    // The band holds both: levels where the start is refused and levels where it is taken.
    QVERIFY2(!counts.startsWith(QStringLiteral("refused 0 "))
            && !counts.endsWith(QStringLiteral(" taken 0")),
        qPrintable(counts));
}

void TestStartOverFullDisk::earlierFilesSharedOnBtrfs_data()
{
    QTest::addColumn<QString>("sharedBy"); // "reflink": copies sharing their blocks; "snapshot"
    QTest::newRow("reflink copies of the earlier files") << QStringLiteral("reflink");
    QTest::newRow("a snapshot of the earlier recording's folder") << QStringLiteral("snapshot");
}

// The earlier files' blocks are shared: cutting them frees nothing, so a start at a few KiB free
// was refused after it had emptied them.
void TestStartOverFullDisk::earlierFilesSharedOnBtrfs()
{
    QFETCH(QString, sharedBy);
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    SmallDisk disk(SmallDisk::Kind::Btrfs, 0);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString folder = disk.filePath(QStringLiteral("rec"));
    QCOMPARE(
        QProcess::execute(QStringLiteral("btrfs"),
            {QStringLiteral("-q"), QStringLiteral("subvolume"), QStringLiteral("create"), folder}),
        0);
    const QString sharing = disk.filePath(QStringLiteral("sharing"));
    if (sharedBy == QLatin1String("reflink")) {
        // The earlier files are copies that share their blocks with the originals beside.
        QVERIFY(QDir().mkpath(sharing));
        QVERIFY(writeFiles(sharing, m_earlier));
        for (const QString &name : m_earlier.keys())
            QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                         {QStringLiteral("--reflink=always"), QDir(sharing).filePath(name),
                             QDir(folder).filePath(name)}),
                0);
    } else {
        QVERIFY(writeFiles(folder, m_earlier));
        QCOMPARE(QProcess::execute(QStringLiteral("btrfs"),
                     {QStringLiteral("-q"), QStringLiteral("subvolume"), QStringLiteral("snapshot"),
                         QStringLiteral("-r"), folder, sharing}),
            0);
    }
    // A refused start leaves the files as they were, shared still, for the next level.
    for (qint64 free = 8 * 1024; free <= 12 * 1024; free += 1024) {
        bool taken = false;
        const QString wrong = startOver(disk.path(), folder, free, &taken);
        QVERIFY2(
            wrong.isEmpty(), qPrintable(QStringLiteral("%1 bytes free: %2").arg(free).arg(wrong)));
        QVERIFY2(!taken, "a few KiB cannot hold the first writes of 128 channels");
    }
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childDiskVariable))
        return sweepAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestStartOverFullDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startoverfulldisk.moc"
