/*
 * Exercises the gamemanage command against a temporary web folder. init gives each test a fresh
 * folder, fake context and command server, and the tests drive the command over the bridge or raw
 * HTTP. An install posts a Base64 zip as the request body. The tests check the reply, then compare
 * folder snapshots to prove what changed or that nothing did. Hooks on the command's games object
 * let a test hold an install on its worker or lower the unpack limit.
 */
#include "api/gamemanage.h"
#include "commandtestserver.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/testzip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include <sys/stat.h>

using ApiTestClient::rawRequest;

// The secret gamemanage command: the installed games of the web folder, the repository's list
// and game packages sent as HTTP bodies, hostile ones included.
class tst_GameManage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void listsInstalledGames();
    void versionFilesStayInsideTheGamesFolder_data();
    void versionFilesStayInsideTheGamesFolder();
    void actions_data();
    void actions();
    void serverListPassesTheRepositoryOn();
    void installsAPackage();
    void installNeedsAGame();
    void reinstallsKeepThePackageSize();
    void guiThreadAnswersDuringAnInstall();
    void hostilePackagesChangeNothing_data();
    void hostilePackagesChangeNothing();
    void bodyOverTheServerLimitIsRefused();

private:
    // The games folder inside the web root the server serves, with a trailing slash.
    QString games() const { return m_dir->path() + "/http/games/"; }
    void write(const QString &relative, const QByteArray &content) const;
    QJsonObject install(const QByteArray &query, const QByteArray &body);
    GameManage *command() const;

    // Members are destroyed in reverse order: the server first, then the context, then the
    // temporary folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeApiContext> m_context;
    std::unique_ptr<CommandTestServer> m_server;
};

// Runs before every test and replaces the previous folder, context and server. The server serves
// m_dir/http.
void tst_GameManage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->path() + "/http"));
    m_context = std::make_unique<FakeApiContext>(false);
    m_server = std::make_unique<CommandTestServer>(m_context.get(), m_dir->path() + "/http");
}

// Writes a file below the temporary root, creating its parent folders first.
void tst_GameManage::write(const QString &relative, const QByteArray &content) const
{
    const QString path = m_dir->path() + "/" + relative;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Sends a raw POST with the package as body and parses the reply body as JSON.
QJsonObject tst_GameManage::install(const QByteArray &query, const QByteArray &body)
{
    return CommandTestServer::json(
        rawRequest(quint16(m_server->server.portHTTP()), "POST", "/gamemanage?" + query, body)
            .body);
}

// Finds the registered GameManage by qobject_cast, or returns null if none is registered.
GameManage *tst_GameManage::command() const
{
    for (HTWSCommand *command : m_server->server.registeredCommands())
        if (auto *games = qobject_cast<GameManage *>(command))
            return games;
    return nullptr;
}

void tst_GameManage::listsInstalledGames()
{
    write("http/games/chess/version.txt", "1.0");
    write("http/games/chess/resources/version.txt", "7");
    // A game folder without version files is still listed, with empty versions.
    QVERIFY(QDir().mkpath(games() + "puzzle")); // no version files
    // Staging folders named .incoming-... are not listed.
    write("http/games/.incoming-x/version.txt", "staging folders are not games");
    // The list leaves out a key holding "resources" after its start (the companions of the
    // games' own keys), also a game named so; a key starting with it stays.
    write("http/games/myresources/version.txt", "hidden");
    write("http/games/resources/version.txt", "2");

    const QJsonObject reply = m_server->bridge("gamemanage?action=list");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("action").toString(), "list");
    // chess gets its resource version from resources/version.txt, and the game named "resources"
    // keeps its own version.
    const QJsonArray expected {
        QJsonObject {{"name", "chess"}, {"version", "1.0"}, {"resversion", "7"}},
        QJsonObject {{"name", "puzzle"}, {"version", ""}, {"resversion", ""}},
        QJsonObject {{"name", "resources"}, {"version", "2"}, {"resversion", ""}},
    };
    QCOMPARE(reply.value("games").toArray(), expected);
}

void tst_GameManage::versionFilesStayInsideTheGamesFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a file outside") << "link out";
    QTest::newRow("game folder linked outside") << "folder link out";
    QTest::newRow("longer than the cap") << "long";
    QTest::newRow("a FIFO (would block)") << "fifo";
}

