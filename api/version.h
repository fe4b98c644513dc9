#pragma once

#include "api/dataservercommand.h"

// The command version: the program's version, the API's HTTP port and the loaded language.
class Version : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
};
