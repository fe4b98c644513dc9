// A start over the files an earlier recording of the same name left. Setting the
// no-copy-on-write attribute needs the file's owner: a start over another account's EDF file
// emptied it (opened with truncation), was refused, and its discard wrote a header and a record
// of zeros there. A start refused after it had cut the earlier files (its first writes did not
// fit once their blocks were counted wrongly, its log's disk was full) left them empty, and one
// wrote through a link or a second name at their names. Now the start looks at every name first
// (what it could not write or must not open refuses it), sets the earlier files aside while it
// makes its own, and puts them back whenever it is refused.

#include "recordingfaultfixtures.h"

#include "engine/cortexcore.h"
#include "foundation/diskwrite.h"
#include "signal/edfrepair.h"
#include "signal/recordingmark.h"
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
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace cortexfixtures;
using namespace recordingfaults;

namespace {

// The child that starts a recording as another account reads its folder from here.
const char *const childFolderVariable = "ORVEX_START_OVER_FOLDER";
// The child that starts a recording and is killed while the disk holds its log.
const char *const killedChildVariable = "ORVEX_START_OVER_KILLED";

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A file of root at path with bytes and the permissions mode.
bool writeFileOfRoot(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray hashOf(const QString &path)
{
    return sha256Of(path);
}

// Runs on the child, as the other account: starts "ld" in folder with the engine's usual
// switches, records three seconds with an annotation and stops. Prints "refused<TAB>error" or
// "recorded<TAB>the record error".
int startAsChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString folder = qEnvironmentVariable(childFolderVariable);
    CortexCore core;
    core.setDataFolder(folder + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    if (!setUp(core, 2, 250))
        return 3;
    QTextStream out(stdout);
    if (!core.startRecord(QStringLiteral("ld"), true)) {
        out << "refused\t" << core.lastRecordError() << Qt::endl;
        return 0;
    }
    int fed = 0;
    auto feed = [&](int blocks) {
        for (int b = 0; b < blocks; ++b, fed += 25)
            core.addDataChannelWise(ramp(2, 25, fed));
    };
    feed(10);
    if (core.addAnnotation(QStringLiteral("over"), -1, -1) < 0)
        return 4;
    feed(20);
    core.stopRecord();
    if (!QTest::qWaitFor([&] { return core.recordFilesInProgress().isEmpty(); }, 20000))
        return 5;
    out << "recorded\t" << core.lastRecordError() << Qt::endl;
    return 0;
}

// Runs on the child that is killed: starts "rp" in folder, whose gate holds the log's first
// lines for good (the earlier files are aside by then) and says so on standard output.
int startAndHoldAsChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CortexCore core;
    core.setDataFolder(qEnvironmentVariable(killedChildVariable) + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(600000);
    core.enableRecordTDF(true);
    core.setRecordingGate([](const QString &path) {
        if (path.endsWith(QStringLiteral(".log"))) {
            std::fputs("held\n", stdout);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        return QString();
    });
    if (!setUp(core, 2, 250))
        return 3;
    core.startRecord(QStringLiteral("rp"), true);
    return 4;
}

// Every file of the folder by name with its bytes' hash.
QMap<QString, QByteArray> folderHashes(const QString &folder)
{
    QMap<QString, QByteArray> hashes;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        hashes.insert(name, hashOf(QDir(folder).filePath(name)));
    return hashes;
}

// An engine of 2 channels at 250 Hz recording into folder; raw adds the BDF+ file of raw
// samples.
struct StartRig
{
    StartRig(const QString &folder, bool raw)
    {
        core.setDataFolder(folder + QLatin1Char('/'));
        core.setFilters(0, 0, 0, 0);
        core.setRecordingWaitMs(AmpleWaitMs);
        core.enableRecordRawEDF(raw);
        core.enableRecordTDF(true);
        set = setUp(core, 2, 250);
    }
    // Records three seconds with an annotation and stops; true when every file was completed.
    bool recordAndStop()
    {
        for (int b = 0; b < 30; ++b, fed += 25) {
            core.addDataChannelWise(ramp(2, 25, fed));
            if (b == 10 && core.addAnnotation(QStringLiteral("over"), -1, -1) < 0)
                return false;
        }
        core.stopRecord();
        return QTest::qWaitFor([&] { return core.recordFilesInProgress().isEmpty(); }, 20000)
            && core.lastRecordError().isEmpty();
    }
    CortexCore core;
    bool set = false;
    int fed = 0;
};

// Seams of the disk's renames, cleared when the test ends however it ends.
struct RenameFault
{
    // The renames from names that end with one of suffixes fail (EIO).
    explicit RenameFault(const QStringList &suffixes)
    {
        DiskWrite::setWatch([suffixes](DiskWrite::Operation operation, const QString &path) {
            const bool failing = std::any_of(suffixes.cbegin(), suffixes.cend(),
                [&](const QString &suffix) { return path.endsWith(suffix); });
            return operation == DiskWrite::Operation::Rename && failing ? EIO : 0;
        });
    }
    ~RenameFault() { DiskWrite::setWatch(nullptr); }
    RenameFault(const RenameFault &) = delete;
    RenameFault &operator=(const RenameFault &) = delete;
};

} // namespace

class TestRecordingStartOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false")); }
    void startOverFilesOfAnotherAccount_data();
    void startOverFilesOfAnotherAccount();
    void startRefusedAtItsLogLeavesTheEarlierFiles_data();
    void startRefusedAtItsLogLeavesTheEarlierFiles();
    void startOnADiskTooFullForItsFirstWrites_data();
    void startOnADiskTooFullForItsFirstWrites();
    void startOverWhatIsAtItsNames_data();
    void startOverWhatIsAtItsNames();
    void startOverAnAppendOnlyLog();
    void earlierFilesThatCannotBeMoved_data();
    void earlierFilesThatCannotBeMoved();
    void startKilledWhileTheEarlierFilesAreAside();
};

void TestRecordingStartOver::startOverFilesOfAnotherAccount_data()
{
    // A file of root beside ld.edf that the other account may not write (the start writes it).
    QTest::addColumn<QString>("readOnly");
    QTest::newRow("EDF file of root, writable by all") << QString();
    QTest::newRow("and a log it may not write") << QStringLiteral("ld.log");
    // The table of values: looked at as the log is, so the start is refused before it replaces
    // the EDF file (it was taken, and its stop then failed on the table).
    QTest::newRow("and a table of values it may not write") << QStringLiteral("ld.kvd");
}

void TestRecordingStartOver::startOverFilesOfAnotherAccount()
{
    QFETCH(QString, readOnly);
    if (::geteuid() != 0)
        QSKIP("starting as another account needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder the other account may write in.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString edf = dir.filePath(QStringLiteral("ld.edf"));
    QVERIFY(writeFileOfRoot(edf, randomBytes(100000), 0666));
    if (!readOnly.isEmpty())
        QVERIFY(writeFileOfRoot(dir.filePath(readOnly), "an earlier recording's file\r\n", 0644));
    const QMap<QString, QByteArray> before = folderHashes(dir.path());

    const OtherAccountRun child
        = runAsOtherAccount({{QString::fromLatin1(childFolderVariable), dir.path()}});
    QVERIFY2(child.started, qPrintable(child.error));
    if (!child.accountChanged)
        QSKIP("the account cannot be changed here");
    QVERIFY(child.exitedWell);
    const QString answer = child.output;

    if (!readOnly.isEmpty()) {
        // Refused before any file was replaced: the earlier files as they were, nothing new.
        QCOMPARE(folderHashes(dir.path()), before);
        QVERIFY(!RecordingMark::existsFor(dir.filePath(QStringLiteral("ld"))));
        QVERIFY2(answer.startsWith(QStringLiteral("refused\t") + readOnly
                     + QStringLiteral(": the file there cannot be opened for writing (")),
            qPrintable(answer));
        return;
    }
    // Taken and recorded, as when the file was the account's own.
    QCOMPARE(answer, QStringLiteral("recorded")); // and no record error after it
    QCOMPARE(edfSamples(edf), qint64(750));
    const QList<Kept> annotations = strictAnnotations(edf);
    QVERIFY2(annotations.size() == 1 && annotations.first().text == "over",
        qPrintable(describe(annotations)));
    QVERIFY(!RecordingMark::existsFor(dir.filePath(QStringLiteral("ld"))));
}

// A start refused once it had replaced the earlier EDF file (the log's disk full at its first
// lines) completed that file on its way out: a header and a record of zeros in place of the
// earlier recording; later it left the file empty. Now the earlier file is put back, the very
// file it was, and the start's own files (zeros of a first record's room where the file system
// has no fallocate) are gone.
void TestRecordingStartOver::startRefusedAtItsLogLeavesTheEarlierFiles_data()
{
    QTest::addColumn<bool>("withoutFallocate");
    QTest::newRow("a folder of the machine's disk") << false;
    // There the room of the first record is written as zeros.
    QTest::newRow("ext4 without fallocate") << true;
}

void TestRecordingStartOver::startRefusedAtItsLogLeavesTheEarlierFiles()
{
    QFETCH(bool, withoutFallocate);
    std::unique_ptr<SmallDisk> disk;
    QTemporaryDir dir;
    QString folder = dir.path();
    if (withoutFallocate) {
        disk = std::make_unique<SmallDisk>(SmallDisk::Kind::Ext4WithoutFallocate, 4 << 20);
        if (!disk->mounted())
            QSKIP("mounting a file system is not permitted here");
        folder = disk->path();
    }
    DiskGate log(QStringLiteral(".log"));
    CortexCore core;
    core.setDataFolder(folder + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    core.setRecordingGate(log.gate());
    QVERIFY(setUp(core, 2, 250));
    const QString edf = folder + QStringLiteral("/ld.edf");
    QVERIFY(writeFileOfRoot(edf, randomBytes(100000), 0644));
    QVERIFY(writeFileOfRoot(folder + QStringLiteral("/ld.log"), "earlier lines\r\n", 0644));
    const QMap<QString, QString> before = folderState(folder);
    log.fail(qt_error_string(ENOSPC));
    QVERIFY(!core.startRecord(QStringLiteral("ld"), true));
    QVERIFY2(core.lastRecordError().startsWith(
                 QStringLiteral("the disk of the recording's folder is full (ld.log: ")),
        qPrintable(core.lastRecordError()));
    QCOMPARE(describeState(folderState(folder)), describeState(before));
}

void TestRecordingStartOver::startOnADiskTooFullForItsFirstWrites_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("taken");
    // 128 channels at 1 kHz: a first write of about 290 KB; the earlier file holds 100 KB, which
    // the start no longer gives back before its own files hold their room: a count of the blocks
    // it would give back was wrong where another file shares them or root's reserve counted.
    QTest::newRow("ext4, 50 KB free") << SmallDisk::Kind::Ext4 << qint64(50000) << false;
    QTest::newRow("tmpfs, 100 KB free") << SmallDisk::Kind::Tmpfs << qint64(100000) << false;
    QTest::newRow("tmpfs, 220 KB free: would fit with the earlier file's blocks")
        << SmallDisk::Kind::Tmpfs << qint64(220000) << false;
    QTest::newRow("tmpfs, 400 KB free") << SmallDisk::Kind::Tmpfs << qint64(400000) << true;
}

// A start that could not write its EDF file's first record replaced the earlier file first.
// Now the earlier file is aside while the start's files take their room: a start the disk
// cannot hold leaves it as it was; one it holds is taken as before.
void TestRecordingStartOver::startOnADiskTooFullForItsFirstWrites()
{
    QFETCH(SmallDisk::Kind, kind);
    QFETCH(qint64, free);
    QFETCH(bool, taken);
    SmallDisk disk(kind, 4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString edf = disk.filePath(QStringLiteral("ld.edf"));
    QVERIFY(writeFileOfRoot(edf, randomBytes(100000), 0644));
    QVERIFY(disk.leaveFree(free));
    CortexCore core;
    core.setDataFolder(disk.path() + QLatin1Char('/'));
    core.setFilters(0, 0, 0, 0);
    core.setRecordingWaitMs(AmpleWaitMs);
    // The table of values would want room of its own beside the first writes.
    core.enableRecordKVD(false);
    QVERIFY(setUp(core, 128, 1000));
    const QMap<QString, QByteArray> before = folderHashes(disk.path());

    const bool started = core.startRecord(QStringLiteral("ld"), true);
    if (started) {
        core.stopRecord();
        QTRY_VERIFY_WITH_TIMEOUT(core.recordFilesInProgress().isEmpty(), 20000);
    }
    QVERIFY2(started == taken, qPrintable(core.lastRecordError()));
    if (taken) {
        QVERIFY(strictRecordsAndAnnotations(edf).first >= 1);
        return;
    }
    QVERIFY2(core.lastRecordError().startsWith(
                 QStringLiteral("the disk of the recording's folder is full (ld.edf: ")),
        qPrintable(core.lastRecordError()));
    QCOMPARE(folderHashes(disk.path()), before);
    QVERIFY(!RecordingMark::existsFor(disk.filePath(QStringLiteral("ld"))));
}

void TestRecordingStartOver::startOverWhatIsAtItsNames_data()
{
    // What stands at one of the names before the start: "fifo", "device", "folder", "link" (to
    // a file of another folder), "second name" (a file with another name in the folder),
    // "in the way" (a file at the name the EDF file is set aside to).
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("refusal"); // empty: the start is taken
    QTest::newRow("FIFO at the raw file's name")
        << QStringLiteral("fifo") << QStringLiteral("rp.raw.bdf") << true
        << QStringLiteral("rp.raw.bdf: a FIFO is there, not a file");
    QTest::newRow("device at the raw file's name")
        << QStringLiteral("device") << QStringLiteral("rp.raw.bdf") << true
        << QStringLiteral("rp.raw.bdf: a device is there, not a file");
    QTest::newRow("FIFO at the log's name")
        << QStringLiteral("fifo") << QStringLiteral("rp.log") << false
        << QStringLiteral("rp.log: a FIFO is there, not a file");
    QTest::newRow("folder at the text file's name")
        << QStringLiteral("folder") << QStringLiteral("rp.tdf") << false
        << QStringLiteral("rp.tdf: a folder is there, not a file");
    QTest::newRow("link at the log's name")
        << QStringLiteral("link") << QStringLiteral("rp.log") << false
        << QStringLiteral("rp.log: a link is there; the recording's log is added to, never "
                          "written through a link");
    QTest::newRow("second name of the log")
        << QStringLiteral("second name") << QStringLiteral("rp.log") << false
        << QStringLiteral("rp.log: the file there has a second name");
    QTest::newRow("a file where the EDF file is set aside")
        << QStringLiteral("in the way") << QStringLiteral("rp.edf.earlier~") << false
        << QStringLiteral("rp.edf.earlier~: something is in the way of the start");
    QTest::newRow("link at the EDF file's name")
        << QStringLiteral("link") << QStringLiteral("rp.edf") << false << QString();
    QTest::newRow("second name of the EDF file")
        << QStringLiteral("second name") << QStringLiteral("rp.edf") << false << QString();
    QTest::newRow("link at the raw file's name")
        << QStringLiteral("link") << QStringLiteral("rp.raw.bdf") << true << QString();
}

// A FIFO or a device at the raw file's name refused the start only once the EDF file had been
// emptied (a FIFO after a wait of 2 s, its open left hanging); a link at the EDF file's name was
// written through (another folder's file replaced), and a second name of it was overwritten
// with the new recording. Now what is at every name is looked at before anything is touched,
// and a name is replaced as a name, never written through.
void TestRecordingStartOver::startOverWhatIsAtItsNames()
{
    QFETCH(QString, what);
    QFETCH(QString, name);
    QFETCH(bool, raw);
    QFETCH(QString, refusal);
    if (what == QLatin1String("device") && ::geteuid() != 0)
        QSKIP("making a device needs root");
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString folder = dir.path();
    auto at = [&](const QString &file) { return QDir(folder).filePath(file); };
    QList<QString> earlier {QStringLiteral("rp.edf"), QStringLiteral("rp.tdf"),
        QStringLiteral("rp.kvd"), QStringLiteral("rp.log")};
    if (raw)
        earlier.append(QStringLiteral("rp.raw.bdf"));
    for (const QString &file : earlier)
        QVERIFY(writeFileOfRoot(at(file), randomBytes(5000), 0644));
    const QByteArray target = QFile::encodeName(at(name));
    const QString outside = elsewhere.filePath(QStringLiteral("other.edf"));
    QVERIFY(writeFileOfRoot(outside, randomBytes(7000), 0644));
    const QByteArray outsideHash = hashOf(outside);
    const QString secondName = at(QStringLiteral("kept.bin"));
    if (what != QLatin1String("second name") && what != QLatin1String("in the way"))
        QCOMPARE(::unlink(target.constData()), 0);
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(target.constData(), 0600), 0);
    else if (what == QLatin1String("device"))
        QCOMPARE(::mknod(target.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(at(name)));
    else if (what == QLatin1String("link"))
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), target.constData()), 0);
    else if (what == QLatin1String("second name"))
        QCOMPARE(::link(target.constData(), QFile::encodeName(secondName).constData()), 0);
    else if (what == QLatin1String("in the way"))
        QVERIFY(writeFileOfRoot(at(name), "not ours", 0644));
    const QMap<QString, QString> before = folderState(folder);
    const QByteArray secondNameHash = QFileInfo::exists(secondName) ? hashOf(secondName) : "";

