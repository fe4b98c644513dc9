/*
 * Implements the lookup of a required argument, which writes an example-bearing error for the
 * client when the argument is absent, and a strict digit-only number reader.
 */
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
    // HTTP referrers get only the query-string example.
    if (referrer == Referrer::WEB_SOCKET)
        error
            += QStringLiteral(" or {\"command\": \"%1\", \"%2\": \"XXX\"}").arg(commandName, name);
    error += QLatin1Char(')');
    result.insert(QStringLiteral("error"), error);
    return QVariant();
}

std::optional<int> ArgumentReader::plainNumber(const QString &text)
{
    // Nine digits at most keep the value within an int (999999999), because ten digits could
    // overflow. Empty text gives nothing rather than 0.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Digits are accumulated left to right: "407" goes 4, 40, 407.
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
