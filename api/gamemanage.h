#pragma once

#include "api/dataservercommand.h"
#include "api/gamesfolder.h"

#include <QSet>

// The games of the web folder, for the service page (a secret command, "action" chooses):
// "list" the installed games with their versions, "serverlist" the games the service's game
// repository offers, "update" (nothing to do). An HTTP request with a body installs a game: the
// body is a Base64 zip package, "game" names its folder below the games folder.
//
// Installing is all or nothing (GamesFolder::install): a refused name, a damaged, hostile or too
// large package answers "result" false with an "error" and leaves the games folder unchanged.
// The body's size is bounded by the server (HTWSServer::DefaultMaxBodyBytes).
//
// GUI thread. serverlist blocks it for at most the online request's time limits
// (HttpHelper::TimeoutMs of silence, HttpHelper::DeadlineMs in all), as
// ApiContext::gameRepositoryList does. An install decodes and unpacks on a worker thread while
// the GUI thread waits in a local event loop (serving other requests); a second install of the
// same game meanwhile is refused.
class GameManage : public DataServerCommand
{
    Q_OBJECT
public:
    // webFolder: the folder the server delivers files from; the games live in its "games".
    GameManage(const QString &webFolder, ApiContext *context, QObject *parent = nullptr,
        HTWSCommandCategory *category = nullptr);

    bool isSecret() override { return true; }
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override;

    GamesFolder &games() { return m_games; }

private:
    GamesFolder m_games;
    QSet<QString> m_installing; // games being installed
};
