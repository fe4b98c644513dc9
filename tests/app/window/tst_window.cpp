// The program's window on a real (virtual) display: the splash, the start-up questions standing
// above the window, the local web interface served by the program, and the message bridge
// between the pages and the API, with a local stand-in for the online service's page (files saved
// through the window: tst_windowsaves). Runs the whole program (runOrvex) and tests it from inside
// its event loop.

#include "app/appglobals.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/onlineservice.h"
#include "app/orvexappcommon.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/orvexstartup.h"
#include "tests/app/temporaryhome.h"
#include "tests/app/window/inprogram.h"
#include "tests/app/window/windowviews.h"
#include "tests/support/fakeonlineservice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace WindowViews;

namespace {

FakeOnlineService *service = nullptr;

// The service page's stand-in: a queue the bridge empties, and the replies it received, shown
// in the title (which the test reads).
const char *servicePage = R"(<!DOCTYPE html><html><head><title>{}</title><script>
var queue = []; var received = []; var ran = false;
function grabMessages() { var q = JSON.stringify(queue); queue = []; return q; }
function update() { document.title = JSON.stringify({received: received, ran: ran}); }
var orvex = { parseMessage: function (reply) { received.push(reply); update(); } };
</script></head><body style="background:#0a8"><h1>Service page</h1></body></html>)";

// Makes the local interface a page that hands over messages, as the real one will.
const char *localQueue = "window.lq = []; window.grabMessages = function () {"
                         " var q = JSON.stringify(window.lq); window.lq = []; return q; };";

// The window's place among the top-level windows of the X server, counted from the bottom (the
// order of the root's children is the stacking order); under a window manager its frame counts.
// -1 while the window is not mapped.
int stackingIndex(QWindow *window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return -1;
    xcb_connection_t *connection = x11->connection();
    xcb_window_t id = xcb_window_t(window->winId());
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, id), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable)
        return -1;
    xcb_window_t root = XCB_NONE;
    for (;;) {
        xcb_query_tree_reply_t *tree
            = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
        if (!tree)
            return -1;
        root = tree->root;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_NONE)
            break;
        id = parent;
    }
    xcb_query_tree_reply_t *tree
        = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return -1;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    int index = -1;
    for (int i = 0; i < count; ++i)
        if (children[i] == id)
            index = i;
    std::free(tree);
    return index;
}

// The start-up questions on screen.
QList<QMessageBox *> openQuestions()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

// Watches every question box that shows: its title, and how many boxes existed then (shown or
// not, until deleted).
class QuestionWatch : public QObject
{
public:
    QStringList titles;
    int mostAtOnce = 0;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(object)) {
            titles.append(static_cast<QMessageBox *>(object)->windowTitle());
            int existing = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                existing += qobject_cast<QMessageBox *>(widget) ? 1 : 0;
            mostAtOnce = std::max(mostAtOnce, existing);
        }
        return QObject::eventFilter(object, event);
    }
};

QuestionWatch *questionWatch = nullptr;

} // namespace

class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    void geometryRule_data();
    void geometryRule();
    void splashThenLocalInterface();
    void startupQuestionsOneAtATime();
    void apiMessagesReachTheServicePage_data();
    void apiMessagesReachTheServicePage();
    void swipesSwitchTheView();
    void scriptsRunOnlyFromTheServicePage();
    void failingServicePageIsRetried();
    void userGuidReloadsTheServicePage();
    void apiCannotMoveTheServicePage();

private:
    // The service page's state: {"received": [...], "ran": bool}; empty before its first reply.
    QJsonObject servicePageState() const;
};

QJsonObject tst_Window::servicePageState() const
{
    QQuickItem *velm = view("myWebViewVelm");
    return velm ? QJsonDocument::fromJson(velm->property("title").toString().toUtf8()).object()
                : QJsonObject();
}

void tst_Window::geometryRule_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("window");
    QTest::newRow("1920x1040") << QRect(0, 0, 1920, 1040) << QRect(192, 104, 1536, 832);
    QTest::newRow("offset screen") << QRect(100, 50, 1000, 500) << QRect(200, 100, 800, 400);
}

