#pragma once

#include "api/basecortexcorenodecommand.h"

// Data grab mode and storage time of the engines. GUI thread, like every command.

// Switches the node's data grab mode on. The flag is atomic in the engine, so it is set
// directly: an enable followed at once by a disable ends with the mode off, as asked.
class EnableDataGrabMode : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    EnableDataGrabMode(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Switches the node's data grab mode off; what was collected stays until a grab takes it.
class DisableDataGrabMode : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    DisableDataGrabMode(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Sets the storage time (whole seconds, 1 to 3600) of every node's engine.
class SetDataStorageTime : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// The storage time of node 0's engine, which stands for all nodes.
class GetDataStorageTime : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};
