#pragma once

// An API server on free ports of 127.0.0.1 that knows one command of the test's own; the test
// starts it once it has set what it needs.

#include "api/htwsserver.h"

template <typename Command> class OneCommandServer : public HTWSServer
{
public:
    explicit OneCommandServer(const QString &webFolder = QString())
        : HTWSServer(0, 0, webFolder, "test", nullptr, QHostAddress::LocalHost)
        , command(new Command(this))
    {
        commands << command;
        updateCommandReference();
    }
    Command *const command;
};