void tst_Window::geometryRule()
{
    QFETCH(QRect, available);
    QFETCH(QRect, window);
    QCOMPARE(OrvexAppCommon::windowGeometry(available, false), window);
    QCOMPARE(OrvexAppCommon::windowGeometry(available, true), available);
}

void tst_Window::splashThenLocalInterface()
{
    QQuickWindow *w = window();
    QVERIFY(w);
    // The virtual screen is 1920 x 1040: the window takes four fifths of it, centred.
    QCOMPARE(w->geometry().size(), QSize(1536, 832));
    QCOMPARE(QGuiApplication::applicationDisplayName(), "Calvarin 1.3.2");
    auto *splash = w->findChild<QQuickItem *>("splash");
    QVERIFY(splash);
    QVERIFY2(splash->isVisible(), "the splash shows until the local interface has loaded");
    auto *loading = w->findChild<QQuickItem *>("loadingText");
    QVERIFY(loading);
    QCOMPARE(loading->property("text").toString(), "Loading UI");
    QVERIFY2(!view("myWebView"), "the views open 3 s after the start-up's signal");
    QTRY_VERIFY_WITH_TIMEOUT(!w->grabWindow().isNull(), 5000);
    QVERIFY(w->grabWindow().save(QStringLiteral(ORVEX_SCREENSHOT).replace("window-", "splash-")));

    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView") && view("myWebViewVelm"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!splash->isVisible(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebView")->property("title").toString() == "Orvex", 10000);
    QVERIFY(view("myWebView")->isVisible());
    QVERIFY(!view("myWebViewVelm")->isVisible());
    const QUrl local = view("myWebView")->property("url").toUrl();
    QCOMPARE(local.host(), "127.0.0.1");
    QCOMPARE(local.query(), "mode=noburger");

    // The picture on screen is the page, not an empty window.
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            shot = w->grabWindow();
            QSet<QRgb> colours;
            for (int y = 0; y < shot.height(); y += 7)
                for (int x = 0; x < shot.width(); x += 7)
                    colours.insert(shot.pixel(x, y));
            return colours.size() >= 3;
        }(),
        10000);
    QVERIFY(shot.save(QStringLiteral(ORVEX_SCREENSHOT)));
}

void tst_Window::startupQuestionsOneAtATime()
{
    // The questions were opened while the model was being made, before the window existed,
    // without a parent: the window, shown afterwards, covered them. Then all three opened at
    // once, stacked, and the late new-version question took the keyboard: a Return meant for
    // the equipment warning answered it instead.
    QQuickWindow *w = window();
    QVERIFY(w);
    QVERIFY(questionWatch);
    const float hpf = OrvexModel::Instance()->settings->getHPF();
    const QStringList order {"Recommended settings", "Equipment insufficient", "New version"};
    for (const QString &title : order) {
        QList<QMessageBox *> boxes;
        // The new version is reported by the service once the version check has run.
        QTRY_VERIFY_WITH_TIMEOUT(
            (boxes = openQuestions()).size() == 1 && boxes.first()->windowTitle() == title, 30000);
        QMessageBox *box = boxes.first();
        QVERIFY(stackingIndex(w) >= 0);
        QVERIFY(box->windowHandle());
        QTRY_VERIFY_WITH_TIMEOUT(stackingIndex(box->windowHandle()) > stackingIndex(w), 10000);
        QCOMPARE(box->windowHandle()->transientParent(), w);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), box->windowHandle(), 10000);
        QCOMPARE(openQuestions().size(), 1);
        // Answered as a user would: no to the recommended settings, Ok to the notice, not now
        // (and not again) to the new version.
        if (box->checkBox() && title == QLatin1String("New version"))
            box->checkBox()->setChecked(true);
        if (QAbstractButton *no = box->button(QMessageBox::No))
            no->click();
        else if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
            cancel->click();
        else
            box->button(QMessageBox::Ok)->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(openQuestions().isEmpty(), 5000);
    QCOMPARE(questionWatch->titles, order);
    QCOMPARE(questionWatch->mostAtOnce, 1);
    // The keyboard is back with the window.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), w, 10000);
    QCOMPARE(OrvexModel::Instance()->settings->getHPF(), hpf);
    QCOMPARE(OrvexModel::Instance()->settings->getShowEquipmentWarning(), true);
    QCOMPARE(OrvexModel::Instance()->settings->getForcedVersionCheck(), false);
    QVERIFY(!OrvexModel::Instance()->newVersionDialogOpen());
}

