// The recording files of the data folder over the API: listing, reading, writing and deleting
// by base name, the users' recordings and the web folder's files. No request reaches a file
// outside the data folder ("..", absolute, encoded and linked paths).
#include "commandtestserver.h"

#include "api/datafolderfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace {

// Creates any missing parent folders first, so callers can name files in sub-folders. It truncates
// an existing file, and empty data leaves an empty file. QVERIFY returns from this void helper and
// fails the running test if the file cannot be opened.
void write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Files to lay out: a name in the data folder and its content, or "->" and the path, relative
// to the folder, a link of that name points to.
using NamedFiles = QList<QPair<QString, QByteArray>>;

// Returns an empty array when the file cannot be opened, so a missing file and an empty one read
// the same here.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot runs between init and cleanup, so every test gets a fresh temporary folder, context
// and server, and nothing written by one test reaches the next.
class TestRecordFileCommands : public QObject
{
    Q_OBJECT
private slots:
    // Turns off every logging category under orvex, so expected failures do not flood the test
    // output.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvex.*=false")); }
    void init();
    void cleanup();
    void listGroupsByBaseName();
    void emptyFilesAreNoRecordings();
    void getSelectsExtensions();
    void setWritesInside();
    void failedWriteIsFailure();
    void deleteReportsEachFile();
    void pathsLeavingTheFolder_data();
    void pathsLeavingTheFolder();
    void userRecords();
    void userRecordsPairEachEdfWithItsLog_data();
    void userRecordsPairEachEdfWithItsLog();
    void existingFiles();

private:
    std::unique_ptr<QTemporaryDir> m_root; // holds the data folder and a file outside it
    // Ends in '/', so file names are appended with plain concatenation.
    QString m_data;
    // Sits one level above the data folder. The escape tests aim at it ("../secret" plus the
    // extension "log" names exactly this file) and check that its content stays "outside".
    QString m_outside;
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<CommandTestServer> m_api;
};

// Lays out one recording with four files and two files of other kinds. The listing below expects
// the group to show only edf, kvd and log, without raw.bdf and without notes.txt.
void TestRecordFileCommands::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_data = m_root->filePath("Orvex") + '/';
    QDir().mkpath(m_data);
    m_outside = m_root->filePath("secret.log");
    write(m_outside, "outside");
    write(m_data + "2026.01.02-10.11.12.345.edf", "EDF");
    write(m_data + "2026.01.02-10.11.12.345.log", "LOG");
    write(m_data + "2026.01.02-10.11.12.345.kvd", "KVD");
    write(m_data + "2026.01.02-10.11.12.345.raw.bdf", "BDF");
    write(m_data + "a.edf", "A");
    write(m_data + "notes.txt", "not a recording");
    m_context = std::make_unique<FakeApiContext>();
    m_context->folder = m_data;
    m_api = std::make_unique<CommandTestServer>(m_context.get());
}

// Releases the server before the context it was given a pointer to, then removes the folder the
// context names.
void TestRecordFileCommands::cleanup()
{
    m_api.reset();
    m_context.reset();
    m_root.reset();
}

// QJsonArray comparison depends on order, so both the order of the groups and the order of their
// extensions are part of what is checked.
void TestRecordFileCommands::listGroupsByBaseName()
{
    const QJsonObject reply = m_api->http("/records");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray expected {QJsonObject {{"path", "2026.01.02-10.11.12.345"},
                                   {"files", QJsonArray({"edf", "kvd", "log"})}},
        QJsonObject {{"path", "a"}, {"files", QJsonArray({"edf"})}}};
    QCOMPARE(reply.value("files").toArray(), expected);
}

// A recording killed in its first second left empty files, which the list showed as a
// recording.
void TestRecordFileCommands::emptyFilesAreNoRecordings()
{
    // a.kvd is empty, so "a" still lists only edf; the two empty files make up the whole "empty"
    // group, which must not appear at all.
    write(m_data + "empty.edf", "");
    write(m_data + "empty.kvd", "");
    write(m_data + "a.kvd", "");
    const QJsonObject reply = m_api->http("/records");
    const QJsonArray expected {QJsonObject {{"path", "2026.01.02-10.11.12.345"},
                                   {"files", QJsonArray({"edf", "kvd", "log"})}},
        QJsonObject {{"path", "a"}, {"files", QJsonArray({"edf"})}}};
    QCOMPARE(reply.value("files").toArray(), expected);
}

void TestRecordFileCommands::getSelectsExtensions()
{
    // Extensions are separated by ';' and "LOG" matches the lower-case file, while the reply keys
    // stay lower case. The action is matched in any case, as "GET" here and "get" below show.
    const QJsonObject reply
        = m_api->http("/records?action=GET&path=2026.01.02-10.11.12.345&extensions=edf;LOG");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("path").toString(), "2026.01.02-10.11.12.345");
    const QJsonObject files = reply.value("files").toObject();
    QCOMPARE(QStringList(files.keys()), QStringList({"edf", "log"}));
    // File contents come back Base64-encoded.
    QCOMPARE(files.value("log").toString(), QString::fromLatin1(QByteArray("LOG").toBase64()));
    // An unknown base name, a missing path and an unknown action each fail.
    QCOMPARE(m_api->http("/records?action=get&path=nothing").value("result"), QJsonValue(false));
    QCOMPARE(m_api->http("/records?action=get").value("result"), QJsonValue(false));
    QCOMPARE(m_api->http("/records?action=rename&path=a").value("result"), QJsonValue(false));
}

