#pragma once

#include "engine/devices/strivelosigner.h"
#include "foundation/wktsettings.h"

#include <QString>

// The key material that signs the belt and EMG sensor commands: one AES-128 key per device
// type and the initialisation vector, each as 32 hexadecimal digits. The defaults are the
// built-in values of StriveloSigner; a site whose devices carry other firmware keys puts its
// own values into the file and reloads.
//
// The values are secret settings: nothing here logs them; the base's generic functions (getValue,
// getTextValue, setValue, setTextValue, the capabilities, maps and JSON/XML texts) neither return,
// list, export nor write them; they carry no "Default" entry and are not visible. Only the
// settings file holds them. Auto-save is off: the program never writes the keys to disk itself,
// it only reads a file someone put there. Code that owns the object uses the getters and setters.
//
// A text that is not exactly 32 hexadecimal digits is refused (the setting keeps its value and a
// warning without the value is written). GUI thread only, like every settings object; the
// engine takes a StriveloSigner copy from signer().
class StriveloKeySettings : public WkTSettings
{
    Q_OBJECT

    Q_CLASSINFO("BeltKeyEditable", "true")
    Q_CLASSINFO("BeltKeyNotVisible", "true")
    Q_CLASSINFO("BeltKeySecret", "true")
    Q_PROPERTY(
        QString BeltKey READ getBeltKey WRITE setBeltKey RESET resetBeltKey NOTIFY changedBeltKey)

    Q_CLASSINFO("TendrixKeyEditable", "true")
    Q_CLASSINFO("TendrixKeyNotVisible", "true")
    Q_CLASSINFO("TendrixKeySecret", "true")
    Q_PROPERTY(QString TendrixKey READ getTendrixKey WRITE setTendrixKey RESET resetTendrixKey
            NOTIFY changedTendrixKey)

    Q_CLASSINFO("InitVectorEditable", "true")
    Q_CLASSINFO("InitVectorNotVisible", "true")
    Q_CLASSINFO("InitVectorSecret", "true")
    Q_PROPERTY(QString InitVector READ getInitVector WRITE setInitVector RESET resetInitVector
            NOTIFY changedInitVector)

public:
    // Auto-save off, XML; does not read the file: the owner calls reload() when it exists.
    explicit StriveloKeySettings(const QString &filepath = QString(), QObject *parent = nullptr);

    // The signer over the current values (always valid: only well-formed values are stored).
    StriveloSigner signer() const;

    // While on, the current values are the process-wide signer of new devices
    // (StriveloSigner::setShared), now and after every change or reload. The application's one
    // key settings object turns it on; off by default.
    void setSharesSigner(bool shares);

    QString getBeltKey() const { return m_beltKey; }
    void setBeltKey(const QString &value);
    void resetBeltKey();
    QString getTendrixKey() const { return m_tendrixKey; }
    void setTendrixKey(const QString &value);
    void resetTendrixKey();
    QString getInitVector() const { return m_initVector; }
    void setInitVector(const QString &value);
    void resetInitVector();

signals:
    // The signal carries no value, so no listener can pick the key off it.
    void changedBeltKey();
    void changedTendrixKey();
    void changedInitVector();

private:
    void setKey(QString &member, const QString &value, void (StriveloKeySettings::*signal)(),
        const QString &name);

    void shareIfAsked();

    bool m_sharesSigner = false;
    QString m_beltKey;
    QString m_tendrixKey;
    QString m_initVector;
};
