#pragma once

#include <QJsonObject>
#include <QString>

// One account of the online service known on this computer: five texts. The typed password is
// never kept: what automatic login needs is the login token the service checks (the MD5 of the
// MD5 of the password, both as lower-case hexadecimal), and even that only in the scrambled
// user list of the settings.
//
// A plain value type (copy, move, default: all texts empty); any thread.
struct OrvexUser
{
    QString name;
    QString nickname;
    QString email; // lower case once stored by the user manager
    QString token; // the login token; empty when none is known
    QString guid; // the service's account identifier

    // The public form: "email", "guid", "nickname" and "name". Never the token, so nothing made
    // from it for a client or a page can carry a credential.
    QJsonObject toJson() const;
    // The stored form: the public form plus "token" when there is one.
    QJsonObject toStoredJson() const;
    // Reads the stored form: each key only when present and not null; a value that is not a text
    // becomes empty. A "password" key (lists written by earlier versions) gives its token when
    // no "token" is present; the password itself is not kept.
    static OrvexUser fromJson(const QJsonObject &object);

    // The same user without the token (what the user manager hands out).
    OrvexUser withoutToken() const;

    // MD5 hex of the MD5 hex of the password's UTF-8 bytes; empty for an empty password.
    static QString loginToken(const QString &password);

    bool operator==(const OrvexUser &other) const = default;
};