void TestRecordFileCommands::setWritesInside()
{
    // Extension "TXT" writes notes.txt, replacing the content laid out in init.
    QCOMPARE(m_api->http("/records?action=set&path=notes&extension=TXT&data=hello").value("result"),
        QJsonValue(true));
    QCOMPARE(read(m_data + "notes.txt"), QByteArray("hello"));
    // The query decodes "AAE%3D" to "AAE=", which is Base64 for the two bytes 0x00 0x01 checked
    // next.
    QCOMPARE(
        m_api->http("/records?action=set&path=bin&extension=dat&data64=AAE%3D").value("result"),
        QJsonValue(true));
    QCOMPARE(read(m_data + "bin.dat"), QByteArray("\x00\x01", 2));
    QCOMPARE(m_api->http("/records?action=set&path=notes&extension=txt").value("error").toString(),
        "Provide 'data' or 'data64'");
    // Without an extension the write is refused even though data is given.
    QCOMPARE(
        m_api->http("/records?action=set&path=notes&data=x").value("result"), QJsonValue(false));
}

void TestRecordFileCommands::failedWriteIsFailure()
{
    // A file that could not be written (its folder missing) was answered with "result" true,
    // so the client believed its data stored.
    const QJsonObject missingFolder
        = m_api->http("/records?action=set&path=nofolder/x&extension=txt&data=x");
    QCOMPARE(missingFolder.value("result"), QJsonValue(false));
    QCOMPARE(missingFolder.value("error").toString(), "The file could not be written");
    // The write must not create the missing folder to succeed.
    QVERIFY(!QFileInfo::exists(m_data + "nofolder"));
}

void TestRecordFileCommands::deleteReportsEachFile()
{
    // Both "remove" and "delete" remove files. The reply maps each extension to whether its file
    // was removed.
    const QJsonObject reply
        = m_api->http("/records?action=remove&path=2026.01.02-10.11.12.345&extension=kvd");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("files").toObject(), QJsonObject({{"kvd", true}}));
    QVERIFY(!QFile::exists(m_data + "2026.01.02-10.11.12.345.kvd"));
    QVERIFY(QFile::exists(m_data + "2026.01.02-10.11.12.345.edf"));
    // Without an extension every file of the base name is removed. "log" is reported false because
    // "a" never had a log file.
    const QJsonObject all = m_api->http("/records?action=delete&path=a");
    QCOMPARE(all.value("files").toObject().value("edf"), QJsonValue(true));
    QCOMPARE(all.value("files").toObject().value("log"), QJsonValue(false));
    // Once nothing is left under the base name, a second delete fails.
    QCOMPARE(m_api->http("/records?action=delete&path=a").value("result"), QJsonValue(false));
}

void TestRecordFileCommands::pathsLeavingTheFolder_data()
{
    // Each path is placed raw into the query, so the encoded rows reach the server only after URL
    // decoding: "%2E%2E%2F" becomes "../", "%5C" becomes a backslash and "%2F" becomes '/'.
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("..") << QByteArray("../secret");
    QTest::newRow("encoded ..") << QByteArray("%2E%2E%2Fsecret");
    QTest::newRow("backslash ..") << QByteArray("..%5Csecret");
    QTest::newRow("inner ..") << QByteArray("sub/../../secret");
    QTest::newRow("absolute") << QByteArray("%2Ftmp%2Fsecret");
    QTest::newRow("drive") << QByteArray("C:secret");
    QTest::newRow("link out") << QByteArray("link/secret");
}

void TestRecordFileCommands::pathsLeavingTheFolder()
{
    QFETCH(QByteArray, path);
    // The link points at the temporary root, so "link/secret" with the extension log resolves to
    // the outside file itself.
    QVERIFY(QFile::link(m_root->path(), m_data + "link"));
    // The path goes first and the action is appended, so every action of a row sees the same path.
    const QByteArray base = "/records?path=" + path;
    const QJsonObject get = m_api->http(base + "&action=get&extension=log");
    QCOMPARE(get.value("result"), QJsonValue(false));
    // A refused read must not return any file content.
    QVERIFY(!get.contains("files"));
    const QJsonObject set = m_api->http(base + "&action=set&extension=log&data=owned");
    QCOMPARE(set.value("result"), QJsonValue(false));
    const QJsonObject removed = m_api->http(base + "&action=delete&extension=log");
    QCOMPARE(removed.value("result"), QJsonValue(false));
    // Checked after both the write and the delete, so the outside file was neither changed nor
    // removed.
    QCOMPARE(read(m_outside), QByteArray("outside"));
}

