#pragma once

#include "api/dataservercommand.h"

class WkTSettings;

// The settings over the API. Only settings that the settings pages show (editable and not
// hidden) are listed or written here; getsettings reads any application key, hidden ones
// included, except those that hold credentials (secret keys, the stored user list), which it
// refuses with an error. Writes go through the settings' own setters, so values clamp, signal
// and save as any change in code does. GUI thread, where the settings objects live.

class GetAllSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// One application setting by its exact name, hidden or not; a secret key is refused with an
// "error".
class GetSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// One application setting (or, with type=VirtualDevices, one virtual-device setting) by name,
// letter case ignored, from its text form.
class SetSettings : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getArgumentDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// True when the setting (name ignoring case) exists and is open to clients: editable, visible
// and not secret.
bool isSettingOpenToApi(WkTSettings *settings, const QString &name);
