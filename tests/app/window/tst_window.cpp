// The program's window on a real (virtual) display: the splash, the start-up questions standing
// above the window, the local web interface served by the program, and the message bridge
// between the pages and the API, with a local stand-in for the online service's page, and files
// downloaded through the window's save dialog leaving the program's memory. Runs the whole program
// (runOrvex) and tests it from inside its event loop.

#include "api/orvexdataserver.h"
#include "app/appglobals.h"
#include "app/equipment/windowssysteminfo.h"
#include "app/onlineservice.h"
#include "app/orvexappcommon.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/orvexstartup.h"
#include "app/window/freedfiles.h"
#include "app/window/orvexwindow.h"
#include "foundation/httphelper.h"
#include "tests/app/temporaryhome.h"
#include "tests/peakmemory.h"
#include "tests/support/fakeonlineservice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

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

// Receives what a page's script hands to the callback of WebEngineView.runJavaScript.
class ScriptResult : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QVariant value;
    bool arrived = false;
    Q_INVOKABLE void take(const QVariant &result)
    {
        value = result;
        arrived = true;
    }
};

// Answers the window's save dialog as a user would, `delayMs` after it shows: a new file in
// `folder` each time.
class SaveDialogAnswer : public QObject
{
public:
    QString folder;
    int delayMs = 0;
    QStringList chosen;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *dialog = qobject_cast<QFileDialog *>(object);
        if (event->type() == QEvent::Show && dialog
            && dialog->acceptMode() == QFileDialog::AcceptSave) {
            const QString path = folder + QStringLiteral("/saved-%1.edf").arg(chosen.size() + 1);
            chosen.append(path);
            QTimer::singleShot(delayMs, dialog, [dialog, path] {
                // The dialog leaves a name field that has the focus as it is.
                if (QWidget *focused = dialog->focusWidget())
                    focused->clearFocus();
                dialog->selectFile(path);
                static_cast<QDialog *>(dialog)->accept(); // as its Save button does
            });
        }
        return QObject::eventFilter(object, event);
    }
};

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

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
    void savedFilesLeaveTheProcess();

private:
    QQuickWindow *window() const;
    QQuickItem *view(const char *name) const;
    void runIn(const char *name, const QString &script) const;
    // The service page's state: {"received": [...], "ran": bool}; empty before its first reply.
    QJsonObject servicePageState() const;
    void send(const char *viewName, const QString &queue, const QString &message) const;
    // The value of a script in the local page (undefined when it gave none in 10 s).
    QVariant evaluate(const QString &script) const;
};

QQuickWindow *tst_Window::window() const
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(w); quick && quick->isVisible())
            return quick;
    return nullptr;
}

QQuickItem *tst_Window::view(const char *name) const
{
    QQuickWindow *w = window();
    return w ? w->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
}

void tst_Window::runIn(const char *name, const QString &script) const
{
    QQuickItem *target = view(name);
    QVERIFY(target);
    QVERIFY(QMetaObject::invokeMethod(target, "runJavaScript", Q_ARG(QString, script)));
}

QJsonObject tst_Window::servicePageState() const
{
    QQuickItem *velm = view("myWebViewVelm");
    return velm ? QJsonDocument::fromJson(velm->property("title").toString().toUtf8()).object()
                : QJsonObject();
}

void tst_Window::send(const char *viewName, const QString &queue, const QString &message) const
{
    const QString literal
        = QString::fromUtf8(QJsonDocument(QJsonArray {message}).toJson(QJsonDocument::Compact));
    runIn(viewName, queue + QStringLiteral(".push(") + literal.mid(1, literal.size() - 2) + ")");
}

