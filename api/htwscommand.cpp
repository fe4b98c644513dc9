/*
 * Supplies the defaults every API command inherits and static helpers for reading request
 * arguments. A command's name comes from its meta-object class name, and a body-carrying request
 * falls back to processCommand. Description getters return empty text and maps until a subclass
 * overrides them.
 */
#include "api/htwscommand.h"

#include "foundation/texthelper.h"

HTWSCommand::HTWSCommand(QObject *parent, HTWSCommandCategory *category)
    : QObject(parent)
    , m_category(category)
{ }

QString HTWSCommand::name()
{
    return declaredName().toLower();
}

QString HTWSCommand::declaredName()
{
    // A class inside a namespace is still named by its own name.
    const QString full = QString::fromLatin1(metaObject()->className());
    // Keeps what follows the last colon, e.g. "Api::GetDeviceInfo" gives "GetDeviceInfo"; with no
    // colon lastIndexOf is -1, so mid(0) keeps the whole name.
    return full.mid(full.lastIndexOf(QLatin1Char(':')) + 1);
}

bool HTWSCommand::isSecret()
{
    return false;
}

bool HTWSCommand::processCommandWithBody(
    Referrer referrer, QJsonObject &result, QMap<QString, QString> &args, QByteArray &)
{
    return processCommand(referrer, result, args);
}

QString HTWSCommand::getDescription()
{
    return {};
}

QMap<QString, QString> HTWSCommand::getArgumentDescriptions()
{
    return {};
}

QMap<QString, QString> HTWSCommand::getReturnsDescriptions()
{
    return {};
}

QString HTWSCommand::argumentCaseInsensitive(
    QMap<QString, QString> &args, const QString &name, const QString &defaultValue)
{
    // A linear scan because the map orders and finds keys case-sensitively, so constFind would
    // miss "Name" when asked for "name".
    for (auto it = args.cbegin(); it != args.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return defaultValue;
}

QMap<QString, QString> HTWSCommand::createArgs(QList<ArgumentInfo> &&infos)
{
    QMap<QString, QString> map;
    for (const ArgumentInfo &info : infos)
        map.insert(info.name, info.description);
    return map;
}

QVariant HTWSCommand::getAnyArgumentOrErrorIfNeeded(const QList<QString> &names, QString &foundName,
    QJsonObject &result, QMap<QString, QString> &args)
{
    for (const QString &name : names) {
        const auto it = args.constFind(name);
        if (it != args.cend()) {
            foundName = name;
            return QVariant(it.value());
        }
    }
    result.insert(QStringLiteral("error"),
        QStringLiteral("Please specify any of ")
            + TextHelper::join(
                names, QStringLiteral(" or "), QStringLiteral("'"), QStringLiteral("'"))
            + QStringLiteral(" as an argument"));
    // Found values hold a QString, so this int variant is distinguishable by type.
    return QVariant(0);
}
