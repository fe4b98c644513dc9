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

#include <QApplication>
#include <QElapsedTimer>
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

} // namespace

int runOrvex(int argc, char **argv, const OrvexStartupHooks &hooks)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Every API connection costs a descriptor: a desktop's soft limit of 1024 is reached by a
    // thousand idle clients. Raised before any thread or socket exists; logged once logging runs.
    const QString openFileLimit = OpenFileLimit::raiseToHardLimit();

    QtWebEngineQuick::initialize();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    auto common = std::make_unique<OrvexAppCommon>();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto app = std::make_unique<QApplication>(argc, argv);

    AppHelper::InstanceCheckHooks instanceCheck = hooks.instanceCheck;
    if (!instanceCheck.warn)
        instanceCheck.warn = warnRunning;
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

    QuitSignals quitSignals;
    auto keepAwake = std::make_unique<OSHelper>();
    keepAwake->keepScreenAwake();
    model->startRecordsSync();
    bool loaded = true;
    if (window) {
        loaded = window->load();
        ModelDialogs::setHost(loaded ? window->window() : nullptr);
    }
    QObject::connect(common.get(), &OrvexAppCommon::newLoadingMessage,
        [](const QString &text) { BackEnd::emitNewLoadingMessage(text); });
    common->updateWebUi();
    if (window)
        window->openWebViews();

    QTimer::singleShot(0, app.get(), [&sinceStart, &hooks] {
        qCInfo(lcApp) << "Running; start-up took" << sinceStart.elapsed() << "ms";
        if (hooks.onIdle)
            hooks.onIdle();
    });
    const int result = loaded ? QApplication::exec() : -1;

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
