// A start over the files an earlier recording of the same name left. Setting the
// no-copy-on-write attribute needs the file's owner: a start over another account's EDF file
// emptied it (opened with truncation), was refused, and its discard wrote a header and a record
// of zeros there. Now the attribute is no condition, the start looks at the earlier files before
// it replaces any (one it could not write, a disk that could not hold its first writes), and a
// start refused later lets go of its EDF files without completing them.

#include "recordingfaultfixtures.h"

#include "engine/cortexcore.h"
#include "signal/recordingmark.h"
#include "tests/support/smalldisk.h"
#include "tests/support/strictedf.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace cortexfixtures;
using namespace recordingfaults;

namespace {

// The child that starts a recording as another account reads its folder from here.
const char *const childFolderVariable = "ORVEX_START_OVER_FOLDER";
constexpr uid_t nobody = 65534;
constexpr int cannotChangeAccount = 125;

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
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex();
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

// Every file of the folder by name with its bytes' hash.
QMap<QString, QByteArray> folderHashes(const QString &folder)
{
    QMap<QString, QByteArray> hashes;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        hashes.insert(name, hashOf(QDir(folder).filePath(name)));
    return hashes;
}

} // namespace

class TestRecordingStartOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*.debug=false")); }
    void startOverFilesOfAnotherAccount_data();
    void startOverFilesOfAnotherAccount();
    void startRefusedAfterReplacingLeavesNoZeros_data();
    void startRefusedAfterReplacingLeavesNoZeros();
    void startOnADiskTooFullForItsFirstWrites_data();
    void startOnADiskTooFullForItsFirstWrites();
};

void TestRecordingStartOver::startOverFilesOfAnotherAccount_data()
{
    QTest::addColumn<bool>("logOfRoot"); // ld.log of root that the other account may not write
    QTest::newRow("EDF file of root, writable by all") << false;
    QTest::newRow("and a log it may not write") << true;
}

void TestRecordingStartOver::startOverFilesOfAnotherAccount()
{
    QFETCH(bool, logOfRoot);
    if (::geteuid() != 0)
        QSKIP("starting as another account needs root");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder the other account may write in.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString edf = dir.filePath(QStringLiteral("ld.edf"));
    const QString log = dir.filePath(QStringLiteral("ld.log"));
    QVERIFY(writeFileOfRoot(edf, randomBytes(100000), 0666));
    if (logOfRoot)
        QVERIFY(writeFileOfRoot(log, "an earlier recording's log\r\n", 0644));
    const QMap<QString, QByteArray> before = folderHashes(dir.path());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childFolderVariable), dir.path());
    child.setProcessEnvironment(environment);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(cannotChangeAccount);
    });
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    if (child.exitCode() == cannotChangeAccount)
        QSKIP("the account cannot be changed here");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString answer = QString::fromUtf8(child.readAllStandardOutput()).trimmed();

    if (logOfRoot) {
        // Refused before any file was replaced: the earlier files as they were, nothing new.
        QCOMPARE(folderHashes(dir.path()), before);
        QVERIFY(!RecordingMark::existsFor(dir.filePath(QStringLiteral("ld"))));
        QVERIFY2(answer.startsWith(QStringLiteral(
                     "refused\tld.log: the file there cannot be opened for writing (")),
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
// earlier recording.
void TestRecordingStartOver::startRefusedAfterReplacingLeavesNoZeros_data()
{
    QTest::addColumn<bool>("withoutFallocate");
    QTest::newRow("a folder of the machine's disk") << false;
    // There the room of the first record is written as zeros.
    QTest::newRow("ext4 without fallocate") << true;
}

void TestRecordingStartOver::startRefusedAfterReplacingLeavesNoZeros()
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
    log.fail(qt_error_string(ENOSPC));
    QVERIFY(!core.startRecord(QStringLiteral("ld"), true));
    QVERIFY2(core.lastRecordError().startsWith(
                 QStringLiteral("the disk of the recording's folder is full (ld.log: ")),
        qPrintable(core.lastRecordError()));
    // The file was replaced (the start had begun to write it), but holds nothing made up.
    QCOMPARE(QFileInfo(edf).size(), qint64(0));
    QCOMPARE(QDir(folder).entryList({QStringLiteral("ld*")}, QDir::Files | QDir::Hidden),
        QList<QString> {QStringLiteral("ld.edf")});
}

void TestRecordingStartOver::startOnADiskTooFullForItsFirstWrites_data()
{
    QTest::addColumn<SmallDisk::Kind>("kind");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("taken");
    // 128 channels at 1 kHz: a first write of about 290 KB; the earlier file gives back 100 KB.
    // (The blocks ext4 keeps for its own use count as free for root: counted generously. tmpfs
    // keeps none.)
    QTest::newRow("ext4, 50 KB free: not even with the earlier file's blocks")
        << SmallDisk::Kind::Ext4 << qint64(50000) << false;
    QTest::newRow("tmpfs, 100 KB free: not even with the earlier file's blocks")
        << SmallDisk::Kind::Tmpfs << qint64(100000) << false;
    QTest::newRow("tmpfs, 220 KB free: with the earlier file's blocks")
        << SmallDisk::Kind::Tmpfs << qint64(220000) << true;
}

// A start that could not write its EDF file's first record replaced the earlier file first.
// The disk's free room, counting the blocks the replaced files give back, is now known to be
// too small before anything is replaced; a start it fits is taken as before.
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
    if (taken)
        return;
    QVERIFY2(core.lastRecordError().startsWith(
                 QStringLiteral("the disk of the recording's folder is full (ld.edf: ")),
        qPrintable(core.lastRecordError()));
    QCOMPARE(folderHashes(disk.path()), before);
    QVERIFY(!RecordingMark::existsFor(disk.filePath(QStringLiteral("ld"))));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childFolderVariable))
        return startAsChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestRecordingStartOver test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordingstartover.moc"