    StartRig rig(folder, raw);
    QVERIFY(rig.set);
    const bool started = rig.core.startRecord(QStringLiteral("rp"), true);
    if (!refusal.isEmpty()) {
        QVERIFY(!started);
        QVERIFY2(
            rig.core.lastRecordError().startsWith(refusal), qPrintable(rig.core.lastRecordError()));
        QCOMPARE(describeState(folderState(folder)), describeState(before));
        QCOMPARE(hashOf(outside), outsideHash);
        return;
    }
    QVERIFY2(started, qPrintable(rig.core.lastRecordError()));
    QVERIFY2(rig.recordAndStop(), qPrintable(rig.core.lastRecordError()));
    // The name holds the new recording's own file; what the link led to and the second name
    // keep their bytes.
    QVERIFY(!QFileInfo(at(name)).isSymLink());
    const QList<Kept> annotations = strictAnnotations(at(QStringLiteral("rp.edf")));
    QVERIFY2(annotations.size() == 1 && annotations.first().text == "over",
        qPrintable(describe(annotations)));
    if (raw)
        QVERIFY(strictRecordsAndAnnotations(at(QStringLiteral("rp.raw.bdf"))).first >= 3);
    QCOMPARE(hashOf(outside), outsideHash);
    if (!secondNameHash.isEmpty()) {
        QCOMPARE(hashOf(secondName), secondNameHash);
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(secondName).constData(), &status), 0);
        QCOMPARE(status.st_nlink, nlink_t(1));
    }
    QVERIFY(!QFileInfo::exists(at(name + QLatin1String(".earlier~"))));
    QVERIFY(!RecordingMark::existsFor(at(QStringLiteral("rp"))));
}

