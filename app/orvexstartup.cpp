#include "app/orvexstartup.h"

#include "app/applog.h"
#include "app/dialogs/modeldialogs.h"
#include "app/orvexappcommon.h"
#include "app/orvexmodel.h"
#include "app/orvexsettings.h"
#include "app/quitsignals.h"
#include "app/window/backend.h"
#include "app/window/orvexwindow.h"
#include "engine/devices/strivelokeysettings.h"
#include "foundation/languagecontext.h"
#include "foundation/openfilelimit.h"
#include "foundation/oshelper.h"
#include "foundation/stoprequest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaEnum>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <memory>

namespace {

// The warning of the single-instance check: on the terminal always, as a box where a display
// exists (a box nobody can see would keep a headless start waiting for ever).
void warnRunning(const QString &text)
{
    QTextStream(stderr) << text << Qt::endl;
    if (OrvexWindow::hasDisplay())
        AppHelper::warningMessage(text);
}

// Closing the window is a stop like any other: before the event loop runs, Qt's own quit on the
// last window's close would be lost.
class CloseIsStop : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            StopRequest::request(0);
        return false;
    }
};

} // namespace

int runOrvex(int argc, char **argv, const OrvexStartupHooks &hooks)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Every API connection costs a descriptor: a desktop's soft limit of 1024 is reached by a
    // thousand idle clients. Raised before any thread or socket exists; logged once logging runs.
    const QString openFileLimit = OpenFileLimit::raiseToHardLimit();
    StopRequest::reset();

    QtWebEngineQuick::initialize();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    auto common = std::make_unique<OrvexAppCommon>();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto app = std::make_unique<QApplication>(argc, argv);
    // From here on SIGINT and SIGTERM are a stop of the program, whatever the start-up waits for.
    QuitSignals quitSignals;

    AppHelper::InstanceCheckHooks instanceCheck = hooks.instanceCheck;
    if (!instanceCheck.warn)
        instanceCheck.warn = warnRunning;
    // Also true when a stop came while it waited: nothing is set up yet, the exit code is 0.
    if (AppHelper::checkAndCloseIfAppsRunning(OrvexAppCommon::siblingPrograms(), 20, instanceCheck))
        return 0; // the application object, then the common object, go in this order

    common->initPaths();
    qCInfo(lcApp).noquote() << openFileLimit;
    if (hooks.afterPaths)
        hooks.afterPaths();
    // The belt and EMG sensor keys: read from the configuration folder when someone put them
    // there, and shared with every device made from now on.
    auto keys = std::make_unique<StriveloKeySettings>(
        common->configFolder() + QStringLiteral("StriveloKeys.xml"));
    keys->reload();
    keys->setSharesSigner(true);
    const bool windowed = OrvexWindow::hasDisplay();
    if (windowed)
        OrvexWindow::registerTypes();

    // Deleted at the end of main (its destructor runs finish), so that nothing it owns is left
    // to the process's exit.
    OrvexModelHooks modelHooks;
    if (hooks.apiWebSocketPort >= 0)
        modelHooks.apiWebSocketPort = hooks.apiWebSocketPort;
    modelHooks.systemInfo = hooks.systemInfo;
    // The model's first questions come before the window exists: they wait for it, so that
    // they open above it rather than behind.
    if (windowed)
        ModelDialogs::holdUntilHost();
    auto model = std::make_unique<OrvexModel>(common->dataFolder(),
        hooks.apiHttpPort >= 0 ? hooks.apiHttpPort : common->apiPort(), common->httpFolder(),
        nullptr, modelHooks);
    QObject::connect(model->settings, &OrvexSettings::changedLanguage,
        [](BaseOrvexSettings::OrvexLanguage value) {
            LanguageContext::setLanguage(QString::fromLatin1(
                QMetaEnum::fromType<BaseOrvexSettings::OrvexLanguage>().valueToKey(value)));
        });
    // Without a display the program runs headless: the API and the web interface are served
    // all the same.
    std::unique_ptr<OrvexWindow> window;
    if (windowed)
        window = std::make_unique<OrvexWindow>(model->settings);

    auto keepAwake = std::make_unique<OSHelper>();
    keepAwake->keepScreenAwake();
    model->startRecordsSync();
    bool loaded = true;
    if (window) {
        loaded = window->load();
        ModelDialogs::setHost(loaded ? window->window() : nullptr);
        if (QQuickWindow *shown = window->window())
            shown->installEventFilter(new CloseIsStop(shown));
    }
    QObject::connect(common.get(), &OrvexAppCommon::newLoadingMessage,
        [](const QString &text) { BackEnd::emitNewLoadingMessage(text); });
    // What is left of the start-up is skipped once a stop is requested; the program then ends
    // in the same order as after the event loop.
    if (!StopRequest::isRequested())
        common->updateWebUi();
    if (window && !StopRequest::isRequested())
        window->openWebViews();

    int result = -1;
    if (loaded && StopRequest::isRequested()) {
        qCInfo(lcApp) << "Stopped during the start-up after" << sinceStart.elapsed() << "ms";
        result = StopRequest::exitCode();
    } else if (loaded) {
        QTimer::singleShot(0, app.get(), [&sinceStart, &hooks] {
            qCInfo(lcApp) << "Running; start-up took" << sinceStart.elapsed() << "ms";
            if (hooks.onIdle)
                hooks.onIdle();
        });
        // A stop from now on ends the event loop (and any local loop inside it) with its code.
        QObject::connect(StopRequest::instance(), &StopRequest::requested, app.get(),
            [](int code) { QCoreApplication::exit(code); });
        result = QApplication::exec();
    }

    // Recordings closed, devices stopped and node threads ended before anything else goes.
    model->finish();
    keepAwake.reset();
    ModelDialogs::setHost(nullptr);
    window.reset();
    model.reset();
    keys.reset();
    app.reset();
    common.reset();
    return result;
}
