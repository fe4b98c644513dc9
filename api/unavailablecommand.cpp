/*
 * Answers a command that has no handler with false and an error naming it, after the node checks
 * when it is a node command.
 */
#include "api/unavailablecommand.h"

// A negative nodeFlags marks a non-node command, and qMax passes 0 to the base in that case.
UnavailableCommand::UnavailableCommand(const QString &className, const QString &description,
    int nodeFlags, bool secret, ApiContext *context, QObject *parent, HTWSCommandCategory *category)
    : BaseCortexCoreNodeCommand(qMax(nodeFlags, 0), context, parent, category)
    , m_className(className)
    , m_description(description)
    , m_isNodeCommand(nodeFlags >= 0)
    , m_secret(secret)
{ }

QString UnavailableCommand::errorText(const QString &name)
{
    return QStringLiteral("Command '%1' is not available yet in this version").arg(name);
}

bool UnavailableCommand::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &args)
{
    int node = 0;
    // On a failed check, checkNode's result goes back in place of the unavailable text.
    if (m_isNodeCommand && !checkNode(args, result, node))
        return false;
    result.insert(QStringLiteral("error"), errorText(name()));
    return false;
}

bool UnavailableCommand::processCommandWithBody(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &)
{
    // The body is ignored, so a request with a body gets the same answer.
    return processCommand(referrer, result, args);
}