void TestRecordFileCommands::userRecords()
{
    write(m_data + "u1.edf", "E");
    // Log lines are "1", key and value separated by tabs. The expected record takes "Anna" from
    // the lower-case "user" line and ignores the later "User" line, so keys match in any case and
    // the first one wins.
    write(m_data + "u1.log",
        "1\tDevice\tGeneratorDevice\r\n1\tDate\t2026.01.02\r\n1\tTimestamp\t17\r\n"
        "1\tGUID\tabc\r\n1\tuser\tAnna\r\n1\tUser\tLater\r\n");
    write(m_data + "u2.edf", "E");
    // u2 has no user line, and neither does the recording from init, so the single expected record
    // comes from u1 alone.
    write(m_data + "u2.log", "1\tDate\t2026.01.02\r\n1\tTimestamp\t17\r\n1\tGUID\tabc\r\n");
    const QJsonObject reply = m_api->http("/getuserrecords");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonObject expected {{"Device", "GeneratorDevice"}, {"Date", "2026.01.02"},
        {"Timestamp", "17"}, {"GUID", "abc"}, {"User", "Anna"}};
    QCOMPARE(reply.value("files").toArray(), QJsonArray({expected}));
}

void TestRecordFileCommands::userRecordsPairEachEdfWithItsLog_data()
{
    QTest::addColumn<NamedFiles>("files");
    QTest::addColumn<QStringList>("users");
    // Uses bare LF line ends, which the pairing must accept as well as the CRLF lines above.
    const QByteArray log = "1\tGUID\tg\n1\tUser\tAnna\n1\tDate\td\n1\tTimestamp\t1\n";
    using Files = NamedFiles;
    QTest::newRow("lower case") << Files {{"r.edf", "E"}, {"r.log", log}} << QStringList {"Anna"};
    // The log's path was the EDF path with ".edf" replaced: for "X.EDF" that left the EDF file
    // itself, which was read as its own log.
    QTest::newRow("upper-case EDF without a log") << Files {{"X.EDF", log}} << QStringList {};
    QTest::newRow("upper-case EDF with its log")
        << Files {{"X.EDF", "E"}, {"X.log", log}} << QStringList {"Anna"};
    QTest::newRow("upper-case log")
        << Files {{"r.edf", "E"}, {"r.LOG", log}} << QStringList {"Anna"};
    QTest::newRow("lower-case log preferred") << Files {{"r.edf", "E"}, {"r.LOG", "1\tUser\tNo\n"},
        {"r.log", log}} << QStringList {"Anna"};
    QTest::newRow("another base name") << Files {{"r.edf", "E"}, {"r2.log", log}} << QStringList {};
    QTest::newRow("log doubled suffix")
        << Files {{"r.edf", "E"}, {"r.log.log", log}} << QStringList {};
    // A log that is a link was opened wherever it pointed, outside the data folder included.
    QTest::newRow("log linked outside") << Files {{"../outside.log", log}, {"r.edf", "E"},
        {"r.log", "->../outside.log"}} << QStringList {};
    QTest::newRow("log linked inside") << Files {{"kept/r.txt", log}, {"r.edf", "E"},
        {"r.log", "->kept/r.txt"}} << QStringList {"Anna"};
}

void TestRecordFileCommands::userRecordsPairEachEdfWithItsLog()
{
    QFETCH(NamedFiles, files);
    QFETCH(QStringList, users);
    // Content starting with "->" makes a link named after the entry, pointing at the rest of the
    // content, both relative to the data folder. In the link rows the target is listed, and so
    // written, before the link.
    for (const auto &[name, content] : files) {
        if (content.startsWith("->"))
            QVERIFY(QFile::link(m_data + QString::fromUtf8(content.mid(2)), m_data + name));
        else
            write(m_data + name, content);
    }
    const QJsonObject reply = m_api->http("/getuserrecords");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // Any record without a User value would add an empty string and break the comparison, so the
    // comparison also proves that no other recording is listed.
    QStringList listed;
    for (const QJsonValue &record : reply.value("files").toArray())
        listed.append(record.toObject().value("User").toString());
    QCOMPARE(listed, users);
}

void TestRecordFileCommands::existingFiles()
{
    // The web folder lies inside the data folder, under http/files.
    const QString root = m_data + "http/files/";
    write(root + "sub/eleven.bin", "12345678901");
    write(root + "ten.bin", "1234567890");
    QVERIFY(QFile::link(m_outside, root + "out.log"));
    const QJsonObject reply = m_api->http("/existingfiles");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    // Only the 11-byte file is expected. The 10-byte file and the link to the outside file are
    // both left out, and names are given relative to the web folder.
    QCOMPARE(reply.value("files").toArray(), QJsonArray({"sub/eleven.bin"}));
    // A data folder that does not exist still yields an empty list rather than a missing one.
    m_context->folder = m_root->filePath("none/");
    QCOMPARE(m_api->http("/existingfiles").value("files"), QJsonValue(QJsonArray()));
}

QTEST_MAIN(TestRecordFileCommands)
#include "tst_recordfilecommands.moc"
