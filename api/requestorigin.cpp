#include "api/requestorigin.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkInterface>
#include <QSet>
#include <QUrl>

namespace RequestOrigin {

namespace {

// The machine's addresses and names change rarely (a new network, a renamed host); they are
// read again at most every few seconds rather than for every request.
constexpr int OwnIdentityRefreshMs = 5000;

struct OwnIdentity
{
    QList<QHostAddress> addresses;
    QSet<QString> names;
};

OwnIdentity ownIdentity()
{
    static QMutex mutex;
    static OwnIdentity cached;
    static QDeadlineTimer fresh;
    QMutexLocker lock(&mutex);
    if (fresh.hasExpired() || cached.names.isEmpty()) {
        cached.addresses = QNetworkInterface::allAddresses();
        cached.names.clear();
        const QString host = QHostInfo::localHostName().toLower();
        if (!host.isEmpty()) {
            cached.names << host << host + QStringLiteral(".local");
            const QString domain = QHostInfo::localDomainName().toLower();
            if (!domain.isEmpty())
                cached.names << host + QLatin1Char('.') + domain;
        }
        fresh.setRemainingTime(OwnIdentityRefreshMs);
    }
    return cached;
}

bool isOwnAddress(const QHostAddress &address)
{
    return address.isLoopback() || ownIdentity().addresses.contains(address);
}

// A loopback address in its plain dotted form ("127.0.0.1"): four decimal parts of 0..255
// without leading zeros, the first 127. The common Host of local clients, known without parsing
// it as an address; any other form takes the general road.
bool isPlainLoopbackIpv4(QStringView name)
{
    if (!name.startsWith(QLatin1String("127.")))
        return false;
    int parts = 0;
    int value = 0;
    int digits = 0;
    for (const QChar c : name) {
        if (c == QLatin1Char('.')) {
            if (digits == 0)
                return false;
            ++parts;
            value = 0;
            digits = 0;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || (digits == 1 && value == 0))
            return false;
        value = value * 10 + (c.unicode() - '0');
        if (++digits > 3 || value > 255)
            return false;
    }
    return parts == 3 && digits > 0;
}

// The one rule for a host name as a Host header or an Origin gives it (without port or
// brackets): "localhost" or a name under it, a loopback address, one of the machine's own
// addresses or one of its own names, a trailing dot and letter case aside.
bool isLocalName(QString name)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    name = name.toLower();
    if (name.isEmpty())
        return false;
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    if (isPlainLoopbackIpv4(name))
        return true;
    QHostAddress address;
    if (address.setAddress(name))
        return isOwnAddress(address);
    return ownIdentity().names.contains(name);
}

// A port as a Host header gives it after its colon: ASCII digits only (none is allowed). Text
// such as "4336@evil.com" names no port of this machine.
bool isPort(QStringView text)
{
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

bool isLocalHost(const QString &hostHeader)
{
    // The usual Host of local clients, "127.0.0.1" with or without a port, answered before any
    // copy of the text is made.
    {
        QStringView plain(hostHeader);
        const qsizetype colon = plain.indexOf(QLatin1Char(':'));
        if (colon < 0 ? isPlainLoopbackIpv4(plain)
                      : colon + 1 < plain.size() && isPort(plain.sliced(colon + 1))
                    && isPlainLoopbackIpv4(plain.left(colon)))
            return true;
    }
    const QString host = hostHeader.trimmed();
    if (host.isEmpty())
        return true;
    QString name;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype end = host.indexOf(QLatin1Char(']'));
        if (end < 0)
            return false;
        const QStringView rest = QStringView(host).sliced(end + 1);
        if (!rest.isEmpty() && !(rest.startsWith(QLatin1Char(':')) && isPort(rest.sliced(1))))
            return false;
        name = host.mid(1, end - 1);
    } else {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        if (colon >= 0 && host.indexOf(QLatin1Char(':'), colon + 1) >= 0)
            return false; // an IPv6 address in Host must stand in brackets
        if (colon >= 0 && !isPort(QStringView(host).sliced(colon + 1)))
            return false;
        name = colon >= 0 ? host.left(colon) : host;
    }
    return isLocalName(name);
}

bool isLocalOrigin(const QString &origin)
{
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    // QUrl gives an IPv6 address without its brackets, as isLocalName takes it.
    return isLocalName(url.host());
}

bool mayDrive(const QString &origin, const QString &fetchSite)
{
    if (!origin.isEmpty())
        return isLocalOrigin(origin);
    return fetchSite.trimmed().compare(QLatin1String("cross-site"), Qt::CaseInsensitive) != 0;
}

} // namespace RequestOrigin