// The recording opens its log for appending, which an append-only file allows; the look before
// the start opened it for writing without appending and refused every start of that name.
void TestRecordingStartOver::startOverAnAppendOnlyLog()
{
    if (::geteuid() != 0)
        QSKIP("making a file append-only needs root");
    SmallDisk disk(SmallDisk::Kind::Ext4, 4 << 20);
    if (!disk.mounted())
        QSKIP("mounting a file system is not permitted here");
    const QString log = disk.filePath(QStringLiteral("rp.log"));
    QVERIFY(writeFileOfRoot(log, "an earlier recording's log\r\n", 0644));
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {QStringLiteral("+a"), log});
    QVERIFY(chattr.waitForFinished(20000));
    if (chattr.exitStatus() != QProcess::NormalExit || chattr.exitCode() != 0)
        QSKIP("chattr is not available here");
    auto appendOnly = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-a"), log});
    });
    StartRig rig(disk.path(), false);
    QVERIFY(rig.set);
    QVERIFY2(
        rig.core.startRecord(QStringLiteral("rp"), true), qPrintable(rig.core.lastRecordError()));
    QVERIFY2(rig.recordAndStop(), qPrintable(rig.core.lastRecordError()));
    const QByteArray lines = fileBytes(log);
    QVERIFY(lines.startsWith("an earlier recording's log\r\n"));
    QVERIFY(lines.contains("\tover"));
}

