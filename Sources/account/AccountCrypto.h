#pragma once

#include <QByteArray>
#include <QString>

// SHA-256, random bytes and AES-256-GCM sealing for the account subsystem (OpenSSL).
namespace AccountCrypto {

inline constexpr int keySize = 32;
inline constexpr int nonceSize = 12;
inline constexpr int tagSize = 16;

QByteArray sha256(const QByteArray& bytes);
// Two lower-case hexadecimal digits per byte of the digest: 64 characters.
QString sha256Hex(const QByteArray& bytes);
// Cryptographically random bytes; throws AccountStoreError(cipher) when none are available.
QByteArray randomBytes(int count);
// A fresh random UUID, upper-case and without braces.
QString uuidText();

// The combined sealed box: nonce, ciphertext, tag. Throws AccountStoreError(cipher).
QByteArray seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& authenticatedData);
// Opens a combined box; throws AccountStoreError(cipher) with cipherIncorrectSize for a box
// shorter than nonce and tag, cipherAuthenticationFailure when it does not authenticate.
QByteArray open(const QByteArray& box, const QByteArray& key, const QByteArray& authenticatedData);

} // namespace AccountCrypto
