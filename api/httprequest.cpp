/*
 * Looks up headers in a parsed request and decides from its Connection headers and version whether
 * the connection ends after the answer.
 */
#include "api/httprequest.h"

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &pair : headers)
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    return {};
}

bool HttpRequest::wantsClose() const
{
    bool close = false;
    bool keepAlive = false;
    for (const auto &pair : headers) {
        if (pair.first.compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        // Every Connection header is scanned, and each one may list several comma-separated
        // options.
        for (const QByteArray &token : pair.second.split(',')) {
            const QByteArray option = token.trimmed().toLower();
            close = close || option == "close";
            keepAlive = keepAlive || option == "keep-alive";
        }
    }
    // "close" wins even when keep-alive is also listed; HTTP/1.0 with "Connection: Keep-Alive"
    // stays open.
    return close || (version == "HTTP/1.0" && !keepAlive);
}
