/*
 * Serves the account command. It reads "action", echoes it into result and dispatches to the
 * context's UserAccounts, and each branch returns that operation's success as the command's
 * result. Login actions pass two guards in order: first the in-process check for stored
 * credentials, then a throttle time kept in file-level statics. Because of that order, a refused
 * stored login never spends the throttle. Missing required arguments give false with no error
 * text.
 */
#include "api/usermanage.h"

#include "api/apicontext.h"
#include "api/apilog.h"
#include "api/htwsserver.h"
#include "api/useraccounts.h"
#include "foundation/clock.h"

#include <limits>

namespace {

// The smallest qint64 marks a throttle that has let nothing through yet. It is tested on its own
// because now - Never would overflow.
constexpr qint64 Never = std::numeric_limits<qint64>::min();

// Monotonic times (ms) of the last attempt let through; process-wide, GUI thread.
qint64 lastLoginMs = Never; // "login" and "autologin"
// Registration keeps its own time, so registering does not delay a login.
qint64 lastRegisterMs = Never;

// True (and the time taken) when the action may go ahead; false when the last attempt of its
// kind let through is less than ThrottleMs ago (the time then stays).
bool passThrottle(qint64 &last)
{
    const qint64 now = Clock::current()->monotonicMs();
    // Example with ThrottleMs 2000: an attempt at 10000 passes and stores 10000. One at 11500
    // (difference 1500) is refused and 10000 stays, and one at 12000 passes again.
    if (last != Never && now - last < UserManage::ThrottleMs)
        return false;
    last = now;
    return true;
}

} // namespace

QString UserManage::tooFastError()
{
    return QStringLiteral("ERROR_TOO_FAST");
}

QString UserManage::storedLoginRefusedError()
{
    return QStringLiteral("A stored login is used only in the program's own window: send the "
                          "password");
}

QString UserManage::noAccountsError()
{
    return QStringLiteral("User accounts are not available");
}

bool UserManage::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    if (!args.contains(QStringLiteral("action")))
        return false;
    const QString action = args.value(QStringLiteral("action")).trimmed().toLower();
    result.insert(QStringLiteral("action"), action);
    // A command without a context is treated like one without accounts.
    UserAccounts *accounts = context() ? context()->userAccounts() : nullptr;
    if (!accounts) {
        result.insert(QStringLiteral("error"), noAccountsError());
        return false;
    }
    const auto has = [&args](const char *key) { return args.contains(QLatin1String(key)); };
    const auto value = [&args](const char *key) { return args.value(QLatin1String(key)); };
    // The e-mail when given, else the guid; null when neither key is there.
    const auto loginName = [&]() -> QString {
        if (has("email"))
            return value("email");
        return has("guid") ? value("guid") : QString();
    };
    // These helpers write the error and return false, so a branch can end with return
    // refuseStoredLogin().
    const auto refuseStoredLogin = [&result] {
        qCDebug(lcApi) << "Refused a stored login from outside the program's window";
        result.insert(QStringLiteral("error"), storedLoginRefusedError());
        return false;
    };
    const auto tooFast = [&result](const char *what) {
        qCDebug(lcApi) << what;
        result.insert(QStringLiteral("error"), tooFastError());
        return false;
    };

    if (action == QLatin1String("list")) {
        result.insert(QStringLiteral("users"), accounts->users());
        result.insert(QStringLiteral("currentUser"), accounts->currentUser());
        return true;
    }
    if (action == QLatin1String("current")) {
        result.insert(QStringLiteral("currentUser"), accounts->currentUser());
        return true;
    }
    if (action == QLatin1String("allow")) {
        // "allow" only logs its dev argument and always answers false.
        if (has("dev"))
            qCDebug(lcApi).noquote() << "Allow!" << value("dev");
        return false;
    }
    if (action == QLatin1String("login")) {
        if (!has("email") || !has("password"))
            return false;
        // Only an empty password needs the in-process check, because a given password may come
        // from any client.
        if (value("password").isEmpty() && !HTWSServer::isInProcessMessage())
            return refuseStoredLogin();
        if (!passThrottle(lastLoginMs))
            return tooFast("Too fast login");
        return accounts->login(value("email"), value("password"));
    }
    if (action == QLatin1String("autologin")) {
        if (!has("email") && !has("guid"))
            return false;
        if (!HTWSServer::isInProcessMessage())
            return refuseStoredLogin();
        // The same throttle as "login": switching between the two gains no attempts.
        if (!passThrottle(lastLoginMs))
            return tooFast("Too fast login");
        // An empty password makes the service use the stored credential; the e-mail is preferred
        // over the guid.
        return accounts->login(loginName(), QString());
    }
    if (action == QLatin1String("register")) {
        if (!has("email") || !has("password"))
            return false;
        if (!passThrottle(lastRegisterMs))
            return tooFast("Too fast reg");
        QString error;
        const bool ok = accounts->registerUser(
            value("name"), value("nick"), value("email"), value("password"), &error);
        // The service's error text is added only when it gave one, while ok alone decides the
        // result.
        if (!error.isEmpty())
            result.insert(QStringLiteral("error"), error);
        return ok;
    }
    if (action == QLatin1String("clear")) {
        accounts->clearUsers();
        return true;
    }
    // The return value of logout is ignored, so this branch always answers true.
    if (action == QLatin1String("logout")) {
        accounts->logout();
        return true;
    }
    if (action == QLatin1String("remove")) {
        qCDebug(lcApi) << "Removing user";
        if (!has("email") && !has("guid"))
            return false;
        return accounts->removeUser(loginName());
    }
    if (action == QLatin1String("ping") || action == QLatin1String("pong")) {
        QJsonArray pairs;
        // Every argument, "action" included, goes to the service as a name/value pair in QMap key
        // order. A null reply's object() is empty, so a failed request still answers true with an
        // empty response.
        for (auto it = args.cbegin(); it != args.cend(); ++it)
            pairs.append(QJsonObject {
                {QStringLiteral("name"), it.key()}, {QStringLiteral("value"), it.value()}});
        const QJsonDocument reply
            = action == QLatin1String("ping") ? accounts->ping(pairs) : accounts->pong(pairs);
        result.insert(QStringLiteral("response"), reply.object());
        return true;
    }
    // An unknown action answers false without an error text.
    return false;
}