void TestRecordingStartOver::earlierFilesThatCannotBeMoved_data()
{
    QTest::addColumn<QStringList>("failing"); // the renames from names that end so fail (EIO)
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("markStays");
    // The EDF file is set aside first, the text file after it: the EDF file is put back.
    QTest::newRow("the text file cannot be set aside")
        << QStringList {QStringLiteral("rp.tdf")}
        << QStringLiteral("rp.tdf: the earlier file could not be set aside (") << false;
    // The EDF file set aside before it cannot be put back either: the mark stays for the
    // start-up repair (it went, and the file stayed aside for good).
    QTest::newRow("the text file cannot be set aside, nor the EDF file put back")
        << QStringList {QStringLiteral("rp.tdf"), QStringLiteral("rp.edf.earlier~")}
        << QStringLiteral("rp.tdf: the earlier file could not be set aside (") << true;
    // The log refuses the start; putting the EDF file back fails: it waits under its aside name
    // for the start-up repair, with the mark that leads the repair to it.
    QTest::newRow("the EDF file cannot be put back")
        << QStringList {QStringLiteral("rp.edf.earlier~")}
        << QStringLiteral("the disk of the recording's folder is full (rp.log: ") << true;
}

void TestRecordingStartOver::earlierFilesThatCannotBeMoved()
{
    QFETCH(QStringList, failing);
    QFETCH(QString, refusal);
    QFETCH(bool, markStays);
    QTemporaryDir dir;
    const QString folder = dir.path();
    auto at = [&](const QString &file) { return QDir(folder).filePath(file); };
    for (const QString &file :
        {QStringLiteral("rp.edf"), QStringLiteral("rp.tdf"), QStringLiteral("rp.log")})
        QVERIFY(writeFileOfRoot(at(file), randomBytes(5000), 0644));
    const QMap<QString, QString> before = folderState(folder);
    DiskGate log(QStringLiteral(".log"));
    StartRig rig(folder, false);
    QVERIFY(rig.set);
    rig.core.setRecordingGate(log.gate());
    if (markStays)
        log.fail(qt_error_string(ENOSPC));
    RenameFault fault(failing);
    QVERIFY(!rig.core.startRecord(QStringLiteral("rp"), true));
    const QString error = rig.core.lastRecordError();
    QVERIFY2(error.startsWith(refusal), qPrintable(error));
    if (!markStays) {
        QCOMPARE(describeState(folderState(folder)), describeState(before));
        QVERIFY(!RecordingMark::existsFor(at(QStringLiteral("rp"))));
        return;
    }
    QVERIFY2(error.contains(QStringLiteral(
                 "rp.edf: the earlier file could not be put back from rp.edf.earlier~ (")),
        qPrintable(error));
    QVERIFY(RecordingMark::existsFor(at(QStringLiteral("rp"))));
    QMap<QString, QString> expected = before;
    expected.insert(QStringLiteral("rp.edf.earlier~"), before.value(QStringLiteral("rp.edf")));
    expected.remove(QStringLiteral("rp.edf"));
    QMap<QString, QString> after = folderState(folder);
    after.remove(QStringLiteral("rp.recording~"));
    QCOMPARE(describeState(after), describeState(expected));
}

