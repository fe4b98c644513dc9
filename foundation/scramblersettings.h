#pragma once

#include "foundation/wktsettings.h"

// The key of the text scrambler, as a setting instead of a constant in the code. Its default is
// the key every earlier version used, so texts scrambled before stay readable. Not editable:
// it is neither stored in the settings file nor listed, so the key never appears in the clear;
// a deployment that wants its own key sets it in code before the scrambler is created.
// GUI thread, as every settings object.
class ScramblerSettings : public WkTSettings
{
    Q_OBJECT

    Q_CLASSINFO("ScramblerKeyDefault", "\"4f7276657832a7c5\"")
    Q_CLASSINFO("ScramblerKeyDescription", "Key of the scrambled settings texts, 16 hex digits")
    Q_PROPERTY(QString ScramblerKey READ getScramblerKey WRITE setScramblerKey RESET
            resetScramblerKey NOTIFY changedScramblerKey)

public:
    static constexpr quint64 DefaultKey = 0x4f7276657832a7c5ULL;

    explicit ScramblerSettings(QObject *parent = nullptr);

    QString getScramblerKey() const { return m_key; }
    // Accepts exactly 16 hexadecimal digits; anything else is refused (false, key kept).
    bool setScramblerKey(const QString &key);
    void resetScramblerKey();
    // The key as a number.
    quint64 key() const;

signals:
    void changedScramblerKey(QString key);

private:
    QString m_key;
};
