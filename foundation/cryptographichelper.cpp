/*
 * Builds a semicolon-separated text from streamed values and hashes it, or a given text, to a
 * lower-case hex digest. Each operator<< appends one value and ';', so the order of the calls
 * fixes the digest; reset() starts a new text.
 */
#include "foundation/cryptographichelper.h"

#include "foundation/wktsettings.h"

CryptographicHelper::CryptographicHelper(QObject *parent)
    : QObject(parent)
{ }

QString CryptographicHelper::encrypt(QCryptographicHash::Algorithm algorithm, const QString &text)
{
    // An empty argument falls back to the collected text, so an empty text itself cannot be hashed
    // here; after << 1 << 2.5 the hashed bytes are "1;2.5;".
    const QByteArray bytes = (text.isEmpty() ? m_text : text).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString CryptographicHelper::encryptLatin(QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(m_text.toLatin1(), algorithm).toHex());
}

CryptographicHelper &CryptographicHelper::operator<<(int value)
{
    m_text += QString::number(value) + QLatin1Char(';');
    return *this;
}

CryptographicHelper &CryptographicHelper::operator<<(float value)
{
    // Widened to double so that floats and doubles share one formatting path.
    return *this << double(value);
}

CryptographicHelper &CryptographicHelper::operator<<(double value)
{
    m_text += QString::number(value, 'g', 6) + QLatin1Char(';');
    return *this;
}

CryptographicHelper &CryptographicHelper::operator<<(const QList<int> &values)
{
    for (int value : values)
        *this << value;
    return *this;
}

CryptographicHelper &CryptographicHelper::operator<<(const QByteArray &utf8)
{
    return *this << QString::fromUtf8(utf8);
}

CryptographicHelper &CryptographicHelper::operator<<(const QString &text)
{
    m_text += text + QLatin1Char(';');
    return *this;
}

CryptographicHelper &CryptographicHelper::operator<<(const char *text)
{
    return *this << QString::fromUtf8(text);
}

CryptographicHelper &CryptographicHelper::operator<<(WkTSettings *settings)
{
    if (settings)
        *this << settings->saveToJsonString(QJsonDocument::Compact);
    return *this;
}
