#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Keeps the display and the system awake while the program runs (recordings last long and nobody
// touches the keyboard meanwhile). On Linux it takes the desktop's screen-saver inhibition
// (org.freedesktop.ScreenSaver on the session bus) once and releases it on stop and at
// destruction; where no session bus or no screen saver answers, it does nothing.
//
// GUI thread only. The D-Bus calls wait at most 5 s each for the desktop's answer.
class OSHelper : public QObject
{
    Q_OBJECT
public:
    // Uses the session bus.
    explicit OSHelper(QObject *parent = nullptr);
    // Uses the given bus (tests hand in a private one).
    OSHelper(QDBusConnection bus, QObject *parent = nullptr);
    // Releases an inhibition still held.
    ~OSHelper() override;

    // Takes the inhibition unless it is held already; true when it is held afterwards.
    bool keepScreenAwake();
    // Releases the inhibition; does nothing when none is held.
    void stopKeepingScreenAwake();
    bool isKeepingScreenAwake() const { return m_inhibited; }

private:
    QDBusConnection m_bus;
    quint32 m_cookie = 0;
    bool m_inhibited = false;
};
