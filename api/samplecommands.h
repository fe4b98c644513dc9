#pragma once

#include "api/basecortexcorenodecommand.h"

// The signal samples of a node, one array per montage channel in microvolts, oldest first, each
// value cut to two decimals. The engine's getters and grabs copy under the engine lock, so a
// reply never splits a block.

// The rolling buffers (the last storage time of samples), left in place.
class BaseDataCommand : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    BaseDataCommand(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
    virtual QList<QList<float>> channelData(CortexCore *core) = 0;
};

// What data grab mode collected since the last grab; taken and emptied.
class BaseGrabDataCommand : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    BaseGrabDataCommand(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
    virtual QList<QList<float>> grabChannelData(CortexCore *core) = 0;

private:
    const bool requireGrabMode = true;
};

class FilteredData : public BaseDataCommand
{
    Q_OBJECT
public:
    using BaseDataCommand::BaseDataCommand;
    QString getDescription() override;
    QList<QList<float>> channelData(CortexCore *core) override;
};

class RawData : public BaseDataCommand
{
    Q_OBJECT
public:
    using BaseDataCommand::BaseDataCommand;
    QString getDescription() override;
    QList<QList<float>> channelData(CortexCore *core) override;
};

class GrabFilteredData : public BaseGrabDataCommand
{
    Q_OBJECT
public:
    using BaseGrabDataCommand::BaseGrabDataCommand;
    QString getDescription() override;
    QList<QList<float>> grabChannelData(CortexCore *core) override;
};

class GrabRawData : public BaseGrabDataCommand
{
    Q_OBJECT
public:
    using BaseGrabDataCommand::BaseGrabDataCommand;
    QString getDescription() override;
    QList<QList<float>> grabChannelData(CortexCore *core) override;
};
