#pragma once

#include "api/basecortexcorenodecommand.h"

class DeviceInfo;

// The device commands: search, the found devices, starting one, the state of the nodes, the
// favourite device and the channel names. GUI thread. Starting a search or a device is posted
// to the node's thread and answered at once; stopping a search is posted behind it, so a start
// followed at once by a stop ends with no search, as asked.

class StartSearch : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StartSearch(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class StopSearch : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StopSearch(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class ListDevices : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    ListDevices(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class DeviceCount : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    DeviceCount(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// Picks one found device by "id" (position, preferred when both are given) or "sn" (a piece of
// its name, letter case ignored); false with the reason in "error" when none is picked.
// negativeIdIsFirst: an "id" below 0 picks the first device instead of failing.
bool selectFoundDevice(CortexCore *core, QMap<QString, QString> &args, QJsonObject &result,
    bool negativeIdIsFirst, DeviceInfo &selected);

class GetDeviceInfo : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    GetDeviceInfo(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class StartDevice : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    StartDevice(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

// The keys of the node state (search, montage, rate, quality, filters, recording, device) into
// state.
void writeNodeState(CortexCore *core, QJsonObject &state);

// The node state written into the reply; "result" is whether the node's device runs.
class CurrentDeviceInfo : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    CurrentDeviceInfo(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};

class CurrentDevicesInfo : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

class MakeFavorite : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

class GetFavoriteDeviceName : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// Renames the channels of the running montage from "channelnames" (split at ",").
class SetMontage : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    SetMontage(ApiContext *context, QObject *parent, HTWSCommandCategory *category);
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processNodeCommand(CortexCore *core, Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args) override;
};
