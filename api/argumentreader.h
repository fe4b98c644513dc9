#pragma once

#include "api/referrer.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

class HTWSCommand;

// Looks up one required argument of a request, made on the stack by a handler for one request.
struct ArgumentReader
{
    QMap<QString, QString> arguments; // copy of the request's arguments
    HTWSCommand *command = nullptr; // the command handling the request; names the example
    Referrer referrer = Referrer::HTTP; // WEB_SOCKET adds the JSON example to the error

    // The text of the argument whose key is exactly name, as a variant. When missing: "error"
    // gets "Please specify '<name>' as an argument (e.g. '<command>?<name>=XXX" (plus the JSON
    // form for WebSocket) and an invalid variant is returned.
    QVariant getArgumentOrError(const QString &name, QJsonObject &result) const;

    // The number written by text when it is plain ASCII digits (1 to 9 of them, so it fits an
    // int); nothing for any other text. Qt's toInt also reads a sign, surrounding blanks and
    // whatever follows a NUL ("1%00" decoded), so "+1", " 1" and "1\0x" all read as 1 there.
    static std::optional<int> plainNumber(const QString &text);
};
