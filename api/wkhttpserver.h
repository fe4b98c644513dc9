#pragma once

#include <QMap>
#include <QString>

// The plain HTTP front end. For now only its URL parser, which the API server's HTTP road uses.
class WkHttpServer
{
public:
    // Arguments of the query after the first "?": items split at "&" (empty ones skipped), key
    // before the first "=" (trimmed, percent-decoded), value the rest joined again with "="
    // (percent-decoded once, not trimmed, "+" kept). A later duplicate key wins; keys keep their
    // letter case. No "?": empty.
    static QMap<QString, QString> parseUrl(const QString &url);
};
