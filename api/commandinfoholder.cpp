/*
 * Gathers the descriptions, argument descriptions and return descriptions of each non-secret
 * command under its name. It also maps each lowercased name to its actual spelling, so a name can
 * be looked up without regard to case.
 */
#include "api/commandinfoholder.h"

#include "api/htwscommand.h"

CommandInfoHolder::CommandInfoHolder(QObject *parent)
    : QObject(parent)
{ }

void CommandInfoHolder::collect(const QList<HTWSCommand *> &commands)
{
    for (HTWSCommand *command : commands) {
        if (command->isSecret())
            continue;
        const QString name = command->name();
        descriptions.insert(name, command->getDescription());
        argumentDescriptions.insert(name, command->getArgumentDescriptions());
        returnsDescriptions.insert(name, command->getReturnsDescriptions());
        nameMap.insert(name.toLower(), name);
    }
}
