/*
 * Tests OrvexAppCommon: the identity it sets up in its constructor, the folders initPaths()
 * creates under a temporary HOME, the moving of old settings files into the configuration folder,
 * reading the language straight from the settings XML, and static helpers for the window rectangle
 * and progress text. Tests that depend on files on disk write them first and only then construct
 * OrvexAppCommon and call initPaths(), which reads and moves those files. The window and progress
 * helpers are checked without any instance.
 */
#include "app/appglobals.h"
#include "app/orvexappcommon.h"
#include "foundation/languagecontext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "temporaryhome.h"

// Every test runs with HOME in a fresh temporary folder, so the documents and local data folders
// lie there.
class tst_OrvexAppCommon : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void identityBeforeTheApplicationObject();
    void foldersUnderTheStandardLocations();
    void oldSettingsFilesMoveOver_data();
    void oldSettingsFilesMoveOver();
    void languageFromSettingsFile_data();
    void languageFromSettingsFile();
    void storedLanguageIsInstalledBeforeAnySettingsObject();
    void windowGeometry_data();
    void windowGeometry();
    void progressMessage_data();
    void progressMessage();

private:
    // Creates any missing parent folders before writing. A failed QVERIFY here returns only from
    // this helper, and the calling test goes on with a failure recorded.
    void writeFile(const QString &path, const QByteArray &content);
    // Replaced in init() and dropped in cleanup(), so every test starts with an empty HOME.
    std::unique_ptr<TemporaryHome> home;
};

void tst_OrvexAppCommon::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void tst_OrvexAppCommon::init()
{
    home = std::make_unique<TemporaryHome>();
}

void tst_OrvexAppCommon::cleanup()
{
    home.reset();
}

// Without initPaths() the identity is already set, but the data folder is empty and the http
// folder is the bare relative name "http".
void tst_OrvexAppCommon::identityBeforeTheApplicationObject()
{
    OrvexAppCommon common;
    QCOMPARE(OrvexAppCommon::Instance(), &common);
    QCOMPARE(QCoreApplication::applicationName(), "Calvarin");
    QCOMPARE(QCoreApplication::applicationVersion(), "1.3.2");
    QCOMPARE(common.apiPort(), 4336);
    QCOMPARE(common.httpFolder(), "http");
    QVERIFY(common.dataFolder().isEmpty());
    QVERIFY(versionCheckUrl.endsWith("/downloads/version.php"));
    QVERIFY(webUpdateUrl.endsWith("/http-updates/http-updates.php"));
    const QStringList siblings = OrvexAppCommon::siblingPrograms();
    // Eight sibling programs, with this program's own name listed first.
    QCOMPARE(siblings.size(), 8);
    QCOMPARE(siblings.first(), "Calvarin");
    QVERIFY(siblings.contains("Orvex"));
}

void tst_OrvexAppCommon::foldersUnderTheStandardLocations()
{
    OrvexAppCommon common;
    // initPaths() creates the data folder under Documents and the configuration folder under
    // .local/share, both ending in a slash. It also makes the data folder the current directory.
    common.initPaths();
    const QString root = home->path();
    QCOMPARE(common.dataFolder(), root + "/Documents/Calvarin/");
    QCOMPARE(common.configFolder(), root + "/.local/share/Calvarin/");
    QCOMPARE(settingsFilePath, root + "/.local/share/Calvarin/Settings.xml");
    QCOMPARE(common.httpFolder(), root + "/.local/share/Calvarin/http");
    QVERIFY(QDir(common.dataFolder()).exists());
    QVERIFY(QDir(common.configFolder()).exists());
    QCOMPARE(QDir::currentPath() + "/", common.dataFolder());

    QSignalSpy loading(&common, &OrvexAppCommon::newLoadingMessage);
    // updateWebUi() emits exactly one loading message.
    common.updateWebUi();
    QCOMPARE(loading.count(), 1);
    QCOMPARE(loading.first().first().toString(), "Updating UI");
    // Offline on a first start: the built-in interface is installed.
    QFile version(common.httpFolder() + "/version.txt");
    QVERIFY(version.open(QIODevice::ReadOnly));
    QCOMPARE(version.readAll(), "100010001");
}

void tst_OrvexAppCommon::oldSettingsFilesMoveOver_data()
{
    QTest::addColumn<bool>("configHasThem");
    QTest::newRow("first start moves both") << false;
    // When the configuration folder already has both files, its copies are kept and the old ones
    // stay where they were.
    QTest::newRow("configuration files win, old ones stay") << true;
}