// Each row plants one kind of version file the listing must not read. The listing must still show
// chess with an empty version.
void tst_GameManage::versionFilesStayInsideTheGamesFolder()
{
    QFETCH(QString, kind);
    write("secret.txt", "secret");
    QVERIFY(QDir().mkpath(games() + "chess"));
    const QString version = games() + "chess/version.txt";
    if (kind == "link out") {
        // chess/version.txt becomes a symlink to a file outside the web folder.
        QVERIFY(QFile::link(m_dir->path() + "/secret.txt", version));
    } else if (kind == "folder link out") {
        write("outside/version.txt", "secret");
        // A whole game folder, "linked", points outside; the list must hold chess alone.
        QVERIFY(QFile::link(m_dir->path() + "/outside", games() + "linked"));
    } else if (kind == "long") {
        // The version file is one byte over the cap.
        write(
            "http/games/chess/version.txt", QByteArray(GamesFolder::MaxVersionFileBytes + 1, '1'));
    } else {
        // A FIFO as version file, which a plain read would block on.
        QCOMPARE(::mkfifo(QFile::encodeName(version).constData(), 0600), 0);
    }
    const QJsonObject reply = m_server->bridge("gamemanage?action=list");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    const QJsonArray list = reply.value("games").toArray();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().toObject().value("name").toString(), "chess");
    QCOMPARE(list.first().toObject().value("version").toString(), "");
}

// Each row gives the GET message, the expected result, the action echoed in the reply (empty when
// absent) and whether the games folder is created.
void tst_GameManage::actions_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("action"); // empty: no "action" in the reply
    QTest::addColumn<bool>("folderMade");
    // The action is trimmed and lower-cased before it is matched.
    QTest::newRow("list in capitals with blanks")
        << "gamemanage?action=%20LIST%20" << true << "list" << true;
    QTest::newRow("update") << "gamemanage?action=update" << true << "update" << true;
    // An unknown action returns false but still echoes its name and creates the folder.
    QTest::newRow("unknown action") << "gamemanage?action=remove" << false << "remove" << true;
    // "Action" is not "action", so the reply has no action and no folder is made.
    QTest::newRow("no action") << "gamemanage?Action=list" << false << "" << false;
}

void tst_GameManage::actions()
{
    QFETCH(QString, message);
    QFETCH(bool, result);
    QFETCH(QString, action);
    QFETCH(bool, folderMade);
    const QJsonObject reply = CommandTestServer::json(
        rawRequest(quint16(m_server->server.portHTTP()), "GET", "/" + message.toUtf8()).body);
    QCOMPARE(reply.value("result"), QJsonValue(result));
    QCOMPARE(reply.value("action").toString(), action);
    QCOMPARE(reply.contains("action"), !action.isEmpty());
    // No row's reply carries an error field.
    QVERIFY(!reply.contains("error"));
    QCOMPARE(QDir(games()).exists(), folderMade);
}

void tst_GameManage::serverListPassesTheRepositoryOn()
{
    const QJsonArray offered {QJsonObject {{"name", "chess"}, {"version", "1.1"}}};
    // Only the service's "games" array is passed on; other keys like "other" are dropped.
    m_context->gameList = QJsonDocument(QJsonObject {{"games", offered}, {"other", 1}});
    QJsonObject reply = m_server->bridge("gamemanage?action=serverlist");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("games").toArray(), offered);
    QVERIFY(!reply.contains("other"));

    // Nothing usable from the service: true without "games".
    m_context->gameList = QJsonDocument();
    reply = m_server->bridge("gamemanage?action=serverlist");
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY(!reply.contains("games"));
    // Each serverlist call asks the context for the list once.
    QCOMPARE(m_context->gameListRequests, 2);
}

