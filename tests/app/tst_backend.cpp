/*
 * Each slot makes fresh BackEnd objects and checks results directly, or signals through
 * QSignalSpy, with data-driven rows from the _data functions. The static broadcasts are checked
 * against the set of live instances kept by instances().
 */
#include "app/window/backend.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

// The window's backend object without a window: images, origins, the static broadcasts and the
// bridge without a model.
class tst_BackEnd : public QObject
{
    Q_OBJECT

private slots:
    void checkImage_data();
    void checkImage();
    void sameOrigin_data();
    void sameOrigin();
    void broadcastsReachEveryLiveInstance();
    void bridgeWithoutModelAnswersEmpty();
};

void tst_BackEnd::checkImage_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("visible");
    // On a 100x100 image, a pixel at (0, 0) makes it visible but one at (5, 0) does not, so only
    // some pixels are sampled. A pixel with alpha 1 counts as visible.
    QImage clear(100, 100, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QImage corner = clear;
    corner.setPixel(0, 0, qRgba(1, 2, 3, 255));
    QImage offDiagonal = clear;
    offDiagonal.setPixel(5, 0, qRgba(1, 2, 3, 255));
    QImage small(5, 5, QImage::Format_ARGB32); // steps of 0: only (0, 0) is read
    small.fill(Qt::transparent);
    small.setPixel(0, 0, qRgba(0, 0, 0, 1));
    QTest::newRow("null") << QImage() << false;
    QTest::newRow("transparent") << clear << false;
    QTest::newRow("opaque corner") << corner << true;
    QTest::newRow("pixel off the diagonal") << offDiagonal << false;
    QTest::newRow("smaller than 10") << small << true;
}

void tst_BackEnd::checkImage()
{
    QFETCH(QImage, image);
    QFETCH(bool, visible);
    BackEnd backend;
    QCOMPARE(backend.checkImage(QVariant::fromValue(image)), visible);
}

void tst_BackEnd::sameOrigin_data()
{
    QTest::addColumn<QUrl>("page");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("same");
    // Path and query are ignored. An explicit 443 equals https's default port. A page whose user
    // info names the expected host is still a different host. A non-http scheme such as an error
    // page never matches.
    QTest::newRow("same") << QUrl("https://a.example/x?y") << "https://a.example/?cur=1" << true;
    QTest::newRow("default port") << QUrl("https://a.example:443/") << "https://a.example/" << true;
    QTest::newRow("other host") << QUrl("https://b.example/") << "https://a.example/" << false;
    QTest::newRow("other scheme") << QUrl("http://a.example/") << "https://a.example/" << false;
    QTest::newRow("other port") << QUrl("http://127.0.0.1:81/") << "http://127.0.0.1:80/" << false;
    QTest::newRow("user info") << QUrl("https://a.example@b.example/") << "https://a.example/"
                               << false;
    QTest::newRow("error page") << QUrl("chrome-error://chromewebdata/") << "https://a.example/"
                                << false;
}

void tst_BackEnd::sameOrigin()
{
    QFETCH(QUrl, page);
    QFETCH(QString, expected);
    QFETCH(bool, same);
    QCOMPARE(BackEnd::sameOrigin(page, expected), same);
}

void tst_BackEnd::broadcastsReachEveryLiveInstance()
{
    BackEnd first;
    // Before anything is set, the shared address equals the fixed one.
    QCOMPARE(BackEnd::sharedWebAdress(), BackEnd::fixedWebAdress());
    {
        BackEnd gone;
        // A second live object is counted, and it is dropped again when destroyed.
        QCOMPARE(BackEnd::instances().size(), 2);
    }
    QCOMPARE(BackEnd::instances(), QList<BackEnd *>({&first}));
    QSignalSpy address(&first, &BackEnd::webAdressChanged);
    QSignalSpy loading(&first, &BackEnd::newLoadingMessage);
    QSignalSpy open(&first, &BackEnd::canOpenWebView);
    // The static setter reaches every live instance, but only when the address changes: the repeat
    // adds no signal.
    BackEnd::setSharedWebAdress("https://a.example/");
    BackEnd::setSharedWebAdress("https://a.example/"); // equal: nothing
    QCOMPARE(address.count(), 1);
    QCOMPARE(first.webAdress(), "https://a.example/");
    BackEnd::emitNewLoadingMessage("Loading UI");
    BackEnd::emitCanOpenWebView();
    QCOMPARE(loading.count(), 1);
    QCOMPARE(loading.first().first().toString(), "Loading UI");
    QCOMPARE(open.count(), 1);
    // Writing the same address still announces it on this instance.
    first.setWebAdress("https://a.example/");
    QCOMPARE(address.count(), 2);
}

void tst_BackEnd::bridgeWithoutModelAnswersEmpty()
{
    BackEnd backend;
    QSignalSpy changed(&backend, &BackEnd::webMessageChanged);
    // With no model, the message is still taken (one change signal) but the answer read back is
    // empty.
    backend.setWebMessage(R"({"command":"version"})");
    QCOMPARE(backend.webMessage(), QString());
    QCOMPARE(changed.count(), 1);
}

QTEST_MAIN(tst_BackEnd)
#include "tst_backend.moc"
