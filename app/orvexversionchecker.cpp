/*
 * Relays the shared VersionChecker: each version found is kept and re-emitted as foundNewVersion.
 */
#include "app/orvexversionchecker.h"

#include "foundation/versionchecker.h"

#include <QMetaType>

OrvexVersionChecker::OrvexVersionChecker(const QString &baseUrl, QObject *parent)
    : QObject(parent)
{
    // Needed for VersionInfo to pass through the queued connection below.
    qRegisterMetaType<VersionInfo>("VersionInfo");
    m_connections << connect(
        VersionChecker::Instance(), &VersionChecker::versionFound, this,
        [this](const VersionInfo &info) {
            m_lastVersion = info;
            emit foundNewVersion(info);
        },
        Qt::QueuedConnection);
    // An empty URL keeps the checker's current base URL.
    if (!baseUrl.isEmpty())
        VersionChecker::baseUrl = baseUrl;
}

void OrvexVersionChecker::enableCheckTimer(bool enable, int timeSeconds)
{
    VersionChecker::StartChecking(enable, timeSeconds);
}
