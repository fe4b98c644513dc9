/*
 * Scrambles byte strings with a 64-bit key and restores them. scramble may compress the payload,
 * puts a random byte and a CRC in front of it, chains the whole buffer with the key bytes and
 * prefixes the version and flag bytes. unscramble undoes these steps in reverse order, checking
 * the version, the stored check and the announced uncompressed length. The string methods wrap
 * both in UTF-8 and Base64. Each byte method needs the key bytes filled by the constructor and
 * records its outcome in the last error.
 */
#include "foundation/textscrambler.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <QDebug>

namespace {

// The version and flags are written outside the chained part, so unscramble can read them before
// unchaining.
const char formatVersion = 3;
// The flags are bits of byte 1; the SHA-1 bit is only read here, never set.
const int flagCompressed = 1;
const int flagChecksum = 2;
const int flagSha1 = 4;

// The check covers the payload after compression and before chaining, so unscramble compares it
// with the unchained payload.
quint16 checksum(const QByteArray &bytes)
{
    return qChecksum(QByteArrayView(bytes), Qt::ChecksumIso3309);
}

} // namespace

TextScrambler::TextScrambler(quint64 key)
    : m_key(key)
{
    // Little-endian split: key 0x0102 gives the bytes 02 01 00 00 00 00 00 00.
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = char((key >> (8 * i)) & 0xff);
}

// Each output byte also XORs the previous output byte. Example: input 0x41 with key byte 0x10 and
// feedback 0 gives 0x51, and 0x51 then feeds the next byte. Because of this, the random first byte
// changes every byte after it.
void TextScrambler::chain(QByteArray &bytes) const
{
    char feedback = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(bytes[i] ^ m_keyBytes[i % 8] ^ feedback);
        feedback = bytes[i];
    }
}

void TextScrambler::unchain(QByteArray &bytes) const
{
    char feedback = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The feedback is the scrambled byte as read, not the restored one, which mirrors chain
        // using its output byte.
        const char read = bytes[i];
        bytes[i] = char(read ^ m_keyBytes[i % 8] ^ feedback);
        feedback = read;
    }
}

QByteArray TextScrambler::scramble(const QByteArray &plain)
{
    if (m_keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = NoKey;
        return {};
    }
    int flags = 0;
    QByteArray payload = plain;
    if (m_compressionMode == 0) {
        const QByteArray compressed = qCompress(plain, 9);
        // A short text usually grows under qCompress, which adds a length header and zlib
        // overhead, so it stays uncompressed with bit 0 clear.
        if (compressed.size() < plain.size()) {
            payload = compressed;
            flags |= flagCompressed;
        }
    }
    QByteArray buffer;
    buffer.append(char(QRandomGenerator::global()->generate() & 0xff));
    if (m_protectionMode == 1) {
        flags |= flagChecksum;
        const quint16 sum = checksum(payload);
        // High byte first, matching the qFromBigEndian read in unscramble.
        buffer.append(char(sum >> 8)).append(char(sum & 0xff));
    }
    buffer.append(payload);
    chain(buffer);
    m_lastError = NoError;
    return QByteArray(1, formatVersion) + char(flags) + buffer;
}

QByteArray TextScrambler::unscramble(const QByteArray &scrambled)
{
    if (m_keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = NoKey;
        return {};
    }
    if (scrambled.size() <= 2)
        return {};
    if (scrambled[0] != formatVersion) {
        qWarning() << "Invalid version or not a cyphertext.";
        m_lastError = NotScrambled;
        return {};
    }
    // The quint8 cast keeps the flag byte in 0..255 instead of a negative char.
    const int flags = quint8(scrambled[1]);
    QByteArray rest = scrambled.mid(2);
    // Unchaining must come before dropping the random byte, because its scrambled value is the
    // feedback for the following byte.
    unchain(rest);
    rest.remove(0, 1); // the random byte
    if (flags & flagChecksum) {
        if (rest.size() < 2) {
            m_lastError = IntegrityFailed;
            return {};
        }
        const quint16 stored = qFromBigEndian<quint16>(rest.constData());
        rest.remove(0, 2);
        if (stored != checksum(rest)) {
            m_lastError = IntegrityFailed;
            return {};
        }
    } else if (flags & flagSha1) {
        if (rest.size() < 20) {
            m_lastError = IntegrityFailed;
            return {};
        }
        const QByteArray stored = rest.left(20);
        rest.remove(0, 20);
        if (stored != QCryptographicHash::hash(rest, QCryptographicHash::Sha1)) {
            m_lastError = IntegrityFailed;
            return {};
        }
    }
    // Example: a 100-byte rest may announce at most 110000 bytes.
    if (flags & flagCompressed) {
        // zlib expands at most about 1032-fold: a larger announced length is damage (or a
        // forged text) and would otherwise make qUncompress reserve up to 4 GB.
        if (rest.size() < 4
            || qFromBigEndian<quint32>(rest.constData()) > 1100 * quint64(rest.size())) {
            m_lastError = NoError;
            return {};
        }
        rest = qUncompress(rest);
    }
    m_lastError = NoError;
    return rest;
}

QString TextScrambler::scrambleToString(const QString &plain)
{
    // Base64 output is ASCII, so reading it as Latin-1 is exact.
    return QString::fromLatin1(scramble(plain.toUtf8()).toBase64());
}

QString TextScrambler::unscrambleToString(const QString &scrambled)
{
    return QString::fromUtf8(unscramble(QByteArray::fromBase64(scrambled.toLatin1())));
}