void tst_OrvexAppCommon::oldSettingsFilesMoveOver()
{
    QFETCH(bool, configHasThem);
    const QString data = home->path() + "/Documents/Calvarin/";
    const QString config = home->path() + "/.local/share/Calvarin/";
    writeFile(data + "Settings.xml", "old settings");
    writeFile(data + "VirtualDevices.xml", "old devices");
    writeFile(data + "http/index.html", "old page");
    if (configHasThem) {
        writeFile(config + "Settings.xml", "new settings");
        writeFile(config + "VirtualDevices.xml", "new devices");
    }
    OrvexAppCommon common;
    common.initPaths();

    auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    QCOMPARE(read(config + "Settings.xml"), configHasThem ? "new settings" : "old settings");
    QCOMPARE(read(config + "VirtualDevices.xml"), configHasThem ? "new devices" : "old devices");
    QCOMPARE(QFile::exists(data + "Settings.xml"), configHasThem);
    QCOMPARE(QFile::exists(data + "VirtualDevices.xml"), configHasThem);
    // The old http folder under the data folder is removed in both rows.
    QVERIFY(!QDir(data + "http").exists());
}

void tst_OrvexAppCommon::languageFromSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("language");
    const QByteArray head = "<?xml version=\"1.0\"?>\n<OrvexSettings>";
    // Only a code in ll_CC form with translations available is accepted. "ru", "ru-RU" and "de_DE"
    // all give an empty string.
    QTest::newRow("ru_RU") << head + "<Language>ru_RU</Language></OrvexSettings>"
                           << "ru_RU";
    QTest::newRow("en_US") << head + "<Language>en_US</Language></OrvexSettings>"
                           << "en_US";
    QTest::newRow("two letters") << head + "<Language>ru</Language></OrvexSettings>"
                                 << "";
    QTest::newRow("no translations") << head + "<Language>de_DE</Language></OrvexSettings>"
                                     << "";
    QTest::newRow("no underscore") << head + "<Language>ru-RU</Language></OrvexSettings>"
                                   << "";
    QTest::newRow("no element") << head + "</OrvexSettings>"
                                << "";
    // A file that begins with the tag itself gives no language, while an unclosed element is still
    // read.
    QTest::newRow("tag at the very start") << QByteArray("<Language>ru_RU</Language>") << "";
    QTest::newRow("not closed") << head + "<Language>ru_RU"
                                << "ru_RU";
}

void tst_OrvexAppCommon::languageFromSettingsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, language);
    const QString path = home->path() + "/Settings.xml";
    writeFile(path, content);
    QCOMPARE(OrvexAppCommon::languageFromSettingsFile(path), language);
    // A missing file also gives an empty string.
    QCOMPARE(OrvexAppCommon::languageFromSettingsFile(home->path() + "/missing.xml"), QString());
}

void tst_OrvexAppCommon::storedLanguageIsInstalledBeforeAnySettingsObject()
{
    writeFile(home->path() + "/.local/share/Calvarin/Settings.xml",
        "<?xml version=\"1.0\"?>\n<OrvexSettings><Language>ru_RU</Language></OrvexSettings>");
    OrvexAppCommon common;
    common.initPaths();
    // initPaths() installs the language stored in the configuration folder's Settings.xml.
    QCOMPARE(LanguageContext::currentLanguage(), "ru_RU");
}

void tst_OrvexAppCommon::windowGeometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<QRect>("window");
    // The window keeps a 10% margin on each side. For 1920x1040 that is 192 and 104, leaving
    // 1536x832.
    QTest::newRow("1920x1040") << QRect(0, 0, 1920, 1040) << false << QRect(192, 104, 1536, 832);
    // A 1001x601 area gives margins of 100 and 60, so the window is 801x481 at (100+100, 20+60).
    QTest::newRow("odd size, offset")
        << QRect(100, 20, 1001, 601) << false << QRect(200, 80, 801, 481);
    // On a full-screen platform the available area is returned unchanged.
    QTest::newRow("full-screen platform") << QRect(0, 0, 800, 600) << true << QRect(0, 0, 800, 600);
}

void tst_OrvexAppCommon::windowGeometry()
{
    QFETCH(QRect, available);
    QFETCH(bool, fullScreen);
    QFETCH(QRect, window);
    QCOMPARE(OrvexAppCommon::windowGeometry(available, fullScreen), window);
}

void tst_OrvexAppCommon::progressMessage_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("5 bytes total: nothing") << qint64(5) << qint64(5) << "";
    QTest::newRow("unknown total: nothing") << qint64(50) << qint64(-1) << "";
    // 50 * 100 / 200 = 25, shown after the label as "Web (25%)".
    QTest::newRow("50 of 200") << qint64(50) << qint64(200) << "Web (25%)";
    // Counts above 32 bits: 3e9 of 4e9 must still give 75%.
    QTest::newRow("large files") << qint64(3) * 1000000000 << qint64(4) * 1000000000 << "Web (75%)";
}

void tst_OrvexAppCommon::progressMessage()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    QCOMPARE(OrvexAppCommon::progressMessage("Web", received, total), text);
}

QTEST_MAIN(tst_OrvexAppCommon)
#include "tst_orvexappcommon.moc"
