// What the program opens or removes as its own file: only a regular file of one name. A link, a
// FIFO or a second name of another file is refused before anything is written or removed, and
// the file behind it stays as it was.

#include "foundation/ownfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestOwnFile : public QObject
{
    Q_OBJECT

private slots:
    void onlyOwnFilesAreWrittenOrRemoved_data();
    void onlyOwnFilesAreWrittenOrRemoved();
};

void TestOwnFile::onlyOwnFilesAreWrittenOrRemoved_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("stranger"); // what strangerAt() says stands there
    QTest::newRow("regular file") << QStringLiteral("regular") << true << QString();
    QTest::newRow("nothing there yet") << QStringLiteral("missing") << true << QString();
    QTest::newRow("symbolic link")
        << QStringLiteral("symlink") << false << QStringLiteral("a symbolic link");
    QTest::newRow("dangling symbolic link")
        << QStringLiteral("dangling") << false << QStringLiteral("a symbolic link");
    QTest::newRow("hard link") << QStringLiteral("hardlink") << false
                               << QStringLiteral("a file with a second name (a hard link)");
    QTest::newRow("FIFO") << QStringLiteral("fifo") << false << QStringLiteral("a FIFO");
    QTest::newRow("folder") << QStringLiteral("folder") << false << QStringLiteral("a folder");
}

void TestOwnFile::onlyOwnFilesAreWrittenOrRemoved()
{
    QFETCH(QString, kind);
    QFETCH(bool, own);
    QFETCH(QString, stranger);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("outside\n");
    }
    const QString path = dir.filePath(QStringLiteral("own.log"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == u"regular") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("own\n");
    } else if (kind == u"symlink") {
        QVERIFY(QFile::link(outside, path));
    } else if (kind == u"dangling") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("not there")), path));
    } else if (kind == u"hardlink") {
        QCOMPARE(::link(QFile::encodeName(outside).constData(), name.constData()), 0);
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    }
    struct stat before = {};
    const bool existed = ::lstat(name.constData(), &before) == 0;

    QCOMPARE(OwnFile::isOwn(path), own && kind != u"missing");
    // Told without opening it: a FIFO's open would wait.
    QCOMPARE(OwnFile::strangerAt(path), stranger);
    QFile file;
    QString error;
    // A FIFO would block an ordinary open for writing until a reader comes.
    const bool opened = OwnFile::open(file, path, QIODevice::WriteOnly | QIODevice::Append, &error);
    QCOMPARE(opened, own);
    if (opened) {
        QVERIFY(file.write("added\n") == 6);
        file.close();
        QVERIFY(contents(path).endsWith("added\n"));
    } else {
        QVERIFY(!error.isEmpty());
        QCOMPARE(OwnFile::remove(path), false);
        struct stat after = {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        QVERIFY(existed && after.st_ino == before.st_ino && after.st_mode == before.st_mode);
    }
    QCOMPARE(contents(outside), QByteArray("outside\n"));
    if (own)
        QVERIFY(OwnFile::remove(path) && !QFile::exists(path));
}

QTEST_GUILESS_MAIN(TestOwnFile)
#include "tst_ownfile.moc"
