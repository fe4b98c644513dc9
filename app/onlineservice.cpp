/*
 * Builds every online-service address from one pair of hosts, guarded by a mutex, and sends the
 * blocking requests through HttpHelper. setHosts checks each entry with checkedHost and keeps the
 * current host for any entry it refuses; loadHosts passes INI values through setHosts. Each
 * address builder reads hosts() again on every call, so a host change applies to the next address
 * built. Query values pass through encoded(), and the reply checks (zip signature, leading brace,
 * boolean result) turn an unexpected reply into an empty value or false.
 */
#include "app/onlineservice.h"

#include "app/onlineservicehosts.h"
#include "foundation/httphelper.h"

#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QUrl>

namespace {

// Guards currentHosts; hosts() returns a copy taken under the lock, so callers never see a
// half-written pair.
QMutex hostsMutex;
OnlineService::Hosts currentHosts = OnlineService::defaultHosts();

QString encoded(const QString &value)
{
    // Encodes the value as UTF-8 and escapes everything except letters, digits and "-._~": "a b&c"
    // becomes "a%20b%26c", and "1.3.2" stays unchanged.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// An absolute http(s) address without query or fragment, trailing "/" dropped; empty when
// refused.
QString checkedHost(QString host)
{
    host = host.trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    const QUrl url(host, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return host;
}

} // namespace

OnlineService::Hosts OnlineService::defaultHosts()
{
    return {QStringLiteral(ORVEX_PRODUCT_HOST), QStringLiteral(ORVEX_ACCOUNT_HOST)};
}

OnlineService::Hosts OnlineService::hosts()
{
    QMutexLocker lock(&hostsMutex);
    return currentHosts;
}

bool OnlineService::setHosts(const Hosts &hosts)
{
    const QString product = checkedHost(hosts.product);
    const QString account = checkedHost(hosts.account);
    QMutexLocker lock(&hostsMutex);
    if (!product.isEmpty())
        currentHosts.product = product;
    if (!account.isEmpty())
        currentHosts.account = account;
    return !product.isEmpty() && !account.isEmpty();
}

bool OnlineService::loadHosts(const QString &iniPath)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    // A missing file or key reads as an empty string and falls back to the current host, which is
    // checked again. A missing file therefore sets the same hosts and returns true.
    const Hosts current = hosts();
    const QString product = ini.value(QStringLiteral("ProductHost")).toString();
    const QString account = ini.value(QStringLiteral("AccountHost")).toString();
    return setHosts({product.isEmpty() ? current.product : product,
        account.isEmpty() ? current.account : account});
}

QString OnlineService::versionCheckUrl()
{
    return hosts().product + QLatin1String("/downloads/version.php");
}

QString OnlineService::webUpdateUrl()
{
    return hosts().product + QLatin1String("/http-updates/http-updates.php");
}

QString OnlineService::webUpdateQueryUrl(
    const QString &app, const QString &version, const QString &type)
{
    // With app "X", version "1.2" and no type this gives "?app=X&version=1.2"; with type "web" it
    // gives "?app=X&type=web&version=1.2".
    QString url = webUpdateUrl() + QLatin1String("?app=") + encoded(app) + QLatin1Char('&');
    if (!type.isEmpty())
        url += QLatin1String("type=") + encoded(type) + QLatin1Char('&');
    return url + QLatin1String("version=") + encoded(version);
}

QString OnlineService::algorithmsUrl()
{
    return hosts().product + QLatin1String("/http-updates/coefs.php");
}

QString OnlineService::recordsUrl()
{
    return hosts().product + QLatin1String("/ajax.restore.php");
}

QString OnlineService::recordsCheckUrl()
{
    return recordsUrl() + QLatin1String("?action=check_these");
}

QString OnlineService::recordsUploadUrl()
{
    return recordsUrl() + QLatin1String("?action=upload_record");
}

QString OnlineService::accountUrl()
{
    return hosts().account + QLatin1String("/repo/ajax.php");
}

QString OnlineService::loginUrl()
{
    return accountUrl() + QLatin1String("?action=login");
}

QString OnlineService::registerUrl()
{
    return accountUrl() + QLatin1String("?action=register");
}

QString OnlineService::pingUrl(const QList<QPair<QString, QString>> &pairs)
{
    QString url = accountUrl() + QLatin1String("?action=ping");
    // Pairs are appended in list order, and repeated names are sent repeatedly. An empty list
    // leaves only "action=ping".
    for (const auto &[name, value] : pairs)
        url += QLatin1Char('&') + encoded(name) + QLatin1Char('=') + encoded(value);
    return url;
}

QString OnlineService::pongUrl()
{
    return accountUrl() + QLatin1String("?action=pong");
}

QString OnlineService::gameListUrl(const QString &os)
{
    return hosts().account + QLatin1String("/gamerepo/?platform=") + encoded(os);
}

QString OnlineService::servicePageUrl(const QString &page, const QString &userGuid)
{
    // Only the GUID is encoded; the page is used exactly as given.
    return page + QLatin1String("?cur=") + encoded(userGuid);
}

bool OnlineService::isZipArchive(const QByteArray &data)
{
    // Needs at least 17 bytes beginning "PK". An empty failure reply or a short error text fails
    // the check.
    return data.size() > 16 && data.startsWith("PK");
}

QByteArray OnlineService::fetchWebUpdate(
    const QString &app, const QString &version, const QString &type)
{
    const QByteArray reply = HttpHelper::get(webUpdateQueryUrl(app, version, type));
    // Anything that is not an archive, including an error page, becomes an empty array, which
    // callers read as no update.
    return isZipArchive(reply) ? reply : QByteArray();
}

QString OnlineService::fetchAlgorithmDefinitions()
{
    const QString reply = QString::fromUtf8(HttpHelper::get(algorithmsUrl()));
    // Only the first character is checked, not whether the text is valid JSON. Leading whitespace
    // or an empty failure reply gives an empty string.
    return reply.startsWith(QLatin1Char('{')) ? reply : QString();
}

QString OnlineService::loginQueryUrl(const QString &login, const QString &token)
{
    return loginUrl() + QLatin1String("&user=") + encoded(login) + QLatin1String("&token=")
        + encoded(token);
}

QString OnlineService::registerQueryUrl(
    const QString &email, const QString &password, const QString &nickname, const QString &name)
{
    return registerUrl() + QLatin1String("&email=") + encoded(email) + QLatin1String("&password=")
        + encoded(password) + QLatin1String("&nickname=") + encoded(nickname)
        + QLatin1String("&name=") + encoded(name);
}

QJsonDocument OnlineService::login(const QString &login, const QString &token)
{
    return HttpHelper::getJson(loginQueryUrl(login, token));
}

QJsonDocument OnlineService::registerUser(
    const QString &email, const QString &password, const QString &nickname, const QString &name)
{
    return HttpHelper::getJson(registerQueryUrl(email, password, nickname, name));
}

QJsonDocument OnlineService::ping(const QList<QPair<QString, QString>> &pairs)
{
    return HttpHelper::getJson(pingUrl(pairs));
}

QJsonDocument OnlineService::pong(const QMap<QString, QVariant> &pairs)
{
    return HttpHelper::postJson(pongUrl(), pairs);
}

QJsonDocument OnlineService::gameList(const QString &os)
{
    return HttpHelper::getJson(gameListUrl(os));
}

bool OnlineService::uploadRecord(const QMap<QString, QVariant> &fields)
{
    const QJsonDocument reply = HttpHelper::postJson(recordsUploadUrl(), fields);
    // "result" must be the JSON boolean true. A string "true", the number 1 or an empty failure
    // reply all give false.
    return reply.isObject() && reply.object().value(QLatin1String("result")).isBool()
        && reply.object().value(QLatin1String("result")).toBool();
}

QJsonDocument OnlineService::checkRecords(const QMap<QString, QVariant> &fields)
{
    return HttpHelper::postJson(recordsCheckUrl(), fields);
}
