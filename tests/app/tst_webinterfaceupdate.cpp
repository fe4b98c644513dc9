/*
 * Tests that the start-up update of the web interface and its resource packs keeps an installed
 * interface whole, using ZipDownloadExtractor and WebInterfaceUpdate::run against a
 * FakeOnlineService. Each test gets a fresh temporary folder and service from init, and cleanup
 * puts back the process-wide HttpHelper time limits and clears any StopRequest. Most tests first
 * run offline so that the built-in archive is the baseline. They then serve an archive or a
 * crafted reply and check three things: the files under http, the queries the service received,
 * and that nothing other than http is left in the folder.
 */
#include "app/webupdate/webinterfaceupdate.h"
#include "app/webupdate/zipdownloadextractor.h"
#include "foundation/httphelper.h"
#include "foundation/stoprequest.h"
#include "tests/support/fakeonlineservice.h"
#include "tests/support/foldersnapshot.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testzip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// QTest data columns and QFETCH need FakeReply registered as a metatype, otherwise
// badRepliesChangeNothing_data cannot hold replies.
Q_DECLARE_METATYPE(FakeReply)

// The web interface and its resource packs as the start-up updates them: the built-in archive,
// newer archives from a local stand-in of the service, and replies that must change nothing.
class tst_WebInterfaceUpdate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstStartOfflineInstallsTheBuiltInInterface();
    void newerArchiveReplacesTheInterface();
    void badRepliesChangeNothing_data();
    void badRepliesChangeNothing();
    void replyOf17BytesIsTried();
    void packsFromRequirements();
    void progressTexts();
    void tricklingUpdateEndsAtTheDeadline();
    void chunkedOversizedArchiveStopsNearTheLimit();
    void stopAbandonsWhatIsLeft_data();
    void stopAbandonsWhatIsLeft();

private:
    WebInterfaceUpdate::Options options(bool online = true) const;
    QString read(const QString &relative) const;

    // Replaced in every init, which destroys the previous folder and its contents, so no test sees
    // another's interface.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeOnlineService> m_service;
    // Filled by the message callback that options() installs, in the order the update reports its
    // texts.
    QStringList m_messages;
};

void tst_WebInterfaceUpdate::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_service = std::make_unique<FakeOnlineService>();
    m_messages.clear();
    // A request that gets no answer ends after 2 s instead of the default, so the offline-fallback
    // tests finish quickly.
    HttpHelper::TimeoutMs = 2000;
}

void tst_WebInterfaceUpdate::cleanup()
{
    // HttpHelper's limits are static and shared by every test, and a stop requested in
    // stopAbandonsWhatIsLeft would otherwise end every later run at once.
    StopRequest::reset();
    HttpHelper::TimeoutMs = 30000;
    HttpHelper::DeadlineMs = 60000;
}

WebInterfaceUpdate::Options tst_WebInterfaceUpdate::options(bool online) const
{
    WebInterfaceUpdate::Options o;
    o.webFolder = m_dir->path() + "/http";
    // Offline options have an empty update URL, so run only installs the fallback archive and asks
    // nothing.
    o.updateUrl = online ? m_service->url(FakeOnlineService::WebUpdatePath) : QString();
    o.appName = "Calvarin";
    o.fallbackArchive = ":/Calvarin/http/http.zip";
    o.message = [this](const QString &text) {
        // options() is const, but the callback must append; the lambda keeps this, so the options
        // must not outlive the test object.
        const_cast<tst_WebInterfaceUpdate *>(this)->m_messages.append(text);
    };
    return o;
}

