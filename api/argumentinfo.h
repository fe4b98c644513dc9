#pragma once

#include <QString>

// One argument of a command, or one key of its reply, as the help command and the reference page
// describe it.
struct ArgumentInfo
{
    QString name;
    QString description;
};