void tst_Window::apiMessagesReachTheServicePage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("result");
    QTest::newRow("version as JSON") << R"({"command":"version"})"
                                     << "version" << true;
    QTest::newRow("version by name") << "version"
                                     << "version" << true;
    // The reply quotes the name: apostrophes, quotes, backslashes and a line break must arrive
    // as they are, not end the script that hands the reply over.
    QTest::newRow("unknown command with quotes")
        << QString("it's\"a\\b\ncommand')+alert(1)+('") << QString() << false;
}

void tst_Window::apiMessagesReachTheServicePage()
{
    QFETCH(QString, message);
    QFETCH(QString, command);
    QFETCH(bool, result);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebViewVelm")
            && view("myWebViewVelm")->property("title").toString().startsWith('{'),
        20000);
    const int before = servicePageState().value("received").toArray().size();
    send("myWebViewVelm", "queue", message);
    QTRY_VERIFY_WITH_TIMEOUT(
        servicePageState().value("received").toArray().size() == before + 1, 5000);
    const QString reply = servicePageState().value("received").toArray().last().toString();
    const QJsonObject envelope = QJsonDocument::fromJson(reply.toUtf8()).object();
    QVERIFY2(!envelope.isEmpty(), qPrintable(reply));
    QCOMPARE(envelope.value("result").toBool(), result);
    if (!command.isEmpty())
        QCOMPARE(envelope.value("command").toString(), command);
    // Exactly the text the API wrote, but for the time.
    QJsonObject direct
        = QJsonDocument::fromJson(OrvexModel::Instance()->processManualMessage(message).toUtf8())
              .object();
    QJsonObject received = envelope;
    direct.remove("time");
    received.remove("time");
    QCOMPARE(received, direct);
}

void tst_Window::swipesSwitchTheView()
{
    QQuickWindow *w = window();
    send("myWebViewVelm", "queue", "swipeLeft");
    QTRY_COMPARE_WITH_TIMEOUT(w->property("tabIndex").toInt(), 1, 5000);
    QVERIFY(view("myWebViewVelm")->isVisible());
    QVERIFY(!view("myWebView")->isVisible());
    runIn("myWebView", QString::fromLatin1(localQueue));
    send("myWebView", "window.lq", "swipeRight");
    QTRY_COMPARE_WITH_TIMEOUT(w->property("tabIndex").toInt(), 0, 5000);
    QVERIFY(view("myWebView")->isVisible());
    QVERIFY(!view("myWebViewVelm")->isVisible());
}

void tst_Window::scriptsRunOnlyFromTheServicePage()
{
    runIn("myWebView", QString::fromLatin1(localQueue));
    const int before = servicePageState().value("received").toArray().size();
    // From the local page the text is an API message: its unsupported-command reply goes to the
    // service page, and nothing runs there.
    send("myWebView", "window.lq", "velmCommandran=true;update()");
    QTRY_VERIFY_WITH_TIMEOUT(
        servicePageState().value("received").toArray().size() == before + 1, 5000);
    QCOMPARE(servicePageState().value("ran").toBool(), false);
    const QJsonObject reply = QJsonDocument::fromJson(
        servicePageState().value("received").toArray().last().toString().toUtf8())
                                  .object();
    QCOMPARE(reply.value("result").toBool(), false);

    // The service page's own script runs in the service page.
    send("myWebViewVelm", "queue", "velmCommandran=true;update()");
    QTRY_VERIFY_WITH_TIMEOUT(servicePageState().value("ran").toBool(), 5000);
}

