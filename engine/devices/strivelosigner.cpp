/*
 * Signs command messages. signData hashes the message with SHA-256 and encrypts the 32-byte digest
 * with AES-128-CBC under the belt or sensor key and the initialisation vector; signedMessageBytes
 * appends that signature to the message. Every OpenSSL step reports failure as an empty array,
 * which the size checks in signData turn into an empty signature. One process-wide signer, built
 * from the built-in hex values on first use, is read and replaced under a single mutex through
 * shared() and setShared().
 */
#include "engine/devices/strivelosigner.h"

#include <QMutex>

#include <openssl/evp.h>

#include <memory>

namespace {

// The devices' firmware holds the same values; sites with other firmware override them through
// StriveloKeySettings.
const char builtInBeltKey[] = "73aafd174bef384da946e1c357e19e22";
const char builtInTendrixKey[] = "7c0e8bcdb421967a234274d4986b2ddc";
const char builtInInitVector[] = "b14d61f2c3f8dac5ae41df69abf85368";

QByteArray sha256(const QByteArray &message)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(message.constData(), size_t(message.size()),
            reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(), nullptr)
        != 1)
        return {};
    // The buffer is sized for the largest digest OpenSSL knows, and cutting it to length leaves 32
    // bytes for SHA-256; a failed digest returns empty, which signData rejects by size.
    digest.truncate(int(length));
    return digest;
}

// AES-128-CBC without padding; the input must be a whole number of blocks.
QByteArray encryptBlocks(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    // The deleter frees the context on every return path below, failures included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        return {};
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes) != 1
        || EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return {};
    // OpenSSL may write up to one block more than the input, hence the extra room; the truncate
    // below keeps only what was written.
    QByteArray cipher(plain.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_EncryptUpdate(context.get(), out, &written,
            reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return {};
    cipher.truncate(written + finalWritten);
    return cipher;
}

} // namespace

StriveloSigner::StriveloSigner()
    : StriveloSigner(keyFromHex(defaultBeltKeyHex()), keyFromHex(defaultTendrixKeyHex()),
        keyFromHex(defaultInitVectorHex()))
{ }

StriveloSigner::StriveloSigner(
    const QByteArray &beltKey, const QByteArray &tendrixKey, const QByteArray &iv)
    : m_beltKey(beltKey)
    , m_tendrixKey(tendrixKey)
    , m_iv(iv)
{ }

bool StriveloSigner::isValid() const
{
    // keyFromHex gives an empty array for bad text, so a malformed hex setting shows up here as an
    // invalid signer rather than as a wrong key.
    return m_beltKey.size() == KeySize && m_tendrixKey.size() == KeySize && m_iv.size() == KeySize;
}

QByteArray StriveloSigner::signData(const QByteArray &message, StriveloType type) const
{
    if (!isValid())
        return {};
    const QByteArray digest = sha256(message);
    if (digest.size() != SignatureSize)
        return {};
    const QByteArray signature
        = encryptBlocks(digest, type == TypeTendrix ? m_tendrixKey : m_beltKey, m_iv);
    return signature.size() == SignatureSize ? signature : QByteArray();
}

QByteArray StriveloSigner::signedMessageBytes(const QByteArray &message, StriveloType type) const
{
    const QByteArray signature = signData(message, type);
    // A failure gives an empty result, never the bare message, so a failed signature cannot turn
    // into an unsigned command.
    return signature.isEmpty() ? QByteArray() : message + signature;
}

QString StriveloSigner::defaultBeltKeyHex()
{
    return QString::fromLatin1(builtInBeltKey);
}

QString StriveloSigner::defaultTendrixKeyHex()
{
    return QString::fromLatin1(builtInTendrixKey);
}

QString StriveloSigner::defaultInitVectorHex()
{
    return QString::fromLatin1(builtInInitVector);
}

namespace {

QMutex sharedLock;

StriveloSigner &sharedValue()
{
    static StriveloSigner signer;
    return signer;
}

} // namespace

StriveloSigner StriveloSigner::shared()
{
    QMutexLocker locker(&sharedLock);
    // Returns a copy taken under the lock, so a later setShared() does not change signers already
    // handed out.
    return sharedValue();
}

void StriveloSigner::setShared(const StriveloSigner &signer)
{
    QMutexLocker locker(&sharedLock);
    sharedValue() = signer;
}

QByteArray StriveloSigner::keyFromHex(const QString &hex)
{
    if (hex.size() != 2 * KeySize)
        return {};
    for (const QChar c : hex) {
        const char16_t u = c.unicode();
        // Every character is checked because QByteArray::fromHex skips characters that are not hex
        // digits; without this check, text of the right length with a stray character would still
        // produce bytes.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return {};
    }
    return QByteArray::fromHex(hex.toLatin1());
}
