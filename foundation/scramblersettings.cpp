/*
 * Holds the scrambler key as 16 lowercase hexadecimal digits. setScramblerKey checks and
 * lowercases the text, and key() parses it back to a number.
 */
#include "foundation/scramblersettings.h"

#include <QRegularExpression>

ScramblerSettings::ScramblerSettings(QObject *parent)
    : WkTSettings(QString(), false, parent)
    , m_key(QString::number(DefaultKey, 16).rightJustified(16, QLatin1Char('0')))
{ }

bool ScramblerSettings::setScramblerKey(const QString &key)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{16}$"));
    if (!hex.match(key).hasMatch())
        return false;
    const QString lower = key.toLower();
    // Compared after lowercasing, so the same key in capitals changes nothing and emits no signal.
    if (lower == m_key)
        return true;
    m_key = lower;
    emit changedScramblerKey(m_key);
    changedProperty(QStringLiteral("ScramblerKey"));
    return true;
}

void ScramblerSettings::resetScramblerKey()
{
    setScramblerKey(QString::number(DefaultKey, 16).rightJustified(16, QLatin1Char('0')));
}

quint64 ScramblerSettings::key() const
{
    return m_key.toULongLong(nullptr, 16);
}
