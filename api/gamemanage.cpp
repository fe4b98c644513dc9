#include "api/gamemanage.h"

#include "api/apicontext.h"
#include "api/apilog.h"
#include "foundation/fileutilities.h"
#include "foundation/offthread.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kAction = QStringLiteral("action");
const QString kGame = QStringLiteral("game");
const QString kGames = QStringLiteral("games");
const QString kError = QStringLiteral("error");

// The installed games as the list answers them: every key of the map that is not the
// "resources" companion of another (a key holding "resources" after its first letter) becomes
// {"name", "version", "resversion"}.
QJsonArray installedList(const QMap<QString, QString> &versions)
{
    QJsonArray list;
    const QString resources = QStringLiteral("resources");
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (it.key().indexOf(resources, 1) >= 0)
            continue;
        list.append(QJsonObject {
            {QStringLiteral("name"), it.key()},
            {QStringLiteral("version"), it.value()},
            {QStringLiteral("resversion"), versions.value(it.key() + resources)},
        });
    }
    return list;
}

} // namespace

GameManage::GameManage(
    const QString &webFolder, ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : DataServerCommand(context, parent, category)
    , m_games(webFolder)
{ }

bool GameManage::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    if (!args.contains(kAction))
        return false;
    const QString action = args.value(kAction).trimmed().toLower();
    result.insert(kAction, action);

    qCDebug(lcApi).noquote() << "GF" << m_games.path();
    if (!m_games.ensureExists()) {
        result.insert(kError, QStringLiteral("No games folder"));
        return false;
    }
    if (action == QLatin1String("list")) {
        result.insert(kGames, installedList(m_games.installedVersions()));
        return true;
    }
    if (action == QLatin1String("serverlist")) {
        // Answered true also when the service gave nothing: the list then has no "games".
        const QJsonDocument answer = context()->gameRepositoryList();
        qCDebug(lcApi).noquote() << "ANSWER" << answer.toJson(QJsonDocument::Compact);
        const QJsonObject reply = answer.object();
        if (reply.contains(kGames))
            result.insert(kGames, reply.value(kGames));
        return true;
    }
    return action == QLatin1String("update");
}

bool GameManage::processCommandWithBody(
    Referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &body)
{
    qCDebug(lcApi) << "GameManageBody";
    if (!args.contains(kAction) || !args.contains(kGame))
        return false;
    result.insert(kAction, args.value(kAction).trimmed().toLower());
    const QString game = args.value(kGame).trimmed().toLower();
    qCDebug(lcApi) << "Package of" << body.size() << "bytes for" << game;
    // The thread waits in a local event loop meanwhile, so a second request may arrive: one
    // install of a game at a time.
    if (m_installing.contains(game)) {
        result.insert(kError, QStringLiteral("An install of this game is running"));
        return false;
    }
    m_installing.insert(game);
    // Decoding and unpacking a package of hundreds of MiB would hold the GUI thread: done on a
    // worker, on a copy of the folder's description.
    // The body is shared by value: the request it came with may go while the thread waits.
    const GamesFolder games = m_games;
    const QByteArray package = body;
    QString error;
    const bool installed = OffThread::run([games, game, package, &error] {
        return games.install(game, FileUtilities::base64_decode(package), &error);
    });
    m_installing.remove(game);
    if (!installed) {
        result.insert(kError, error);
        return false;
    }
    return true;
}
