/*
 * Keeps the known accounts in memory, mirrored in one scrambled setting, and tracks the current
 * user, whose guid is a second setting. loadUsers runs at construction and rebuilds both. Every
 * change through addUser, removeUser or clearUsers ends in saveUsers, which rewrites the whole
 * list. login and registerUser ask the online service, store its answer through addUser and make
 * that user current. Users are matched by guid or e-mail, ignoring case, and the getters hand out
 * copies without the token.
 */
#include "app/accounts/usermanager.h"

#include "app/accounts/accountslog.h"
#include "app/onlineservice.h"
#include "foundation/abstractsettings.h"
#include "foundation/textscrambler.h"

#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QVariant>

namespace {

const char *const HashedKey = "Hashed";
const char *const UserGuidKey = "UserGuid";

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The key's text of a reply; a missing or null key, or one that is not a text, gives "".
QString replyText(const QJsonObject &reply, const char *key)
{
    return reply.value(QLatin1String(key)).toString();
}

} // namespace

UserManager::UserManager(AbstractSettings *settings, quint64 scramblerKey, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_scramblerKey(scramblerKey)
{
    loadUsers();
}

int UserManager::indexOfUser(const QString &login) const
{
    // An empty login would match every user with an empty guid or e-mail, so it is refused here.
    if (login.isEmpty())
        return -1;
    for (int i = 0; i < m_users.size(); ++i)
        if (sameText(m_users[i].guid, login) || sameText(m_users[i].email, login))
            return i;
    return -1;
}

OrvexUser UserManager::addUser(const QString &name, const QString &nickname, const QString &email,
    const QString &guid, const QString &token)
{
    const QString lowerEmail = email.toLower();
    // Guid first, then e-mail. Example: a reply whose guid fits no entry still finds an entry
    // added earlier by e-mail only, and fills in its guid.
    int index = indexOfUser(guid);
    if (index < 0)
        index = indexOfUser(lowerEmail);
    if (index < 0) {
        // Brace order follows the struct: name, nickname, email, token, guid.
        m_users.append({name, nickname, lowerEmail, token, guid});
        index = int(m_users.size()) - 1;
    } else {
        OrvexUser &user = m_users[index];
        // Empty values never overwrite, so a reply without a name keeps the stored one.
        const auto update = [](QString &field, const QString &value) {
            if (!value.isEmpty())
                field = value;
        };
        update(user.name, name);
        update(user.nickname, nickname);
        update(user.email, lowerEmail);
        update(user.guid, guid);
        update(user.token, token);
    }
    const OrvexUser stored = m_users[index];
    saveUsers();
    return stored;
}

void UserManager::loadUsers()
{
    m_users.clear();
    if (!m_settings)
        return;
    TextScrambler scrambler(m_scramblerKey);
    // A missing or damaged setting gives a null document and an empty list.
    const QString text = scrambler.unscrambleToString(m_settings->property(HashedKey).toString());
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull())
        return;
    bool passwordsStored = false;
    for (const QJsonValue &value : document.object().value(QStringLiteral("users")).toArray()) {
        if (!value.isObject())
            continue;
        passwordsStored = passwordsStored || value.toObject().contains(QStringLiteral("password"));
        const OrvexUser user = OrvexUser::fromJson(value.toObject());
        // Records without an e-mail or guid are skipped; for a repeated e-mail the first record
        // wins.
        if (user.email.isEmpty() || user.guid.isEmpty() || indexOfUser(user.email) >= 0)
            continue;
        m_users.append(user);
    }
    // A list of an earlier version kept the typed passwords: it is rewritten with only the
    // tokens at once, so the password does not stay in the file until the next change.
    if (passwordsStored)
        saveUsers();
    // When no loaded user has the stored guid, nobody is current.
    const int current = indexOfUser(currentGuidSetting());
    if (current >= 0)
        m_currentUser = m_users[current];
}

void UserManager::saveUsers()
{
    if (!m_settings)
        return;
    QJsonArray users;
    for (const OrvexUser &user : std::as_const(m_users))
        if (!user.email.isEmpty())
            users.append(user.toStoredJson());
    const QByteArray text = QJsonDocument(
        QJsonObject {{QStringLiteral("users"),
            users}}).toJson(QJsonDocument::Compact);
    TextScrambler scrambler(m_scramblerKey);
    m_settings->setProperty(HashedKey, scrambler.scrambleToString(QString::fromUtf8(text)));
}

