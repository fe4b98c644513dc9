#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The online-service accounts of the application, as the account command reaches them: the
// application's user manager behind a small interface (the API cannot see the application).
// Users come as {"email", "guid", "nickname", "name"}: never a password or a login token.
//
// GUI thread only. The online operations block in a local event loop for at most the request
// time limit; a failed or unanswered request gives false or a null document.
class UserAccounts
{
public:
    virtual ~UserAccounts() = default;

    // The stored users, in order of addition, and the current one (four empty texts when nobody
    // is logged in).
    virtual QJsonArray users() const = 0;
    virtual QJsonObject currentUser() const = 0;
    // login: an e-mail or a guid. An empty password uses the stored credential of that user: the
    // caller decides who may ask for that.
    virtual bool login(const QString &login, const QString &password) = 0;
    // error (optional) receives the service's error text.
    virtual bool registerUser(const QString &name, const QString &nickname, const QString &email,
        const QString &password, QString *error)
        = 0;
    virtual bool logout() = 0;
    virtual bool removeUser(const QString &login) = 0;
    virtual void clearUsers() = 0;
    // pairs: {"name", "value"} objects, passed to the service as they are.
    virtual QJsonDocument ping(const QJsonArray &pairs) = 0;
    virtual QJsonDocument pong(const QJsonArray &pairs) = 0;
};
