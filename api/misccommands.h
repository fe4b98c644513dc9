#pragma once

#include "api/dataservercommand.h"

// Commands of the miscellaneous category that belong to no other group. GUI thread.

// The controls a client can follow: the proportional ones, then the discrete ones.
class ControlOptions : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// Ends the program. The exit is requested a moment after the handler returns, so the reply
// leaves the socket before the event loop ends.
class Close : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QString getDescription() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;

    static constexpr int ExitDelayMs = 200;
};

// The screens (primary first) with geometry, pixel ratio and physical density. False without a
// screen (also in a program without a GUI application object).
class ScreenInfo : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    QMap<QString, QString> getReturnsDescriptions() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
};

// Opens "path" with the system's browser. Only http and https addresses with a host are
// handed on: a client must not be able to launch files or other handlers through the API.
// Answers true when nothing was asked ("path" absent) or the address was opened.
class OpenLink : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;
    bool isSecret() override { return true; }
    QString getDescription() override;
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;

    // True for an absolute http or https address with a host.
    static bool isWebAddress(const QUrl &url);
};
