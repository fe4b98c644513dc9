#include "api/requestorigin.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QUrl>

namespace RequestOrigin {

bool isLocalOrigin(const QString &origin)
{
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    return address.isLoopback() || QNetworkInterface::allAddresses().contains(address);
}

bool mayDrive(const QString &origin, const QString &fetchSite)
{
    if (!origin.isEmpty())
        return isLocalOrigin(origin);
    return fetchSite.trimmed().compare(QLatin1String("cross-site"), Qt::CaseInsensitive) != 0;
}

} // namespace RequestOrigin
