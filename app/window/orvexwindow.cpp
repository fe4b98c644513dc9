/*
 * Brings up the page window. The settings signals are wired to the BackEnd broadcasts, and the
 * geometry is handed to the page as context properties before load(). openWebViews() later sends
 * the loading text and the open signal to every BackEnd the page created.
 */
#include "app/window/orvexwindow.h"

#include "app/orvexappcommon.h"
#include "app/orvexsettings.h"
#include "app/window/backend.h"
#include "app/window/windowlog.h"
#include "foundation/apphelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScreen>
#include <QStyleHints>

bool OrvexWindow::hasDisplay()
{
    // An empty platform name also counts as no display.
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal");
}

void OrvexWindow::registerTypes()
{
    BackEnd::registerType();
}

QRect OrvexWindow::initialGeometry()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, 1280×800 at the origin stands in for the available area.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    return OrvexAppCommon::windowGeometry(
        available, QGuiApplication::styleHints()->showIsFullScreen());
}

OrvexWindow::OrvexWindow(OrvexSettings *settings)
{
    if (settings) {
        // settings is the context object, so both connections end when the settings object is
        // destroyed.
        QObject::connect(settings, &OrvexSettings::changedCognaportServer, settings,
            [settings] { BackEnd::setSharedWebAdress(settings->getCognaportServer()); });
        QObject::connect(settings, &OrvexSettings::changedUserGuid, settings,
            [] { BackEnd::emitUserGuidChanged(); });
        // The page's BackEnd constructors later replace this address with the product host until
        // the setting changes again.
        BackEnd::setSharedWebAdress(settings->getCognaportServer());
    }
    m_engine = std::make_unique<QQmlApplicationEngine>();
    const QRect geometry = initialGeometry();
    QQmlContext *context = m_engine->rootContext();
    // Set on the root context before load(), so the page can read them when it creates the window.
    context->setContextProperty(QStringLiteral("initialX"), geometry.x());
    context->setContextProperty(QStringLiteral("initialY"), geometry.y());
    context->setContextProperty(QStringLiteral("initialWidth"), geometry.width());
    context->setContextProperty(QStringLiteral("initialHeight"), geometry.height());

    const QString icon = QStringLiteral(":/") + QCoreApplication::applicationName()
        + QStringLiteral("/Images/icon.png");
    if (QFile::exists(icon))
        QGuiApplication::setWindowIcon(QIcon(icon));
    // The version is appended to the name, such as "X " followed by the full version.
    QGuiApplication::setApplicationDisplayName(
        QCoreApplication::applicationName() + QLatin1Char(' ') + AppHelper::appVersion(true));
}

OrvexWindow::~OrvexWindow() = default;

bool OrvexWindow::load()
{
    m_engine->load(QUrl(QStringLiteral("qrc:/qml/secondpage6.qml")));
    if (m_engine->rootObjects().isEmpty()) {
        qCWarning(lcWindow) << "The window's page could not be loaded";
        return false;
    }
    return true;
}

void OrvexWindow::openWebViews()
{
    // The loading text goes out before the open signal, so each page shows it before the views
    // open.
    BackEnd::emitNewLoadingMessage(QCoreApplication::translate("Generic", "Loading UI"));
    BackEnd::emitCanOpenWebView();
}

QQuickWindow *OrvexWindow::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    // The first root object is used; it is null when that object is not a QQuickWindow.
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}