void tst_GameManage::installsAPackage()
{
    // The game name is trimmed and lower-cased, so " Chess " installs into chess/.
    QJsonObject reply = install("action=install&game=%20Chess%20",
        makeTestZip({{"index.html", "<html>chess</html>"}, {"version.txt", "1.0"},
                        {"resources/version.txt", "7"}})
            .toBase64());
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("action").toString(), "install");
    QVERIFY(!reply.contains("error"));
    QCOMPARE(folderSnapshot(games()),
        QStringList({"chess/", "chess/index.html: <html>chess</html>", "chess/resources/",
            "chess/resources/version.txt: 7", "chess/version.txt: 1.0"}));

    // An update replaces the game's folder by the new package; nothing of the old one stays.
    write("http/games/chess/saved.txt", "gone");
    // "Update" is lower-cased and echoed as "update".
    reply = install("action=Update&game=chess",
        makeTestZip({{"index.html", "<html>chess 2</html>"}, {"version.txt", "1.1"}}).toBase64());
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QCOMPARE(reply.value("action").toString(), "update");
    QCOMPARE(folderSnapshot(games()),
        QStringList(
            {"chess/", "chess/index.html: <html>chess 2</html>", "chess/version.txt: 1.1"}));
    const QJsonArray list = m_server->bridge("gamemanage?action=list").value("games").toArray();
    QCOMPARE(list,
        QJsonArray({QJsonObject {{"name", "chess"}, {"version", "1.1"}, {"resversion", ""}}}));
}

// Each of four rounds installs four new 256 KiB files plus a one-byte version.txt. The game folder
// must then hold exactly those five files: 4 * 262144 + 1 = 1048577 bytes. Files kept from earlier
// rounds would raise both the count and the total.
void tst_GameManage::reinstallsKeepThePackageSize()
{
    // Each install copied the installed folder and merged the package into it: a game grew
    // with every re-install, past the package limit. Its folder now holds its last package.
    const qint64 fileBytes = 256 * 1024;
    for (int round = 1; round <= 4; ++round) {
        QList<TestZipEntry> entries;
        for (int i = 0; i < 4; ++i)
            entries.append({QStringLiteral("assets/r%1-%2.bin").arg(round).arg(i),
                QByteArray(fileBytes, char('a' + round))});
        entries.append({"version.txt", QByteArray::number(round)});
        const QJsonObject reply
            = install("action=install&game=chess", makeTestZip(entries).toBase64());
        QCOMPARE(reply.value("result"), QJsonValue(true));
        qint64 total = 0;
        QStringList files;
        QDirIterator it(
            games() + "chess", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
            files.append(it.fileInfo().fileName());
        }
        QCOMPARE(files.size(), 5);
        QCOMPARE(total, 4 * fileBytes + 1);
    }
    // Nothing is left beside the games either (staging or old folders).
    QCOMPARE(QDir(games()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {"chess"});
}

// The gate runs on the install worker. It queues a list request onto the test object's thread and
// waits up to 20 s for its answer. held becomes true only if that request was answered while the
// install waited.
void tst_GameManage::guiThreadAnswersDuringAnInstall()
{
    // The package was decoded and unpacked on the GUI thread: a 400 MiB package held every
    // other request for seconds. The install now runs on a worker; here it is held there until
    // a request made meanwhile has been answered.
    QSemaphore probed;
    std::atomic<bool> held {false};
    QJsonObject probeReply;
    const quint16 port = quint16(m_server->server.portHTTP());
    command()->games().installGate = [this, &probed, &held, &probeReply, port] {
        QMetaObject::invokeMethod(
            this,
            [&probed, &probeReply, port] {
                probeReply = CommandTestServer::json(
                    rawRequest(port, "GET", "/gamemanage?action=list").body);
                probed.release();
            },
            Qt::QueuedConnection);
        held = probed.tryAcquire(1, 20000);
    };
    // A package of some MiB (stored, so building it is quick); its size does not matter here.
    QList<TestZipEntry> entries;
    for (int i = 0; i < 8; ++i)
        entries.append({QStringLiteral("data/%1.bin").arg(i), QByteArray(1 << 20, char('0' + i))});
    // The 60 s timeout leaves room for the held install.
    const QJsonObject reply = CommandTestServer::json(rawRequest(
        port, "POST", "/gamemanage?action=install&game=big", makeTestZip(entries).toBase64(), 60000)
                                                          .body);
    QCOMPARE(reply.value("result"), QJsonValue(true));
    QVERIFY(held);
    QCOMPARE(probeReply.value("result"), QJsonValue(true));
    QVERIFY(QFile::exists(games() + "big/data/7.bin"));
}

void tst_GameManage::installNeedsAGame()
{
    const QByteArray body = makeTestZip({{"index.html", "x"}}).toBase64();
    // One query lacks the game and the other lacks the action; both are refused without an echoed
    // action and create no game.
    for (const QByteArray &query : {QByteArray("action=install"), QByteArray("game=chess")}) {
        const QJsonObject reply = install(query, body);
        QCOMPARE(reply.value("result"), QJsonValue(false));
        QVERIFY(!reply.contains("action"));
    }
    QVERIFY(!QDir(games() + "chess").exists());
}

void tst_GameManage::hostilePackagesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("game"); // as sent in the query
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("maxUnpackedBytes");
    // 1 MiB of unpacked data, enough for every row except "too large".
    const qint64 enough = qint64(1) << 20;
    auto zip = [](const QList<TestZipEntry> &entries) { return makeTestZip(entries).toBase64(); };
    const QByteArray good = zip({{"index.html", "new"}});
    QTest::newRow("zip-slip") << QByteArray("chess")
                              << zip({{"index.html", "new"}, {"../evil.txt", "x"}}) << enough;
    QTest::newRow("zip-slip to the web folder")
        << QByteArray("chess") << zip({{"index.html", "new"}, {"a/../../../evil.txt", "x"}})
        << enough;
    QTest::newRow("absolute name")
        << QByteArray("chess")
        << zip({{"index.html", "new"}, {QDir::tempPath() + "/gamemanage-evil.txt", "x"}}) << enough;
    QTest::newRow("symlink entry")
        << QByteArray("chess") << zip({{"index.html", "new"}, {"out", "/", true}}) << enough;
    QTest::newRow("game name with /") << QByteArray("a%2Fb") << good << enough;
    QTest::newRow("game name leaving the folder") << QByteArray("..%2Fevil") << good << enough;
    QTest::newRow("game name with \\") << QByteArray("a%5Cb") << good << enough;
    QTest::newRow("game name ..") << QByteArray("..") << good << enough;
    QTest::newRow("game name .") << QByteArray(".") << good << enough;
    QTest::newRow("game name of blanks") << QByteArray("%20%20") << good << enough;
    QTest::newRow("empty game name") << QByteArray("") << good << enough;
    QTest::newRow("game name with a drive") << QByteArray("c:evil") << good << enough;
    // Starts like a zip but is followed by junk.
    QTest::newRow("not a zip") << QByteArray("chess")
                               << QByteArray("PK" + QByteArray(300, 'x')).toBase64() << enough;
    QTest::newRow("not Base64") << QByteArray("chess") << QByteArray("%%%%not base64%%%%")
                                << enough;
    // A 5000-byte entry against a limit of 1000 bytes.
    QTest::newRow("too large") << QByteArray("chess")
                               << zip({{"index.html", "new"}, {"big.bin", QByteArray(5000, 'b')}})
                               << qint64(1000);
}

