#pragma once

#include "api/basecortexcorenodecommand.h"

// Stands in for a registered command whose handler this build does not have yet: it keeps the
// command's name, place, description and visibility in the catalogue and answers every request
// with "result" false and an error that says so. For a node command the node checks run first,
// so clients see the same errors as from the finished command.
class UnavailableCommand : public BaseCortexCoreNodeCommand
{
    Q_OBJECT
public:
    // nodeFlags < 0: not a node command.
    UnavailableCommand(const QString &className, const QString &description, int nodeFlags,
        bool secret, ApiContext *context, QObject *parent, HTWSCommandCategory *category);

    QString declaredName() override { return m_className; }
    bool isSecret() override { return m_secret; }
    QString getDescription() override { return m_description; }
    bool processCommand(
        Referrer referrer, QJsonObject &result, QMap<QString, QString> &args) override;
    bool processCommandWithBody(Referrer referrer, QJsonObject &result,
        QMap<QString, QString> &args, QByteArray &body) override;

    static QString errorText(const QString &name);

private:
    QString m_className;
    QString m_description;
    bool m_isNodeCommand;
    bool m_secret;
};
