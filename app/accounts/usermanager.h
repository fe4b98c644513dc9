#pragma once

#include "app/accounts/orvexuser.h"
#include "foundation/scramblersettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>

class AbstractSettings;

// The online-service accounts known on this computer and the one logged in. Logs in and
// registers against the service's account endpoint (OnlineService) and passes the service
// pages' ping and pong messages through.
//
// Stored form: the setting "Hashed" holds {"users": [user, ...]} as compact JSON, scrambled with
// the key given at construction (the ScramblerKey setting's); only users with an e-mail are
// stored, each with its login token, never a password. The setting "UserGuid" holds the guid of
// the current user (empty when nobody is logged in); the window shows it to the service page and
// new recordings carry it in their log. Both are read and written through the settings object's
// own properties (they are secret to the generic access the API uses).
//
// GUI thread only. The requests block the caller in a local event loop (other events of the
// thread go on, so a caller may be entered again meanwhile) for at most HttpHelper's time limit;
// an unreachable, silent or garbled service gives a failed login or registration and a null
// ping or pong document. Nothing here shows a message to the user; the account command turns
// the results into replies. The settings object is not owned and must outlive the manager.
class UserManager : public QObject
{
    Q_OBJECT
public:
    // Loads the stored users (loadUsers).
    explicit UserManager(AbstractSettings *settings,
        quint64 scramblerKey = ScramblerSettings::DefaultKey, QObject *parent = nullptr);

    // Index of the first user whose guid or e-mail equals login, ignoring case; -1 for none or
    // an empty login.
    int indexOfUser(const QString &login) const;
    // Adds a user, or updates the one found by guid (then by e-mail) with every given value that
    // is not empty; the e-mail is lower-cased. Saves; returns the stored record (token included,
    // for the manager's own use).
    OrvexUser addUser(const QString &name, const QString &nickname, const QString &email,
        const QString &guid, const QString &token);
    // Rebuilds the list and the current user from the settings. A list written by an earlier
    // version (with passwords) is rewritten at once in the stored form, without them.
    void loadUsers();
    // Writes the users with an e-mail to "Hashed".
    void saveUsers();

    // Online login. login: an e-mail (holds "@") or a guid; a new one is added to the list first.
    // An empty password uses the stored token of that user (false, and no request, when there is
    // none). On success the user becomes current, "UserGuid" its guid, and the token that was
    // accepted is stored.
    bool login(const QString &login, const QString &password);
    // Online registration; false without a request for an empty e-mail or password. error
    // (optional) receives the service's "error" text when it answered. On success the new user
    // becomes current, with the token of the password.
    bool registerUser(const QString &name, const QString &nickname, const QString &email,
        const QString &password, QString *error = nullptr);
    // Nobody logged in; "UserGuid" emptied. The settings' answer (false when it cannot be set).
    bool logout();
    // Removes the user found by indexOfUser (false when none); removing the current user also
    // logs out.
    bool removeUser(const QString &login);
    // Empties the list and saves; the current user and "UserGuid" stay.
    void clearUsers();

    // Copies without the token.
    OrvexUser getCurrentUser() const;
    QList<OrvexUser> getUsers() const;

    // The service's reply to the pairs ({"name", "value"} objects): ping as query pairs after
    // "?action=ping" (percent-encoded), pong as a form. Null when nothing usable came back.
    QJsonDocument ping(const QJsonArray &pairs);
    QJsonDocument pong(const QJsonArray &pairs);

signals:
    // Declared for listeners to come; nothing emits them (the operations report through their
    // results).
    void userRegistered(OrvexUser user, bool result);
    void userLoggedIn(OrvexUser user, bool result);

private:
    void setCurrentGuid(const QString &guid);
    QString currentGuidSetting() const;

    AbstractSettings *m_settings;
    quint64 m_scramblerKey;
    QList<OrvexUser> m_users; // in order of addition
    OrvexUser m_currentUser; // empty when nobody is logged in
};
