#pragma once

#include <QRect>
#include <QString>

#include <memory>

class OrvexSettings;
class QQmlApplicationEngine;
class QQuickWindow;

// The program's window as the start-up brings it up: the QML engine with the page
// "qrc:/qml/secondpage6.qml" (splash, then the local web interface and the service page, see the
// page), its geometry, icon and title, and the settings that reach the page (the service
// address, the user identity).
//
// GUI thread. Made only where a display exists (hasDisplay); without one the program runs
// headless and the web interface is still served by the API server.
class OrvexWindow
{
public:
    // Whether windows can be shown: a platform other than "offscreen" or "minimal".
    static bool hasDisplay();
    // Registers BackEnd for QML; before the page is loaded.
    static void registerTypes();
    // Four fifths of the available area, centred (all of it where windows open full screen),
    // for the primary screen.
    static QRect initialGeometry();

    // Connects the settings to the page's backend (CognaportServer, UserGuid), sets the shared
    // service address, creates the engine with the geometry, and sets the window icon and the
    // application display name.
    explicit OrvexWindow(OrvexSettings *settings);
    ~OrvexWindow();

    // Loads the page; false when it has no root object.
    bool load();
    // The loading text "Loading UI", then the signal that opens the web views.
    void openWebViews();

    QQmlApplicationEngine *engine() const { return m_engine.get(); }
    // The window of the page; null before load() or when it failed.
    QQuickWindow *window() const;

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
