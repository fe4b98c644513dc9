#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QString>

class WkTSettings;

// Hexadecimal digests of texts, and a text that collects values (each followed by ";") to be
// digested together. One thread at a time.
class CryptographicHelper : public QObject
{
    Q_OBJECT
public:
    explicit CryptographicHelper(QObject *parent = nullptr);

    // Lower-case hex digest of the UTF-8 of text, or of the collected text when text is empty.
    QString encrypt(QCryptographicHash::Algorithm algorithm, const QString &text = QString());
    // Lower-case hex digest of the Latin-1 of the collected text.
    QString encryptLatin(QCryptographicHash::Algorithm algorithm);
    void reset() { m_text.clear(); }
    QString getInternalString() const { return m_text; }

    CryptographicHelper &operator<<(int value);
    CryptographicHelper &operator<<(float value); // 'g', 6 significant digits
    CryptographicHelper &operator<<(double value); // 'g', 6 significant digits
    CryptographicHelper &operator<<(const QList<int> &values); // each value and ";"
    CryptographicHelper &operator<<(const QByteArray &utf8);
    CryptographicHelper &operator<<(const QString &text);
    CryptographicHelper &operator<<(const char *text);
    // The settings' compact JSON; a null pointer adds nothing, not even ";".
    CryptographicHelper &operator<<(WkTSettings *settings);

private:
    QString m_text;
};
