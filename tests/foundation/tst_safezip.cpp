/*
 * Tests the archive unpacker on entry names, on archives that must fail without touching the
 * target folder, and on a target folder that is missing or is a link. Each hostile row pairs an
 * unpack function with an archive built by makeTestZip. The function is either extractInto, which
 * replaces top-level entries, or replaceFolder with a 1000-byte limit. The test fills the target
 * with old files, snapshots the whole temporary folder, and requires a failure, an error text and
 * an identical snapshot afterwards. Further rows give a good archive to an abandon callback that
 * gives up after zero, one or two checks.
 */
#include "foundation/safezip.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/testzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Unpack = std::function<bool(const QByteArray &, const QString &, QString *)>;

// Creates the parent folders first, so a path such as games/chess/sub/a.txt can be written into an
// empty temporary folder.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Lets the std::function type travel through addColumn and QFETCH as a test column.
Q_DECLARE_METATYPE(Unpack)

// All-or-nothing unpacking of archives from outside, both ways: replacing the top-level entries
// (the web interface) and merging over a folder (game packages).
class tst_SafeZip : public QObject
{
    Q_OBJECT

private slots:
    void entryNames_data();
    void entryNames();
    void hostileArchivesChangeNothing_data();
    void hostileArchivesChangeNothing();
    void replaceFolderIntoAMissingFolder();
    void replaceFolderRefusesALinkedTarget();
};

void tst_SafeZip::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("file") << "index.html" << true;
    QTest::newRow("nested") << "js/app/main.js" << true;
    // A trailing slash is accepted for a folder entry, while the doubled slash in a//b below is
    // refused.
    QTest::newRow("folder entry") << "css/" << true;
    QTest::newRow("parent") << "../evil.txt" << false;
    QTest::newRow("parent inside") << "js/../../evil.txt" << false;
    QTest::newRow("absolute") << "/etc/evil" << false;
    QTest::newRow("backslash") << "..\\evil.txt" << false;
    QTest::newRow("drive") << "C:/evil.txt" << false;
    QTest::newRow("dot") << "./x" << false;
    QTest::newRow("double slash") << "a//b" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_SafeZip::entryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(SafeZip::isSafeEntryName(name), safe);
}

void tst_SafeZip::hostileArchivesChangeNothing_data()
{
    QTest::addColumn<Unpack>("unpack");
    QTest::addColumn<QByteArray>("archive");
    const Unpack replace = [](const QByteArray &data, const QString &target, QString *error) {
        return SafeZip::extractInto(data, target, {}, nullptr, error);
    };
    SafeZipLimits small;
    // The folder form gets a 1000-byte total, so the 5000-byte big.bin row fails on size.
    small.maxTotalBytes = 1000;
    const Unpack folder = [small](const QByteArray &data, const QString &target, QString *error) {
        return SafeZip::replaceFolder(data, target, nullptr, error, small);
    };
    QByteArray page; // little redundancy, so the compressed entry stays about as long
    for (int i = 0; i < 300; ++i)
        page.append(char(i * 7 % 251));
    const QByteArray good = makeTestZip({{"index.html", page}, {"sub/a.txt", "new a"}});
    QByteArray damaged = good;
    damaged[150] = char(damaged[150] ^ 0x5a); // inside the first entry's data
    const QList<QPair<const char *, QByteArray>> archives {
        {"zip-slip", makeTestZip({{"index.html", "new"}, {"../evil.txt", "x"}})},
        {"zip-slip inside", makeTestZip({{"index.html", "new"}, {"sub/../../evil.txt", "x"}})},
        {"absolute name", makeTestZip({{"index.html", "new"}, {"/tmp/evil.txt", "x"}})},
        {"backslash", makeTestZip({{"index.html", "new"}, {"..\\evil.txt", "x"}})},
        {"link entry", makeTestZip({{"index.html", "new"}, {"sub", "/", true}})},
        {"not a zip", QByteArray("PK") + QByteArray(500, 'x')},
        {"empty data", QByteArray()},
        {"truncated", good.left(good.size() - 30)},
        {"damaged entry", damaged},
        {"too large", makeTestZip({{"index.html", "new"}, {"big.bin", QByteArray(5000, 'b')}})},
    };
    for (const auto &[name, data] : archives) {
        // The replacing form has the default limits: its "too large" row is the folder's alone.
        if (QByteArray(name) != "too large")
            QTest::addRow("replace, %s", name) << replace << data;
        QTest::addRow("folder, %s", name) << folder << data;
    }
    // A good archive given up (the program stops) before each entry and before the move.
    for (int allowed = 0; allowed < 3; ++allowed) {
        // Each call of abandoning builds fresh limits with a new counter, and the shared_ptr lets
        // every copy of the callback count on that one number. With allowed 2, the first two calls
        // see 0 and 1 and return false, and the third sees 2 and returns true, so the unpack gives
        // up at its third check.
        const auto abandoning = [allowed] {
            SafeZipLimits limits;
            limits.abandon
                = [allowed, calls = std::make_shared<int>(0)] { return (*calls)++ >= allowed; };
            return limits;
        };
        QTest::addRow("replace, abandoned after %d checks", allowed) << Unpack(
            [abandoning](const QByteArray &data, const QString &target, QString *error) {
                return SafeZip::extractInto(data, target, {}, nullptr, error, abandoning());
            }) << good;
        QTest::addRow("folder, abandoned after %d checks", allowed) << Unpack(
            [abandoning](const QByteArray &data, const QString &target, QString *error) {
                return SafeZip::replaceFolder(data, target, nullptr, error, abandoning());
            }) << good;
    }
}

void tst_SafeZip::hostileArchivesChangeNothing()
{
    QFETCH(Unpack, unpack);
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    const QString target = dir.path() + "/games/chess";
    write(target + "/index.html", "old");
    write(target + "/sub/a.txt", "old a");
    // Taken over the whole temporary folder and not just the target, so a file written outside the
    // target, such as evil.txt one level up in games, also shows as a difference.
    const QStringList before = folderSnapshot(dir.path());

    QString error;
    QVERIFY(!unpack(archive, target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(folderSnapshot(dir.path()), before); // no file changed, no staging folder left
}

void tst_SafeZip::replaceFolderIntoAMissingFolder()
{
    QTemporaryDir dir;
    const QString target = dir.path() + "/games/chess";
    QString error;
    // The parent games folder does not exist either, so the call must create the whole path.
    QVERIFY2(SafeZip::replaceFolder(makeTestZip({{"version.txt", "1.0"}}), target, nullptr, &error),
        qPrintable(error));
    QCOMPARE(read(target + "/version.txt"), "1.0");
}

void tst_SafeZip::replaceFolderRefusesALinkedTarget()
{
    // A target that is a link would put the archive wherever the link points.
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/outside");
    QDir().mkpath(dir.path() + "/games");
    // games/chess is a symbolic link to the sibling outside folder.
    QVERIFY(QFile::link(dir.path() + "/outside", dir.path() + "/games/chess"));
    QString error;
    QVERIFY(!SafeZip::replaceFolder(
        makeTestZip({{"index.html", "new"}}), dir.path() + "/games/chess", nullptr, &error));
    QVERIFY(error.contains("link"));
    // Nothing may have been written through the link.
    QVERIFY(QDir(dir.path() + "/outside").isEmpty());
}

QTEST_GUILESS_MAIN(tst_SafeZip)
#include "tst_safezip.moc"