void tst_Window::failingServicePageIsRetried()
{
    QQuickWindow *w = window();
    FakeReply cut;
    cut.mode = FakeReply::Mode::Close;
    service->setRoute("/", cut);
    const int before = service->requestsFor("/").size();
    send("myWebViewVelm", "queue", "reloadVelm");
    QTRY_VERIFY_WITH_TIMEOUT(!w->property("webViewVelmGood").toBool(), 10000);
    QVERIFY(!view("myWebViewVelm")->isVisible());
    runIn("myWebView", QString::fromLatin1(localQueue));
    send("myWebView", "window.lq", "swipeLeft");
    QTRY_COMPARE_WITH_TIMEOUT(w->property("tabIndex").toInt(), 1, 5000);
    auto *noInternet = w->findChild<QQuickItem *>("splashNoInternet");
    QVERIFY(noInternet && noInternet->isVisible());
    // Retried every 2 s while it fails.
    QTRY_VERIFY_WITH_TIMEOUT(service->requestsFor("/").size() >= before + 3, 15000);

    service->setRoute("/", FakeReply::ok(servicePage, "text/html"));
    QTRY_VERIFY_WITH_TIMEOUT(w->property("webViewVelmGood").toBool(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(view("myWebViewVelm")->isVisible(), 5000);
    QVERIFY(!noInternet->isVisible());
    send("myWebViewVelm", "queue", "swipeRight");
    QTRY_COMPARE_WITH_TIMEOUT(w->property("tabIndex").toInt(), 0, 5000);
}

void tst_Window::userGuidReloadsTheServicePage()
{
    OrvexModel::Instance()->settings->setUserGuid("guid-42");
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            const QList<FakeRequest> asked = service->requestsFor("/");
            return !asked.isEmpty()
                && asked.last().query.queryItemValue("cur") == QLatin1String("guid-42");
        }(),
        10000);
}

void tst_Window::apiCannotMoveTheServicePage()
{
    OrvexSettings *settings = OrvexModel::Instance()->settings;
    const QString before = settings->getCognaportServer();
    const QJsonObject reply
        = QJsonDocument::fromJson(OrvexModel::Instance()
                                      ->processManualMessage("setsettings?key=CognaportServer"
                                                             "&value=https://elsewhere.example/")
                                      .toUtf8())
              .object();
    QCOMPARE(reply.value("result").toBool(), false);
    QCOMPARE(settings->getCognaportServer(), before);
}

int main(int argc, char **argv)
{
    TemporaryHome home;
    std::unique_ptr<FakeOnlineService> fake;
    // A processor below the recommended index, for the equipment warning.
    WindowsSystemInfo::Sources machine;
    machine.useMachine = false;
    machine.cpuBrand = "Intel(R) Celeron(R) N4000 CPU @ 1.10GHz";
    WindowsSystemInfo equipment(machine);
    OrvexStartupHooks hooks;
    hooks.systemInfo = &equipment;
    QuestionWatch watch;
    hooks.afterPaths = [&] {
        questionWatch = &watch;
        qApp->installEventFilter(&watch);
        // Settings from an earlier version, with a filter off its recommended value: the
        // recommended-settings question comes at start.
        OrvexSettings earlier;
        earlier.reload();
        earlier.setLastVersion("1.0.0");
        earlier.setHPF(1);
        fake = std::make_unique<FakeOnlineService>();
        fake->setRoute("/", FakeReply::ok(servicePage, "text/html"));
        // A newer version on the service: the third question.
        fake->setVersion(QJsonObject {{"valid", true}, {"version", "9.9.9"},
            {"link", "https://example.org/get"}, {"critical", false}});
        service = fake.get();
        OnlineService::setHosts({fake->baseUrl(), fake->baseUrl()});
        versionCheckUrl = OnlineService::versionCheckUrl();
        webUpdateUrl = OnlineService::webUpdateUrl();
    };
    const int status = runTestInProgram<tst_Window>(argc, argv, hooks);
    service = nullptr;
    questionWatch = nullptr;
    fake.reset();
    return status;
}

#include "tst_window.moc"
