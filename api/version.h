#pragma once

#include "api/dataservercommand.h"

// The command version: the program's version, the API's HTTP port and the loaded language.
// A cheap getter that clients poll: the last reply is kept and handed out again (shared) while the
// port, the language and the reply it began from are the same. GUI thread, as every command.
class Version : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;

private:
    QJsonObject m_lastStart; // the reply as it came in, of the last answer
    QJsonObject m_lastReply; // that answer
    int m_lastPort = 0;
    QString m_lastLocale;
    bool m_hasLast = false;
};
