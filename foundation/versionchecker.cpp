/*
 * Keeps one process-wide checker that builds the version-service URL from application, version,
 * locale and platform. It fetches the URL either blocking through HttpHelper::get or in the
 * background through a BoundedFetch, and parses the JSON reply into the stored last VersionInfo.
 * Periodic checks come from a timer created on first use, whose queued timeout calls the
 * parameterless background check. Background requests are serialised by a ready flag, cleared on
 * send and set again in onReply, and throttled by the start second of the last request. The static
 * functions forward to the single instance.
 */
#include "foundation/versionchecker.h"

#include "foundation/apphelper.h"
#include "foundation/httphelper.h"
#include "foundation/wkclock.h"
#include "foundation/wktimer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>

#include <algorithm>

QString VersionChecker::baseUrl = QStringLiteral("https://service.orvex.app/repo/version.php");

namespace {

QString defaultLocale()
{
    return QLocale::system().name();
}

} // namespace

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent)
{
    // Registering the type by name lets VersionInfo travel through queued signal connections.
    qRegisterMetaType<VersionInfo>("VersionInfo");
}

VersionChecker *VersionChecker::Instance()
{
    static VersionChecker *instance = new VersionChecker; // lives to the end of the process
    return instance;
}

void VersionChecker::StartChecking(bool enable, int seconds)
{
    Instance()->startChecking(enable, seconds);
}

void VersionChecker::FindNewVersionAsync()
{
    Instance()->findNewVersionAsync();
}

VersionInfo VersionChecker::LastVersion()
{
    return Instance()->m_lastVersion;
}

int VersionChecker::checkIntervalMs() const
{
    // 0 both before the timer exists and after it was stopped.
    return m_timer && m_timer->isActive() ? m_timer->interval() : 0;
}

QString VersionChecker::fetchUrl(
    const QString &application, const QString &version, const QString &locale)
{
    // Encoded, so that no value can add a parameter of its own; plain names, versions and
    // locales come out unchanged.
    auto encoded
        = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    return baseUrl + QLatin1String("?app=") + encoded(application) + QLatin1String("&version=")
        + encoded(version) + QLatin1String("&locale=") + encoded(locale)
        + QLatin1String("&platform=") + encoded(AppHelper::OS());
}

VersionInfo VersionChecker::parseVersionInfo(const QByteArray &body)
{
    VersionInfo info;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Unparsable JSON or a non-object body leaves the default record, whose valid is false.
    if (!document.isObject())
        return info;
    const QJsonObject object = document.object();
    // Missing or mistyped keys give false or an empty string.
    info.valid = object.value(QLatin1String("valid")).toBool(false);
    info.version = object.value(QLatin1String("version")).toString();
    info.date = object.value(QLatin1String("date")).toString();
    info.critical = object.value(QLatin1String("critical")).toBool(false);
    info.link = object.value(QLatin1String("link")).toString();
    info.changelog = object.value(QLatin1String("changelog")).toString();
    info.info = object.value(QLatin1String("info")).toString();
    return info;
}

void VersionChecker::startChecking(bool enable, int seconds)
{
    // The timer is created even by a call that switches checking off, so every later call finds
    // it.
    if (!m_timer) {
        m_timer = new WkTimer(this);
        m_timer->setObjectName(QStringLiteral("VersionCheck"));
        connect(m_timer, &QTimer::timeout, this, qOverload<>(&VersionChecker::findNewVersionAsync),
            Qt::QueuedConnection);
    }
    if (enable == m_checking)
        return;
    m_checking = enable;
    if (!enable) {
        m_timer->stop();
        return;
    }
    // Example: 2 seconds becomes 5000 ms and 60 seconds becomes 60000 ms. The first check is sent
    // at once instead of after one interval.
    m_timer->start(std::max(seconds, 5) * 1000);
    findNewVersionAsync();
}

void VersionChecker::findNewVersionAsync()
{
    findNewVersionAsync(
        QCoreApplication::applicationName(), AppHelper::appVersion(true), defaultLocale());
}

void VersionChecker::findNewVersionAsync(
    const QString &application, const QString &version, const QString &locale)
{
    // A background request is still in flight.
    if (!m_ready)
        return;
    const qint64 now = WkClock::now().toSecsSinceEpoch();
    // Zero means no request yet. Example: with the last start at second 100, a call at 104 is
    // skipped and one at 105 is sent.
    if (m_requestStartSeconds != 0 && now - m_requestStartSeconds <= 4)
        return;
    m_requestStartSeconds = now;
    m_ready = false;
    // Bounded in size and time like every online request.
    auto *fetch = new BoundedFetch(HttpHelper::makeRequest(fetchUrl(application, version, locale)),
        HttpHelper::defaultLimits(), this);
    // Queued, so onReply runs from the event loop after the fetch has finished emitting.
    connect(
        fetch, &BoundedFetch::finished, this, [this, fetch] { onReply(fetch); },
        Qt::QueuedConnection);
}

void VersionChecker::onReply(BoundedFetch *fetch)
{
    // An error page or a TLS failure is a failed check, whatever its body says.
    m_lastVersion = parseVersionInfo(fetch->body());
    // The new value is stored before the signal, so a slot reading LastVersion sees it. m_ready is
    // set only afterwards, so a slot that starts a background check from here is refused.
    emit versionFound(m_lastVersion);
    fetch->deleteLater();
    m_ready = true;
}

VersionInfo VersionChecker::findNewVersion(
    const QString &application, const QString &version, const QString &locale)
{
    const VersionInfo info
        = parseVersionInfo(HttpHelper::get(fetchUrl(application, version, locale)));
    // The blocking form also updates the shared last version, but emits no signal.
    Instance()->m_lastVersion = info;
    return info;
}

VersionInfo VersionChecker::findNewVersion(const QString &locale)
{
    return findNewVersion(QCoreApplication::applicationName(), AppHelper::appVersion(true), locale);
}
