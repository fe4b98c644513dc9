#pragma once

#include "api/htwscommand.h"

class ApiContext;
class CortexCore;

// Base of the program's own commands: a command that reaches the application through the API's
// context (not owned; it outlives every command).
class DataServerCommand : public HTWSCommand
{
    Q_OBJECT
public:
    DataServerCommand(
        ApiContext *context, QObject *parent = nullptr, HTWSCommandCategory *category = nullptr);

protected:
    ApiContext *context() const { return m_context; }
    // The index under which the context lists core; -1 when it lists it under none.
    int nodeIndexOf(const CortexCore *core) const;

private:
    ApiContext *m_context;
};
