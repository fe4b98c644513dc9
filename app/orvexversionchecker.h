#pragma once

#include "foundation/connectionhelper.h"
#include "foundation/versioninfo.h"

#include <QObject>
#include <QString>

// The application's wrapper around the process-wide VersionChecker: points it at the program's
// version endpoint, relays its reports onto this object's thread and offers the on/off switch.
// GUI thread only (like the checker).
class OrvexVersionChecker : public QObject
{
    Q_OBJECT
public:
    // An empty baseUrl keeps the checker's address.
    explicit OrvexVersionChecker(const QString &baseUrl, QObject *parent = nullptr);

    VersionInfo lastVersion() const { return m_lastVersion; }

public slots:
    // Periodic checks on (every max(timeSeconds, 5) s, one at once) or off; a call that does
    // not change the state changes nothing.
    void enableCheckTimer(bool enable = true, int timeSeconds = 30);

signals:
    // Every report of the checker, after it was stored as the last one; queued.
    void foundNewVersion(VersionInfo info);

private:
    VersionInfo m_lastVersion;
    ConnectionHelper m_connections;
};
