#pragma once

#include "foundation/versioninfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class BoundedFetch;
class WkTimer;

// Asks the vendor's version service whether a newer version exists: one GET naming the
// application, its version, the locale and the platform, answered by a small JSON object kept
// as the last known VersionInfo. Checks once (blocking or in the background) or periodically.
//
// GUI thread only (timer, replies and callers). Every request has the time limit of
// HttpHelper::TimeoutMs, so a reply that never comes ends as a failed check and the next
// periodic check is sent. A failed check (no connection, TLS error, HTTP error status, a body
// that is not a JSON object) gives a VersionInfo whose valid is false.
class VersionChecker : public QObject
{
    Q_OBJECT
public:
    // The endpoint; the application sets its own before the first check.
    static QString baseUrl;

    static VersionChecker *Instance();
    // Switches periodic checking on (every max(seconds, 5) s, and once at once) or off. A call
    // that does not change the state changes nothing, the interval included.
    static void StartChecking(bool enable, int seconds);
    static void FindNewVersionAsync();
    static VersionInfo LastVersion();
    // Checks now, waiting for the reply in a local event loop; stores and returns the result
    // (no signal).
    static VersionInfo findNewVersion(
        const QString &application, const QString &version, const QString &locale);
    static VersionInfo findNewVersion(const QString &locale);

    bool isChecking() const { return m_checking; }
    // The running check timer's interval in ms; 0 while not checking.
    int checkIntervalMs() const;

signals:
    // After each background reply (also a failed one), with the new last version.
    void versionFound(VersionInfo info);

protected:
    explicit VersionChecker(QObject *parent = nullptr);

    static QString fetchUrl(
        const QString &application, const QString &version, const QString &locale);
    static VersionInfo parseVersionInfo(const QByteArray &body);

    void startChecking(bool enable, int seconds);
    // Sends a background request unless one is in flight or the last one started 4 s ago or
    // less (by WkClock).
    void findNewVersionAsync(
        const QString &application, const QString &version, const QString &locale);
    void findNewVersionAsync();
    VersionInfo lastVersion() const { return m_lastVersion; }

private:
    void onReply(BoundedFetch *fetch);

    WkTimer *m_timer = nullptr; // child of the checker
    VersionInfo m_lastVersion;
    qint64 m_requestStartSeconds = 0;
    bool m_ready = true;
    bool m_checking = false;
};
