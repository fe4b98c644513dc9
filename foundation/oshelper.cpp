/*
 * Holds the desktop's screen-saver inhibition over D-Bus. keepScreenAwake sends Inhibit and stores
 * the returned cookie; stopKeepingScreenAwake sends UnInhibit with that cookie, and the destructor
 * calls it. m_inhibited guards both, so one hold makes one Inhibit call and one UnInhibit call.
 */
#include "foundation/oshelper.h"

#include "foundation/foundationlog.h"

#include <QCoreApplication>
#include <QDBusMessage>

namespace {

const int callTimeoutMs = 5000;

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

OSHelper::OSHelper(QObject *parent)
    : OSHelper(QDBusConnection::sessionBus(), parent)
{ }

OSHelper::OSHelper(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{ }

OSHelper::~OSHelper()
{
    stopKeepingScreenAwake();
}

bool OSHelper::keepScreenAwake()
{
    if (m_inhibited)
        return true;
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << QStringLiteral("Acquiring biosignals");
    // Blocks the calling thread for up to callTimeoutMs; an error reply, or a reply without
    // arguments, counts as no inhibition.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcFoundation) << "No screen-saver inhibition:" << reply.errorMessage();
        return false;
    }
    m_cookie = reply.arguments().constFirst().toUInt();
    m_inhibited = true;
    return true;
}

void OSHelper::stopKeepingScreenAwake()
{
    if (!m_inhibited)
        return;
    // Cleared before the call, so a failed UnInhibit is only logged, and a later keepScreenAwake
    // asks for a fresh cookie.
    m_inhibited = false;
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << m_cookie;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qCDebug(lcFoundation) << "Screen-saver inhibition not released:" << reply.errorMessage();
}