QVariant tst_Window::evaluate(const QString &script) const
{
    QQuickItem *target = view("myWebView");
    QJSEngine *engine = target ? qjsEngine(target) : nullptr;
    if (!engine)
        return {};
    // Parented to the view: a late callback still finds it.
    auto *result = new ScriptResult(target);
    QJSEngine::setObjectOwnership(result, QJSEngine::CppOwnership);
    const QJSValue callback
        = engine->evaluate(QStringLiteral("(function (r) { return function (v) { r.take(v); }; })"))
              .call({engine->newQObject(result)});
    QMetaObject::invokeMethod(
        target, "runJavaScript", Q_ARG(QString, script), Q_ARG(QJSValue, callback));
    if (!QTest::qWaitFor([result] { return result->arrived; }, 10000))
        return {};
    const QVariant value = result->value;
    delete result;
    return value;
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

void tst_Window::savedFilesLeaveTheProcess()
{
    // The margin for which the page keeps a file handed to the save (?savemargin=).
    constexpr int SaveMarginMs = 2000;
    // The window's page is a browser inside this process: a file it downloaded stayed in the
    // program's memory until the page's garbage was collected, which could take minutes, and
    // what the browser freed stayed in the C library's heaps.
    QQuickWindow *w = window();
    QVERIFY(w);
    send("myWebViewVelm", "queue", "swipeRight");
    QTRY_COMPARE_WITH_TIMEOUT(w->property("tabIndex").toInt(), 0, 5000);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator keeps what is freed for a while: only the files are checked,
    // and those need not be as big as the memory's measure does.
    constexpr bool measured = false;
#else
    constexpr bool measured = true;
#endif
    constexpr qint64 fileBytes = qint64(measured ? 150 : 16) << 20;
    const QString source = OrvexModel::Instance()->getDataFolder() + QStringLiteral("/big.edf");
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < fileBytes; written += piece.size()) {
            QRandomGenerator::global()->fillRange(
                reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            QCOMPARE(file.write(piece), qint64(piece.size()));
        }
    }
    const QByteArray expected = sha256Of(source);
    QTemporaryDir saves;
    SaveDialogAnswer answer;
    answer.folder = saves.path();
    qApp->installEventFilter(&answer);
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // The window opens each file it saved: the test takes that as the save's end.
    QStringList opened;
    AppHelper::ShellHooks shell;
    shell.openUrl = [&](const QUrl &url) {
        opened.append(url.toLocalFile());
        return true;
    };
    AppHelper::setShellHooks(shell);
    auto cleanup = qScopeGuard([&] {
        qApp->removeEventFilter(&answer);
        AppHelper::setShellHooks({});
        QFile::remove(source);
    });
    // The test's API listens on a port of its own: the page is told the WebSocket's. The page
    // keeps a saved file for a shorter margin than its 10 s, so that the waits for it stay short.
    runIn("myWebView",
        QStringLiteral("location.href = location.origin + "
                       "'/?mode=noburger&wsport=%1&savemargin=%2#recording'")
            .arg(OrvexModel::Instance()->apiServer()->portWebSocket())
            .arg(SaveMarginMs));
    const QString button = QStringLiteral(
        "document.querySelector('#recordsList button.link[data-file=\"big.edf\"]:enabled')");
    QTRY_VERIFY_WITH_TIMEOUT(evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
    QCOMPARE(evaluate(QStringLiteral("Download.saveMarginMs")).toInt(), SaveMarginMs);
    // Downloads the file from its button, the save dialog answered `delayMs` after it shows.
    auto download = [&](int delayMs) {
        answer.delayMs = delayMs;
        const int count = opened.size();
        QTRY_VERIFY_WITH_TIMEOUT(
            evaluate(QStringLiteral("Boolean(%1)").arg(button)).toBool(), 20000);
        QElapsedTimer took;
        took.start();
        runIn("myWebView", button + QStringLiteral(".click()"));
        QTRY_VERIFY_WITH_TIMEOUT(opened.size() == count + 1, 120000 + delayMs);
        qInfo("%lld MiB saved %.1f s after the click", fileBytes >> 20, took.elapsed() / 1000.0);
        QCOMPARE(opened.last(), answer.chosen.last());
        QCOMPARE(QFileInfo(opened.last()).size(), fileBytes);
        QCOMPARE(sha256Of(opened.last()), expected);
        QVERIFY(QFile::remove(opened.last()));
    };

    // The window's memory back within `slack` bytes of `before` within 15 s of a save.
    auto memoryBack = [&](qint64 before, qint64 slack, const char *what) {
        QElapsedTimer sinceSave;
        sinceSave.start();
        while (PeakMemory::residentBytes() > before + slack && sinceSave.elapsed() < 15000)
            QTest::qWait(100);
        const qint64 after = PeakMemory::residentBytes();
        qInfo("resident %.0f MiB before %s, %.0f MiB %.1f s after the save", before / 1048576.0,
            what, after / 1048576.0, sinceSave.elapsed() / 1000.0);
        QVERIFY2(after <= before + slack,
            qPrintable(QStringLiteral("%1 MB more 15 s after %2")
                           .arg((after - before) / 1000000.0, 0, 'f', 0)
                           .arg(QLatin1String(what))));
    };
    const qint64 before = PeakMemory::residentBytes();
    if (measured) {
        // Two in a row: files the page kept would add up far beyond the slack.
        for (int i = 0; i < 2; ++i) {
            download(0);
            if (QTest::currentTestFailed())
                return;
        }
        // The page lets go of each file once the save's margin has passed.
        memoryBack(before, qint64(150) * 1000 * 1000, "two 150 MiB downloads");
        if (QTest::currentTestFailed())
            return;
    }

    // A save answered after the page let go of the file (its worker ended, and the memory that
    // freed was given back) is still whole: the browser took the file at the click, and held it
    // until the save ended. Then at least half of it leaves the process.
    download(SaveMarginMs + FreedFiles::LastMs + 5000);
    if (measured && !QTest::currentTestFailed())
        memoryBack(before, fileBytes / 2, "a save answered late");
}

int main(int argc, char **argv)
{
    TemporaryHome home;
    OrvexStartupHooks hooks;
    hooks.instanceCheck.listProcesses = [] { return QList<AppHelper::RunningProcess> {}; };
    hooks.apiHttpPort = 0;
    hooks.apiWebSocketPort = 0;
    std::unique_ptr<FakeOnlineService> fake;
    // A processor below the recommended index, for the equipment warning.
    WindowsSystemInfo::Sources machine;
    machine.useMachine = false;
    machine.cpuBrand = "Intel(R) Celeron(R) N4000 CPU @ 1.10GHz";
    WindowsSystemInfo equipment(machine);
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
    int status = 1;
    hooks.onIdle = [&] {
        tst_Window test;
        status = QTest::qExec(&test, argc, argv);
        service = nullptr;
        QCoreApplication::exit(0);
    };
    const int code = runOrvex(argc, argv, hooks);
    questionWatch = nullptr;
    fake.reset();
    return status != 0 ? status : code;
}

#include "tst_window.moc"