// Installs over an existing chess game and requires a refusal naming the install action with an
// error, and an unchanged snapshot of the whole temporary root.
void tst_GameManage::hostilePackagesChangeNothing()
{
    QFETCH(QByteArray, game);
    QFETCH(QByteArray, body);
    QFETCH(qint64, maxUnpackedBytes);
    QVERIFY(command());
    // The row's limit is set on the command before the install.
    command()->games().installLimits.maxTotalBytes = maxUnpackedBytes;
    write("http/games/chess/index.html", "old");
    write("http/games/chess/version.txt", "1.0");
    const QStringList before = folderSnapshot(m_dir->path());

    const QJsonObject reply = install("action=install&game=" + game, body);
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QCOMPARE(reply.value("action").toString(), "install");
    QVERIFY(!reply.value("error").toString().isEmpty());
    QCOMPARE(folderSnapshot(m_dir->path()), before);
    // The absolute entry's target, outside the temporary root, must not exist either.
    QVERIFY(!QFile::exists(QDir::tempPath() + "/gamemanage-evil.txt"));
}

void tst_GameManage::bodyOverTheServerLimitIsRefused()
{
    // Lowers the server's size limits to 1024, so the body is refused before the command sees it.
    m_server->server.setSizeLimits(1024, 1024);
    // The Base64 of a zip holding 3000 bytes, plus 1024 more, is well over 1024 bytes.
    const QJsonObject reply = install("action=install&game=chess",
        makeTestZip({{"index.html", QByteArray(3000, 'a')}}).toBase64() + QByteArray(1024, 'A'));
    QCOMPARE(reply.value("result"), QJsonValue(false));
    QVERIFY(reply.value("error").toString().contains("larger than 1024 bytes"));
    QVERIFY(!QDir(games() + "chess").exists());
}

QTEST_MAIN(tst_GameManage)
#include "tst_gamemanage.moc"
