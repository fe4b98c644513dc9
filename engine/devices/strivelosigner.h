#pragma once

#include "engine/devices/strivelorecords.h"

#include <QByteArray>
#include <QString>

// Signs the command messages of the belts and the EMG sensor: the SHA-256 digest of the
// message, encrypted with AES-128 in CBC mode under the type's key and the shared
// initialisation vector, without padding (the digest is exactly two blocks), gives the 32-byte
// signature that follows the message on the wire.
//
// The key material comes from StriveloKeySettings; a default-constructed signer holds the
// built-in values. Keys are never logged. A value type; any thread (each call uses its own
// OpenSSL context).
class StriveloSigner
{
public:
    static constexpr int KeySize = 16; // bytes of each key and of the initialisation vector
    static constexpr int SignatureSize = 32;

    // The built-in keys and initialisation vector.
    StriveloSigner();
    // Each argument must hold exactly KeySize bytes; otherwise isValid() is false and every
    // signature is empty.
    StriveloSigner(const QByteArray &beltKey, const QByteArray &tendrixKey, const QByteArray &iv);

    bool isValid() const;

    // The 32-byte signature of message under the key of type; empty when the key material is
    // invalid or OpenSSL fails (the caller then writes nothing).
    QByteArray signData(const QByteArray &message, StriveloType type) const;
    // message followed by its signature; empty when signing fails.
    QByteArray signedMessageBytes(const QByteArray &message, StriveloType type) const;

    // The built-in values as 32 hexadecimal digits (the defaults of StriveloKeySettings).
    static QString defaultBeltKeyHex();
    static QString defaultTendrixKeyHex();
    static QString defaultInitVectorHex();
    // The key material new belt and sensor devices sign with when none is given: the built-in
    // values until StriveloKeySettings (setSharesSigner) installs those of its file. Any thread;
    // one lock guards it.
    static StriveloSigner shared();
    static void setShared(const StriveloSigner &signer);

    // 32 hexadecimal digits -> 16 bytes; empty for any other text.
    static QByteArray keyFromHex(const QString &hex);

private:
    QByteArray m_beltKey;
    QByteArray m_tendrixKey;
    QByteArray m_iv;
};