QString tst_WebInterfaceUpdate::read(const QString &relative) const
{
    QFile file(m_dir->path() + "/http/" + relative);
    // A missing or unreadable file reads as an empty string, so a compare fails cleanly instead of
    // aborting.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void tst_WebInterfaceUpdate::firstStartOfflineInstallsTheBuiltInInterface()
{
    // Every request gets a 503 with a text body, which leaves the built-in archive as the only
    // thing to install; downloadAndExtract still succeeds.
    m_service->setOverride(FakeReply {503, "down", "text/plain", FakeReply::Mode::Normal, 0});
    ZipDownloadExtractor extractor({}, m_dir->path() + "/http", {}, ":/Calvarin/http/http.zip",
        WebInterfaceUpdate::foldersToClear(), WebInterfaceUpdate::filesToDelete());
    QVERIFY(extractor.downloadAndExtract(m_service->url("/http-updates/http-updates.php?app=x&")));
    QCOMPARE(read("version.txt"), "100010001");
    QVERIFY(read("index.html").contains("<html"));
    // The whole log is compared, so any added, dropped or reordered entry fails the test.
    QCOMPARE(extractor.log(), QStringList({"0", "BAD RES"}));
    QCOMPARE(m_service->requests.size(), 1);
    // Nothing was installed before the call, yet the request carries the built-in archive's
    // version, so the fallback is in place before the service is asked.
    QCOMPARE(m_service->requests.first().query.queryItemValue("version"), "100010001");
}

void tst_WebInterfaceUpdate::newerArchiveReplacesTheInterface()
{
    // The built-in interface goes in first; then a file in css and an empty resources/music folder
    // are added to see which of them survive the update.
    QVERIFY(WebInterfaceUpdate::run(options(false)));
    QDir(m_dir->path() + "/http").mkpath("css");
    QFile old(m_dir->path() + "/http/css/old.css");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QDir(m_dir->path() + "/http").mkpath("resources/music");

    // "js/" with no data is a folder entry, followed by a file inside it.
    m_service->setArchive(makeTestZip({{"version.txt", "100010002"},
        {"index.html", "<html>new</html>"}, {"js/", {}}, {"js/app.js", "1;"}}));
    QVERIFY(WebInterfaceUpdate::run(options()));
    QCOMPARE(read("version.txt"), "100010002");
    QCOMPARE(read("index.html"), "<html>new</html>");
    QCOMPARE(read("js/app.js"), "1;");
    QVERIFY2(!QFile::exists(m_dir->path() + "/http/css/old.css"), "the old interface's folders go");
    QVERIFY2(QDir(m_dir->path() + "/http/resources/music").exists(), "resource packs stay");
    // Only the interface request counts here; requests on other paths are left out.
    const QList<FakeRequest> asked = m_service->requestsFor(FakeOnlineService::WebUpdatePath);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().query.queryItemValue("app"), "Calvarin");
    // The version sent is the installed one, not the new archive's.
    QCOMPARE(asked.first().query.queryItemValue("version"), "100010001");
    const QStringList left
        = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"http"})); // no staging or backup folder left behind
}

void tst_WebInterfaceUpdate::badRepliesChangeNothing_data()
{
    // maxBytes becomes the extractor's download limit; 1 << 20 (1 MiB) is far above every test
    // archive, so only the "too large" row hits it.
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<qint64>("maxBytes");
    const QByteArray good = makeTestZip({{"version.txt", "100010009"}, {"index.html", "new"}});
    QTest::newRow("zip-slip") << FakeReply::ok(
        makeTestZip({{"version.txt", "100010009"}, {"index.html", "new"}, {"../evil.txt", "x"}}))
                              << qint64(1 << 20);
    QTest::newRow("absolute name") << FakeReply::ok(
        makeTestZip({{"version.txt", "100010009"}, {m_dir->path() + "/evil.txt", "x"}}))
                                   << qint64(1 << 20);
    // The row is checked at the end with isSymLink on http/js, so the entry named "js" must never
    // become a link.
    QTest::newRow("link") << FakeReply::ok(
        makeTestZip({{"version.txt", "100010009"}, {"js", "/", true}, {"index.html", "new"}}))
                          << qint64(1 << 20);
    FakeReply cut = FakeReply::ok(good);
    cut.mode = FakeReply::Mode::Cut;
    // The connection closes after half of the archive's bytes.
    cut.cutBytes = good.size() / 2;
    QTest::newRow("cut off by the connection") << cut << qint64(1 << 20);
    // Dropping the last 30 bytes removes the zip's end-of-central-directory record, which is 22
    // bytes without a comment.
    QTest::newRow("truncated archive")
        << FakeReply::ok(good.left(good.size() - 30)) << qint64(1 << 20);
    QByteArray corrupt = good;
    corrupt[44] = char(corrupt[44] ^ 0x5a); // inside the first entry's data: checksum error
    QTest::newRow("damaged entry") << FakeReply::ok(corrupt) << qint64(1 << 20);
    // Sixteen bytes starting with "PK" must be rejected; replyOf17BytesIsTried shows that one more
    // byte gets the reply tried.
    QTest::newRow("16 bytes") << FakeReply::ok("PK" + QByteArray(14, 'x')) << qint64(1 << 20);
    QTest::newRow("garbage") << FakeReply::ok(QByteArray(5000, '\x7f')) << qint64(1 << 20);
    // A 500 status is refused even though the body starts like a zip.
    QTest::newRow("error page") << FakeReply {500, "PK" + QByteArray(100, 'x'), "text/html",
        FakeReply::Mode::Normal, 0}
                                << qint64(1 << 20);
    // The limit is one byte below the archive's size.
    QTest::newRow("too large") << FakeReply::ok(good) << qint64(good.size() - 1);
    // The service answers 200 and then sends nothing; only the 300 ms silence timeout set below
    // ends it.
    QTest::newRow("silent service")
        << FakeReply {200, {}, {}, FakeReply::Mode::Stall, 0} << qint64(1 << 20);
}

