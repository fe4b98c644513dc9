#include "api/argumentreader.h"

#include "api/htwscommand.h"

QVariant ArgumentReader::getArgumentOrError(const QString &name, QJsonObject &result) const
{
    const auto it = arguments.constFind(name);
    if (it != arguments.cend())
        return QVariant(it.value());
    const QString commandName = command ? command->name() : QString();
    // The first example has no closing quote; clients have always seen the text this way.
    QString error = QStringLiteral("Please specify '%1' as an argument (e.g. '%2?%1=XXX")
                        .arg(name, commandName);
    if (referrer == Referrer::WEB_SOCKET)
        error
            += QStringLiteral(" or {\"command\": \"%1\", \"%2\": \"XXX\"}").arg(commandName, name);
    error += QLatin1Char(')');
    result.insert(QStringLiteral("error"), error);
    return QVariant();
}
