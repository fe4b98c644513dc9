/*
 * Answers the help command from copies of the registry taken by setCommandInfo. Until that call
 * the lists are empty and the reply holds no commands. Commands are listed by the keys of nameMap
 * in ascending order. Each key is looked up in the description maps under the name it maps to.
 */
#include "api/help.h"

#include "api/commandinfoholder.h"

#include <QJsonArray>

namespace {

// {"name": key, "value": text} per entry in ascending key order.
QJsonArray describedPairs(const QMap<QString, QString> &map)
{
    QJsonArray array;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        array.append(QJsonObject {
            {QStringLiteral("name"), it.key()}, {QStringLiteral("value"), it.value()}});
    return array;
}

} // namespace

Help::Help(QObject *parent, HTWSCommandCategory *category)
    : HTWSCommand(parent, category)
{ }

void Help::setCommandInfo(CommandInfoHolder *holder)
{
    // The maps are copied, so later registrations show only after this is called again. holder
    // must not be null.
    names = holder->nameMap.keys();
    nameMap = holder->nameMap;
    descriptions = holder->descriptions;
    argumentDescriptions = holder->argumentDescriptions;
    returnsDescriptions = holder->returnsDescriptions;
}

QString Help::getDescription()
{
    return tr("Returns all available commands with their descriptions and arguments");
}

bool Help::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    QJsonArray list;
    for (const QString &lowerName : std::as_const(names)) {
        const QString name = nameMap.value(lowerName);
        QJsonObject entry {{QStringLiteral("command"), lowerName}};
        // A missing description, or empty argument or return maps, leave their keys out instead of
        // writing empty values.
        if (descriptions.contains(name))
            entry.insert(QStringLiteral("description"), descriptions.value(name));
        const QJsonArray args = describedPairs(argumentDescriptions.value(name));
        if (!args.isEmpty())
            entry.insert(QStringLiteral("args"), args);
        const QJsonArray returns = describedPairs(returnsDescriptions.value(name));
        if (!returns.isEmpty())
            entry.insert(QStringLiteral("returns"), returns);
        list.append(entry);
    }
    result.insert(QStringLiteral("commands"), list);
    return true;
}