void tst_WebInterfaceUpdate::badRepliesChangeNothing()
{
    QFETCH(FakeReply, reply);
    QFETCH(qint64, maxBytes);
    // Keeps the stalled row short; cleanup restores the default.
    HttpHelper::TimeoutMs = 300;
    QVERIFY(WebInterfaceUpdate::run(options(false)));
    const QString index = read("index.html");

    m_service->setArchiveReply(reply);
    // The same fallback and clearing lists as a real update, so a wrong extraction could remove
    // the installed folders.
    ZipDownloadExtractor extractor({}, m_dir->path() + "/http", {}, ":/Calvarin/http/http.zip",
        WebInterfaceUpdate::foldersToClear(), WebInterfaceUpdate::filesToDelete());
    extractor.maxDownloadBytes = maxBytes;
    QVERIFY(!extractor.downloadAndExtract(
        m_service->url(QString(FakeOnlineService::WebUpdatePath) + "?app=Calvarin&")));
    QCOMPARE(read("version.txt"), "100010001");
    QCOMPARE(read("index.html"), index);
    // The zip-slip and absolute-name rows would write outside http if their names were followed.
    QVERIFY(!QFile::exists(m_dir->path() + "/evil.txt"));
    QVERIFY(!QFileInfo(m_dir->path() + "/http/js").isSymLink());

    // The next start, offline, still finds the installed interface.
    QVERIFY(WebInterfaceUpdate::run(options(false)));
    QCOMPARE(read("version.txt"), "100010001");
    QCOMPARE(read("index.html"), index);
    const QStringList left
        = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"http"}));
}

void tst_WebInterfaceUpdate::replyOf17BytesIsTried()
{
    m_service->setArchiveReply(FakeReply::ok("PK" + QByteArray(15, 'x')));
    // No fallback and no folders to clear, so the reply itself is the only thing tried.
    ZipDownloadExtractor extractor({}, m_dir->path() + "/http", {}, {}, {}, {});
    QVERIFY(!extractor.downloadAndExtract(
        m_service->url(QString(FakeOnlineService::WebUpdatePath) + "?app=Calvarin&")));
    QCOMPARE(extractor.log(), QStringList({"RES 17"}));
    // With nothing installed and no fallback, the version asked for is "0".
    QCOMPARE(m_service->requests.first().query.queryItemValue("version"), "0");
}

void tst_WebInterfaceUpdate::packsFromRequirements()
{
    // Only the text before a comma is the type, blank lines and leading spaces are skipped, and
    // "../../etc" and "bad name" are dropped, so only music and video are asked for.
    m_service->setArchive(makeTestZip({{"version.txt", "100010001"}, {"index.html", "x"},
        {"requirements.txt", "music, x\n\n  video\n../../etc,y\nbad name\n"}}));
    // Only music has an archive on the service; video is still requested.
    m_service->setArchive(makeTestZip({{"version.txt", "7"}, {"a.mp3", "tune"}}), "music");
    QVERIFY(WebInterfaceUpdate::run(options()));
    const QList<FakeRequest> asked = m_service->requestsFor(FakeOnlineService::WebUpdatePath);
    // One request for the interface, then one per pack in the order the requirements list them.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.at(1).query.queryItemValue("type"), "music");
    // Packs not yet installed are asked for with version "0".
    QCOMPARE(asked.at(1).query.queryItemValue("version"), "0");
    QCOMPARE(asked.at(2).query.queryItemValue("type"), "video");
    QCOMPARE(asked.at(2).query.queryItemValue("version"), "0");
    QCOMPARE(read("resources/music/a.mp3"), "tune");
    // The pack's version.txt is kept in its own folder under resources.
    QCOMPARE(read("resources/music/version.txt"), "7");
    QVERIFY(m_messages.contains("Updating music"));
    QVERIFY(m_messages.contains("Updating video"));
    QCOMPARE(WebInterfaceUpdate::packTypes("music, x\n\nvideo"), QStringList({"music", "video"}));
}