// A start killed while the earlier files are aside leaves them under their aside names beside
// its mark, and its own files under their names: the start-up repair puts every earlier file
// back, the very file it was.
void TestRecordingStartOver::startKilledWhileTheEarlierFilesAreAside()
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    auto at = [&](const QString &file) { return QDir(folder).filePath(file); };
    for (const QString &file : {QStringLiteral("rp.edf"), QStringLiteral("rp.tdf"),
             QStringLiteral("rp.kvd"), QStringLiteral("rp.log")})
        QVERIFY(writeFileOfRoot(at(file), randomBytes(5000), 0644));
    QMap<QString, QString> before = folderState(folder);
    const QByteArray earlierLog = fileBytes(at(QStringLiteral("rp.log")));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(killedChildVariable), folder);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QByteArray said; // gathered: the macro reads its condition once more at the end
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("held")
            || child.state() == QProcess::NotRunning,
        60000);
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();
    QVERIFY(child.waitForFinished(60000));
    QVERIFY(QFileInfo::exists(at(QStringLiteral("rp.edf.earlier~"))));
    QVERIFY(RecordingMark::existsFor(at(QStringLiteral("rp"))));

    EDFRepair::Options now;
    now.settle = std::chrono::milliseconds(0);
    EDFRepair::repairFolder(folder, now);
    QVERIFY(!RecordingMark::existsFor(at(QStringLiteral("rp"))));
    // The log keeps its earlier lines; the repair may say there what it put back.
    QVERIFY(fileBytes(at(QStringLiteral("rp.log"))).startsWith(earlierLog));
    QMap<QString, QString> after = folderState(folder);
    after.remove(QStringLiteral("rp.log"));
    before.remove(QStringLiteral("rp.log"));
    QCOMPARE(describeState(after), describeState(before));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childFolderVariable))
        return startAsChild(argc, argv);
    if (qEnvironmentVariableIsSet(killedChildVariable))
        return startAndHoldAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecordingStartOver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordingstartover.moc"
