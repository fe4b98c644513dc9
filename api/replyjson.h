#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The JSON text of API replies, byte for byte what QJsonDocument::toJson gives, without its
// copies: compact text is written straight from the object's storage. Whatever the direct writer
// does not know for certain to write as Qt does (characters outside printable ASCII other than
// \b \f \n \r \t, keys out of order, indented text) goes through QJsonDocument instead, so the
// text never differs. Stateless; any thread.
namespace ReplyJson {

// QJsonDocument(object).toJson(Compact).
QByteArray compact(const QJsonObject &object);

// The envelope of a reply: object with "result" and "time" set as QJsonObject::insert would set
// them (replacing keys of those names), as compact or indented text.
QByteArray envelope(const QJsonObject &object, bool result, const QString &time, bool pretty);

} // namespace ReplyJson
