#pragma once

#include <QByteArray>
#include <QString>

// Turns a text into a printable scrambled text and back with a 64-bit key, so that a settings
// file does not show it in plain. Keeps casual readers out and detects damage; it is not
// cryptographic protection.
//
// Scrambled form (before Base64): byte 0 the version 3; byte 1 the flags (bit 0 compressed with
// qCompress, bit 1 a CRC-16/X-25 follows, bit 2 a SHA-1 digest follows); then, chained with the
// key (byte i XOR key byte i mod 8 XOR the previous output byte), one random byte, the check
// (2 bytes big-endian, or 20 bytes) and the payload. Writing always uses the CRC; reading
// accepts all three forms.
//
// A plain value class; one object is used by one thread at a time. Random bytes come from
// QRandomGenerator (no process-wide seeding).
class TextScrambler
{
public:
    enum Error { NoError = 0, NoKey = 1, NotScrambled = 2, IntegrityFailed = 3 };

    explicit TextScrambler(quint64 key);

    QByteArray scramble(const QByteArray &plain);
    // The bytes scrambled, or empty on failure (lastError tells why; an input of two bytes or
    // fewer gives empty and leaves lastError alone).
    QByteArray unscramble(const QByteArray &scrambled);
    // UTF-8 of the text, scrambled, as Base64 (standard alphabet, padded).
    QString scrambleToString(const QString &plain);
    // Base64 read leniently (other characters skipped), unscrambled, read as UTF-8; "" on failure.
    QString unscrambleToString(const QString &scrambled);

    Error lastError() const { return m_lastError; }

private:
    void chain(QByteArray &bytes) const;
    void unchain(QByteArray &bytes) const;

    quint64 m_key;
    QByteArray m_keyBytes; // least significant byte first
    int m_compressionMode = 0; // compress when shorter
    int m_protectionMode = 1; // CRC-16
    Error m_lastError = NoError;
};
