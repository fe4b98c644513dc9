/*
 * Holds the two signing keys and the initialisation vector as lower-case hexadecimal text,
 * starting from StriveloSigner's defaults. Every setter and reset goes through setKey, which
 * validates the text, ignores a value that differs only in case, stores it, shares the signer and
 * then emits the property's signal and changedProperty. The reloaded connection shares the signer
 * again after a reload.
 */
#include "engine/devices/strivelokeysettings.h"

#include <QDebug>

StriveloKeySettings::StriveloKeySettings(const QString &filepath, QObject *parent)
    : WkTSettings(filepath, false, parent, XML)
    , m_beltKey(StriveloSigner::defaultBeltKeyHex())
    , m_tendrixKey(StriveloSigner::defaultTendrixKeyHex())
    , m_initVector(StriveloSigner::defaultInitVectorHex())
{
    // The shared signer follows values read from the file, not only those set through the setters.
    connect(this, &WkTSettings::reloaded, this, &StriveloKeySettings::shareIfAsked);
}

void StriveloKeySettings::setSharesSigner(bool shares)
{
    m_sharesSigner = shares;
    shareIfAsked();
}

void StriveloKeySettings::shareIfAsked()
{
    if (m_sharesSigner)
        StriveloSigner::setShared(signer());
}

StriveloSigner StriveloKeySettings::signer() const
{
    return StriveloSigner(StriveloSigner::keyFromHex(m_beltKey),
        StriveloSigner::keyFromHex(m_tendrixKey), StriveloSigner::keyFromHex(m_initVector));
}

void StriveloKeySettings::setKey(QString &member, const QString &value,
    void (StriveloKeySettings::*signal)(), const QString &name)
{
    const QString trimmed = value.trimmed();
    // An empty result from keyFromHex is treated as a malformed value.
    if (StriveloSigner::keyFromHex(trimmed).isEmpty()) {
        // Never the value itself: it may be a mistyped key.
        qWarning().noquote() << "SIGNING SETTING" << name << "IGNORED: NOT 32 HEXADECIMAL DIGITS";
        return;
    }
    // The comparison ignores case, so the same key typed in other case emits nothing and is not
    // shared again.
    if (trimmed.compare(member, Qt::CaseInsensitive) == 0)
        return;
    // Stored in lower case, so the getters always return one spelling.
    member = trimmed.toLower();
    // Sharing comes before the signal, so with sharing on, a listener reacting to the signal
    // already finds the new value shared.
    shareIfAsked();
    emit(this->*signal)();
    changedProperty(name);
}

void StriveloKeySettings::setBeltKey(const QString &value)
{
    setKey(m_beltKey, value, &StriveloKeySettings::changedBeltKey, QStringLiteral("BeltKey"));
}

void StriveloKeySettings::resetBeltKey()
{
    // Goes through the setter, so a reset to a value already held does nothing.
    setBeltKey(StriveloSigner::defaultBeltKeyHex());
}

void StriveloKeySettings::setTendrixKey(const QString &value)
{
    setKey(
        m_tendrixKey, value, &StriveloKeySettings::changedTendrixKey, QStringLiteral("TendrixKey"));
}

void StriveloKeySettings::resetTendrixKey()
{
    setTendrixKey(StriveloSigner::defaultTendrixKeyHex());
}

void StriveloKeySettings::setInitVector(const QString &value)
{
    setKey(
        m_initVector, value, &StriveloKeySettings::changedInitVector, QStringLiteral("InitVector"));
}

void StriveloKeySettings::resetInitVector()
{
    setInitVector(StriveloSigner::defaultInitVectorHex());
}
