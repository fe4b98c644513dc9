#include "api/wkhttpserver.h"

#include <QByteArray>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding as UTF-8, once; a "%" not followed by two hex digits stays as it is.
QString percentDecoded(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0
            && hexValue(in[i + 2]) >= 0) {
            out += char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return QString::fromUtf8(out);
}

} // namespace

QMap<QString, QString> WkHttpServer::parseUrl(const QString &url)
{
    QMap<QString, QString> args;
    const qsizetype question = url.indexOf(QLatin1Char('?'));
    if (question < 0)
        return args;
    const QStringList items = url.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = percentDecoded(item.left(equals < 0 ? item.size() : equals).trimmed());
        const QString value = equals < 0 ? QString() : percentDecoded(item.mid(equals + 1));
        args.insert(key, value);
    }
    return args;
}
