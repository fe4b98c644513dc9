/*
 * Converts an account between its public JSON form, its stored form with the token, and back, and
 * derives the login token from a password. fromJson fills each text through readText and hashes a
 * stored "password" only when no token was read, so lists of either kind load to the same record.
 */
#include "app/accounts/orvexuser.h"

#include "foundation/cryptographichelper.h"

namespace {

// The key's text when present and not null; anything but a text gives an empty one.
void readText(const QJsonObject &object, const QString &key, QString &into)
{
    const QJsonValue value = object.value(key);
    // An absent or null key leaves the field as it was; any other value that is not a text becomes
    // empty through toString.
    if (!value.isUndefined() && !value.isNull())
        into = value.toString();
}

} // namespace

QJsonObject OrvexUser::toJson() const
{
    return {{QStringLiteral("email"), email}, {QStringLiteral("guid"), guid},
        {QStringLiteral("nickname"), nickname}, {QStringLiteral("name"), name}};
}

QJsonObject OrvexUser::toStoredJson() const
{
    QJsonObject object = toJson();
    if (!token.isEmpty())
        object.insert(QStringLiteral("token"), token);
    return object;
}

OrvexUser OrvexUser::fromJson(const QJsonObject &object)
{
    OrvexUser user;
    readText(object, QStringLiteral("email"), user.email);
    readText(object, QStringLiteral("guid"), user.guid);
    readText(object, QStringLiteral("nickname"), user.nickname);
    readText(object, QStringLiteral("name"), user.name);
    readText(object, QStringLiteral("token"), user.token);
    // A stored token wins; the password is used only when the token is empty.
    if (user.token.isEmpty()) {
        QString password;
        readText(object, QStringLiteral("password"), password);
        user.token = loginToken(password);
    }
    return user;
}

OrvexUser OrvexUser::withoutToken() const
{
    OrvexUser copy = *this;
    copy.token.clear();
    return copy;
}

QString OrvexUser::loginToken(const QString &password)
{
    // An empty password gives no token rather than a hash of nothing, so an empty token always
    // means "none known".
    if (password.isEmpty())
        return {};
    CryptographicHelper md5;
    // The inner MD5 result, as text, is hashed again.
    return md5.encrypt(QCryptographicHash::Md5, md5.encrypt(QCryptographicHash::Md5, password));
}
