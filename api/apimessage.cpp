#include "api/apimessage.h"

#include "api/wkhttpserver.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace ApiMessage {

QString urlText(const QString &readableUrl)
{
    QString text = readableUrl;
    text.remove(QStringLiteral("http://"));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        text.remove(0, slash + 1);
    return text;
}

QString nameFromUrlText(const QString &urlText)
{
    QString name = urlText;
    name.remove(QLatin1Char('/'));
    name = name.toLower();
    const qsizetype question = name.indexOf(QLatin1Char('?'));
    return question < 0 ? name : name.left(question);
}

Request fromUrlText(const QString &urlText)
{
    return Request {nameFromUrlText(urlText), WkHttpServer::parseUrl(urlText), {}};
}

namespace {

void readJson(const QString &message, Request &request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        request.jsonError = error.errorString();
        return;
    }
    // A valid document that starts with "{" is an object; keys come in the object's order.
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key().toLower();
        const QString value = it.value().isString() ? it.value().toString() : QString();
        if (key == QLatin1String("command"))
            request.name = value;
        else
            request.args.insert(key, value);
    }
}

void readText(const QString &message, Request &request)
{
    if (!message.contains(QLatin1Char('?'))) {
        request.name = message;
        return;
    }
    const QStringList parts = message.split(QLatin1Char('?'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return;
    request.name = parts.at(0);
    const QStringList items = parts.at(1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QStringList pair = item.split(QLatin1Char('='), Qt::KeepEmptyParts);
        request.args.insert(pair.at(0), pair.size() > 1 ? pair.at(1) : QString());
    }
}

} // namespace

Request fromMessage(const QString &message)
{
    Request request;
    if (message.startsWith(QLatin1Char('{')))
        readJson(message, request);
    else
        readText(message, request);
    return request;
}

QString replyTime()
{
    // Local time costs a time-zone lookup (a file status call) each time; every reply needs it,
    // so the offset from UTC is looked up at most once a second per thread. The text up to the
    // seconds changes once a second too: it is kept, and only the milliseconds are written.
    thread_local bool offsetKnown = false;
    thread_local qint64 offsetCheckedAtMs = 0;
    thread_local int offsetSeconds = 0;
    thread_local qint64 secondsShown = 0;
    thread_local QString secondsText; // "yyyy.MM.dd-hh.mm.ss." of secondsShown
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (!offsetKnown || nowMs - offsetCheckedAtMs >= 1000 || nowMs < offsetCheckedAtMs) {
        offsetKnown = true;
        offsetSeconds = QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc();
        offsetCheckedAtMs = nowMs;
    }
    const qint64 localMs = nowMs + qint64(offsetSeconds) * 1000;
    const qint64 localSeconds = localMs >= 0 ? localMs / 1000 : (localMs - 999) / 1000;
    const int milliseconds = int(localMs - localSeconds * 1000);
    if (secondsText.isEmpty() || localSeconds != secondsShown) {
        // The same text as TextHelper::DateTimeFileString, without parsing a format.
        const QDateTime local
            = QDateTime::fromMSecsSinceEpoch(localSeconds * 1000, Qt::OffsetFromUTC, 0);
        const QDate date = local.date();
        const QTime time = local.time();
        secondsText = QString::asprintf("%04d.%02d.%02d-%02d.%02d.%02d.", date.year(), date.month(),
            date.day(), time.hour(), time.minute(), time.second());
        secondsShown = localSeconds;
    }
    QString text;
    text.reserve(secondsText.size() + 3);
    text += secondsText;
    text += QLatin1Char(char('0' + milliseconds / 100));
    text += QLatin1Char(char('0' + milliseconds / 10 % 10));
    text += QLatin1Char(char('0' + milliseconds % 10));
    return text;
}

QString missingNameError()
{
    return QStringLiteral("Please specify a command (e.g. '{\"command\":\"listDevices\"}')");
}

} // namespace ApiMessage
