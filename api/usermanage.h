#pragma once

#include "api/dataservercommand.h"

#include <QtGlobal>

// The hidden account command: lists, logs in, registers, logs out and removes the online-service
// accounts known on this computer and passes the service pages' ping and pong messages through,
// all by way of the context's UserAccounts. The operation is the argument "action" (trimmed,
// lower-cased, echoed as "action"); without it, or without accounts, false.
//
// A stored credential is used only for the program's own window: "autologin", and "login" with
// an empty password, answer false with an error unless the message came through the window's
// bridge (HTWSServer::isInProcessMessage); an HTTP or WebSocket client on this or another machine
// cannot act as a stored user without its password.
//
// Login throttles: an attempt of "login" or "autologin" (one shared time) or of "register" (its
// own) within ThrottleMs of the last one of its kind that was let through is refused with
// "ERROR_TOO_FAST". Times come from the monotonic clock of Clock::current(), so a step of the
// system clock neither opens nor blocks the throttle.
//
// GUI thread; the online operations block it for at most the request time limit.
class UserManage : public DataServerCommand
{
    Q_OBJECT
public:
    using DataServerCommand::DataServerCommand;

    static constexpr qint64 ThrottleMs = 2000;

    bool isSecret() override { return true; }
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;

    static QString tooFastError();
    static QString storedLoginRefusedError();
    static QString noAccountsError();
};
