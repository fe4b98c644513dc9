#pragma once

#include "api/htwscommand.h"

class CommandInfoHolder;

// The command help: lists every public command with its description, arguments and returned
// keys, sorted by lower-case name.
class Help : public HTWSCommand
{
    Q_OBJECT
public:
    explicit Help(QObject *parent = nullptr, HTWSCommandCategory *category = nullptr);

    // Replaces the lists by the holder's (the holder is not kept).
    void setCommandInfo(CommandInfoHolder *holder);

    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    QString getDescription() override;

private:
    QList<QString> names;
    QMap<QString, QString> nameMap;
    QMap<QString, QString> descriptions;
    QMap<QString, QMap<QString, QString>> argumentDescriptions;
    QMap<QString, QMap<QString, QString>> returnsDescriptions;
};
