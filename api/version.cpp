#include "api/version.h"

#include "api/apicontext.h"

#ifndef ORVEX_VERSION
#define ORVEX_VERSION "0.0.0"
#endif

bool Version::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    result.insert(QStringLiteral("version"), QStringLiteral(ORVEX_VERSION));
    result.insert(QStringLiteral("port"), context() ? context()->apiPort() : 0);
    result.insert(QStringLiteral("locale"), context() ? context()->languageCode() : QString());
    return true;
}

QString Version::getDescription()
{
    return tr("Returns version of OrvexPro software");
}

QMap<QString, QString> Version::getReturnsDescriptions()
{
    return createArgs({{QStringLiteral("version"), tr("Application version")}});
}
