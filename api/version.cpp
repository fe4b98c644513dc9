/*
 * Answers the version command from a one-entry cache: when the port, the language and the incoming
 * result match the previous call, the stored reply is returned; otherwise a new one is built and
 * stored.
 */
#include "api/version.h"

#include "api/apicontext.h"

#ifndef ORVEX_VERSION
// Used when the build defines no version.
#define ORVEX_VERSION "0.0.0"
#endif

bool Version::processCommand(Referrer, QJsonObject &result, QMap<QString, QString> &)
{
    const int port = context() ? context()->apiPort() : 0;
    const QString locale = context() ? context()->languageCode() : QString();
    // m_hasLast is needed because a first call with port 0, an empty language and an empty result
    // would otherwise match the default members.
    if (m_hasLast && port == m_lastPort && locale == m_lastLocale && result == m_lastStart) {
        result = m_lastReply;
        return true;
    }
    m_lastStart = result;
    result.insert(QStringLiteral("version"), QStringLiteral(ORVEX_VERSION));
    result.insert(QStringLiteral("port"), port);
    result.insert(QStringLiteral("locale"), locale);
    m_lastReply = result;
    m_lastPort = port;
    m_lastLocale = locale;
    m_hasLast = true;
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