void tst_WebInterfaceUpdate::progressTexts()
{
    m_service->setArchive(
        makeTestZip({{"version.txt", "100010002"}, {"index.html", QByteArray(100000, 'a')}}));
    QVERIFY(WebInterfaceUpdate::run(options()));
    // The first text has no percentage, and a 100% line follows before the run ends.
    QCOMPARE(m_messages.first(), "Updating UI");
    QVERIFY(m_messages.contains("Updating UI (100%)"));
    // 50 of 200 bytes gives 25%.
    QCOMPARE(WebInterfaceUpdate::progressMessage("Updating UI", 50, 200), "Updating UI (25%)");
    // Five of nine bytes yields an empty string, which callers get in place of a progress line.
    QCOMPARE(WebInterfaceUpdate::progressMessage("Updating UI", 5, 9), QString());
}

void tst_WebInterfaceUpdate::tricklingUpdateEndsAtTheDeadline()
{
    // A service sending one byte now and then is never silent long enough for the silence
    // timeout: the splash stayed up for as long as it sent. The update now ends at its
    // deadline, the installed (here the built-in) interface opens and the splash says why.
    m_service->setArchiveReply(FakeReply::trickle(20, "PK\x03\x04"));
    WebInterfaceUpdate::Options o = options();
    // An overall limit of 400 ms, separate from the silence timeout that the trickle keeps
    // resetting.
    o.deadlineMs = 400;
    QElapsedTimer elapsed;
    elapsed.start();
    // run still returns true: the built-in interface is installed and opens.
    QVERIFY(WebInterfaceUpdate::run(o));
    // Far below what the trickle would take (1 MiB at a byte per 20 ms), whatever the load.
    QVERIFY2(elapsed.elapsed() < 60000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(read("version.txt"), "100010001");
    QVERIFY(m_service->streamedBytes > 0); // the trickle had begun
    // The timeout text must be the last message, so the splash ends with the reason.
    QCOMPARE(m_messages.last(), WebInterfaceUpdate::timedOutMessage());
}

void tst_WebInterfaceUpdate::chunkedOversizedArchiveStopsNearTheLimit()
{
    // A chunked reply (no length announced) was read whole into memory before the size check
    // ran: 1.5 GiB sent took 1.65 GB. The download is now streamed to a file and stopped at the
    // limit.
    const qint64 limit = 8 << 20;
    // 512 MiB, 64 times the limit, so a download that ignored the limit could not pass the checks
    // below.
    const qint64 sent = qint64(512) << 20;
    m_service->setArchiveReply(FakeReply::stream(sent, "PK\x03\x04", true));
    ZipDownloadExtractor offline({}, m_dir->path() + "/http", {}, ":/Calvarin/http/http.zip",
        WebInterfaceUpdate::foldersToClear(), WebInterfaceUpdate::filesToDelete());
    // An empty URL installs only the built-in archive, as the baseline the failed download must
    // leave alone.
    QVERIFY(offline.downloadAndExtract(QString()));

    ZipDownloadExtractor extractor({}, m_dir->path() + "/http", {}, ":/Calvarin/http/http.zip",
        WebInterfaceUpdate::foldersToClear(), WebInterfaceUpdate::filesToDelete());
    extractor.maxDownloadBytes = limit;
    // Memory in use is read before the peak is reset; growth is measured from this point.
    const qint64 before = PeakMemory::current();
    // Where the peak cannot be reset, peakKnown is false and the memory check below is skipped.
    const bool peakKnown = PeakMemory::reset();
    QVERIFY(!extractor.downloadAndExtract(
        m_service->url(FakeOnlineService::WebUpdatePath) + QStringLiteral("?app=Calvarin&")));
    const qint64 growth = PeakMemory::peak() - before;
    QCOMPARE(extractor.log(), QStringList({"0", "BAD RES"}));
    QCOMPARE(read("version.txt"), "100010001");
    qInfo("%lld bytes streamed, peak memory +%lld bytes", m_service->streamedBytes, growth);
    // Allows 16 MiB beyond the limit for data already in transit when the download stops, 24 MiB
    // in all.
    QVERIFY2(m_service->streamedBytes < limit + (16 << 20),
        qPrintable(QString::number(m_service->streamedBytes)));
    if (peakKnown)
        QVERIFY2(growth < 16 * limit, qPrintable(QStringLiteral("peak grew by %1").arg(growth)));
    // The partial download is gone.
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void tst_WebInterfaceUpdate::stopAbandonsWhatIsLeft_data()
{
    // "before" stops ahead of the run, "interface" stalls the interface request, and "music"
    // stalls the first pack request.
    QTest::addColumn<QString>("stopAt");
    QTest::newRow("before the update") << "before";
    QTest::newRow("while the interface downloads") << "interface";
    QTest::newRow("while a pack downloads") << "music";
}

// A stop of the program while the update waits for a service that does not answer: the update
// used to wait for its time limit. Now it ends at once; what was not installed yet stays out,
// nothing is left half-moved, and nothing more is asked.
void tst_WebInterfaceUpdate::stopAbandonsWhatIsLeft()
{
    QFETCH(QString, stopAt);
    // Only the stop can end a stalled request within the test's time-out.
    HttpHelper::TimeoutMs = 600000;
    QVERIFY(WebInterfaceUpdate::run(options(false)));
    // Snapshot of the whole tree after the offline install, compared when nothing new should have
    // been installed.
    const QStringList before = folderSnapshot(m_dir->path());
    const auto stopAndStall = [](const FakeRequest &) {
        // The stop is requested inside the reply handler, while the request is still open, before
        // the stall is returned.
        StopRequest::request(0);
        return FakeReply {200, {}, {}, FakeReply::Mode::Stall, 0};
    };
    // A newer interface that names two packs; the service stalls where the stop comes.
    const QByteArray interface = makeTestZip({{"version.txt", "100010005"}, {"index.html", "new"},
        {"requirements.txt", "music\nvideo\n"}});
    const QByteArray pack = makeTestZip({{"version.txt", "1"}, {"a.mp3", "x"}});
    const QString path = QString::fromLatin1(FakeOnlineService::WebUpdatePath);
    // The interface request has no type, so an empty string makes it the one that stalls.
    const QString stalled = stopAt == QLatin1String("interface") ? QString() : stopAt;
    // The route captures locals by reference; it is only called during the run below, within this
    // function.
    m_service->setRoute(path, [&](const FakeRequest &request) {
        const QString type = request.query.queryItemValue("type");
        if (type == stalled)
            return stopAndStall(request);
        // Requests with no type get the interface and every pack type gets the same pack archive,
        // so only the stalled one fails.
        return FakeReply::ok(type.isEmpty() ? interface : pack, "application/zip");
    });
    if (stopAt == QLatin1String("before"))
        StopRequest::request(0);
    // The result is not checked; the folder state and the requests show what happened.
    WebInterfaceUpdate::run(options());

    const QList<FakeRequest> asked = m_service->requestsFor(path);
    if (stopAt == QLatin1String("music")) {
        // The interface came before the stop; the packs did not.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(read("version.txt"), "100010005");
        QVERIFY(!QDir(m_dir->path() + "/http/resources/music").exists());
        QVERIFY(!QDir(m_dir->path() + "/http/resources/video").exists());
    } else {
        // No request when stopped before the run, and only the interface request when it stalls
        // there.
        QCOMPARE(asked.size(), stopAt == QLatin1String("before") ? 0 : 1);
        QCOMPARE(folderSnapshot(m_dir->path()), before);
    }
    // A stop must not be reported as a timeout.
    QVERIFY(!m_messages.contains(WebInterfaceUpdate::timedOutMessage()));
    const QStringList left
        = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"http"})); // no download, staging or backup left behind
}

QTEST_GUILESS_MAIN(tst_WebInterfaceUpdate)
#include "tst_webinterfaceupdate.moc"