bool UserManager::login(const QString &login, const QString &password)
{
    int index = indexOfUser(login);
    if (index < 0) {
        // The "@" decides whether the login text is stored as the e-mail or as the guid.
        const bool isEmail = login.contains(QLatin1Char('@'));
        addUser(QString(), QString(), isEmail ? login : QString(), isEmail ? QString() : login,
            OrvexUser::loginToken(password));
        // The index is looked up again, since addUser may have appended the user or found an
        // existing one.
        index = indexOfUser(login);
        if (index < 0)
            return false;
    }
    const OrvexUser user = m_users[index];
    if (user.email.isEmpty() && user.guid.isEmpty()) {
        qCDebug(lcAccounts) << "Empty email or guid";
        return false;
    }
    // A typed password is always hashed anew; only an empty one falls back to the stored token.
    const QString token = password.isEmpty() ? user.token : OrvexUser::loginToken(password);
    if (token.isEmpty()) {
        qCDebug(lcAccounts) << "Empty password";
        return false;
    }
    const QJsonDocument reply = OnlineService::login(login, token);
    const QJsonObject answer = reply.object();
    const QString guid = replyText(answer, "guid");
    // Success needs a parsed document, a true "result" and a non-empty guid.
    if (reply.isNull() || !answer.value(QStringLiteral("result")).toBool() || guid.isEmpty())
        return false;
    // The token the service accepted is kept: a password typed anew (changed, or mistyped the
    // first time) is what automatic login uses from now on.
    const OrvexUser stored = addUser(replyText(answer, "name"), replyText(answer, "nickname"),
        replyText(answer, "email"), guid, token);
    setCurrentGuid(guid);
    m_currentUser = stored;
    return true;
}

bool UserManager::registerUser(const QString &name, const QString &nickname, const QString &email,
    const QString &password, QString *error)
{
    if (email.isEmpty() || password.isEmpty())
        return false;
    qCDebug(lcAccounts).noquote() << "REG" << OnlineService::registerUrl();
    const QJsonDocument reply = OnlineService::registerUser(email, password, nickname, name);
    const QJsonObject answer = reply.object();
    // A reply without "result" counts as no answer, and error is left as it was.
    if (reply.isNull() || !answer.contains(QStringLiteral("result")))
        return false;
    if (error)
        *error = replyText(answer, "error");
    const QString guid = replyText(answer, "guid");
    if (!answer.value(QStringLiteral("result")).toBool() || guid.isEmpty())
        return false;
    const OrvexUser stored = addUser(replyText(answer, "name"), replyText(answer, "nickname"),
        replyText(answer, "email"), guid, OrvexUser::loginToken(password));
    m_currentUser = stored;
    setCurrentGuid(stored.guid);
    return true;
}

bool UserManager::logout()
{
    m_currentUser = OrvexUser();
    // The current user is cleared even when there are no settings to write.
    return m_settings && m_settings->setProperty(UserGuidKey, QString());
}

bool UserManager::removeUser(const QString &login)
{
    const int index = indexOfUser(login);
    if (index < 0)
        return false;
    // The current user is found by guid; when it has none, the lookup gives -1, which never equals
    // a valid index.
    if (index == indexOfUser(m_currentUser.guid)) {
        m_currentUser = OrvexUser();
        setCurrentGuid(QString());
    }
    m_users.removeAt(index);
    saveUsers();
    return true;
}

void UserManager::clearUsers()
{
    m_users.clear();
    // Only the list is emptied: the current user and "UserGuid" stay.
    saveUsers();
}

OrvexUser UserManager::getCurrentUser() const
{
    return m_currentUser.withoutToken();
}

QList<OrvexUser> UserManager::getUsers() const
{
    QList<OrvexUser> users;
    for (const OrvexUser &user : m_users)
        users.append(user.withoutToken());
    return users;
}

QJsonDocument UserManager::ping(const QJsonArray &pairs)
{
    QList<QPair<QString, QString>> list;
    for (const QJsonValue &pair : pairs)
        list.append({pair[QLatin1String("name")].toVariant().toString(),
            pair[QLatin1String("value")].toVariant().toString()});
    return OnlineService::ping(list);
}

QJsonDocument UserManager::pong(const QJsonArray &pairs)
{
    QMap<QString, QVariant> form;
    for (const QJsonValue &pair : pairs)
        form.insert(pair[QLatin1String("name")].toVariant().toString(),
            pair[QLatin1String("value")].toVariant().toString());
    return OnlineService::pong(form);
}

void UserManager::setCurrentGuid(const QString &guid)
{
    if (m_settings)
        m_settings->setProperty(UserGuidKey, guid);
}

QString UserManager::currentGuidSetting() const
{
    // Without settings there is no stored guid, so nobody becomes current.
    return m_settings ? m_settings->property(UserGuidKey).toString() : QString();
}
