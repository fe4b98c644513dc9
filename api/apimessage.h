#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

// The text forms of API requests: how a message becomes a command name and its arguments.
// Stateless; any thread.
namespace ApiMessage {

struct Request
{
    QString name; // as found, not yet lower-cased; empty when none could be read
    QMap<QString, QString> args;
    QString jsonError; // the parser's text when a JSON message did not parse
};

// HTTP: the URL in readable form (e.g. "http://host:4336/listDevices?node=1") to its URL text:
// every "http://" removed, then everything up to and including the first "/" dropped, giving
// "listDevices?node=1".
QString urlText(const QString &readableUrl);
// HTTP: the command name of a URL text: "/" removed, lower-cased, cut before the first "?".
QString nameFromUrlText(const QString &urlText);
// HTTP: name and arguments of a URL text.
Request fromUrlText(const QString &urlText);

// WebSocket and window bridge: a message starting with "{" is JSON (keys lower-cased, the key
// "command" names the command, non-string values count as empty text); any other text is
// "name" or "name?k=v&k2=v2" taken as sent. Two or more "?" give no name.
Request fromMessage(const QString &message);

// The reply time stamp, "yyyy.MM.dd-hh.mm.ss.zzz" in local time.
QString replyTime();

// The error of a message without a command name.
QString missingNameError();

} // namespace ApiMessage
