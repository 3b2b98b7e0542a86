/*
 * Wraps OpenSSL's EVP calls for hashing, random bytes and authenticated encryption, and turns each
 * failure into an AccountStoreError. seal() and open() mirror each other: both set up AES-256-GCM,
 * feed the authenticated data, then the text, and agree on the layout of nonce, ciphertext and
 * tag. No state outlives a call; the cipher context is freed by its owner on return and on throw.
 */
#include "account/AccountCrypto.h"

#include "account/AccountStoreError.h"

#include <QUuid>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw AccountStoreError(AccountStoreError::Kind::cipher, AccountStoreError::cipherInternal);
    return context;
}

[[noreturn]] void internalFailure()
{
    throw AccountStoreError(AccountStoreError::Kind::cipher, AccountStoreError::cipherInternal);
}

// The const overload goes through constData(), so a shared array is read without being copied.
const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// data() detaches a shared QByteArray first, so writing through this pointer cannot alter another
// copy.
unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

} // namespace

QByteArray AccountCrypto::sha256(const QByteArray& data)
{
    // Sized for the largest digest OpenSSL can give and cut afterwards to the reported length, 32
    // bytes for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), bytes(digest), &length, EVP_sha256(), nullptr) != 1)
        internalFailure();
    digest.truncate(int(length));
    return digest;
}

QString AccountCrypto::sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray AccountCrypto::randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 skips the generator and returns an empty array.
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        internalFailure();
    return out;
}

QString AccountCrypto::uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray AccountCrypto::seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& authenticatedData)
{
    if (key.size() != keySize)
        throw AccountStoreError(AccountStoreError::Kind::cipher, AccountStoreError::cipherIncorrectSize);
    // Each box gets its own nonce: repeating one under the same key breaks both the secrecy and
    // the authentication of GCM.
    const QByteArray nonce = randomBytes(nonceSize);
    CipherContext context = newContext();
    int length = 0;
    // The order matters: the cipher is chosen first without a key, then the nonce length is set,
    // then key and nonce go in. The update with a null output buffer encrypts nothing; it only
    // adds the authenticated data to the tag.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(authenticatedData), int(authenticatedData.size())) != 1)
        internalFailure();
    QByteArray ciphertext(plaintext.size() + 16, Qt::Uninitialized);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), bytes(ciphertext), &written, bytes(plaintext), int(plaintext.size())) != 1)
        internalFailure();
    int tail = 0;
    if (EVP_EncryptFinal_ex(context.get(), bytes(ciphertext) + written, &tail) != 1)
        internalFailure();
    ciphertext.truncate(written + tail);
    QByteArray tag(tagSize, Qt::Uninitialized);
    // The tag can be read only after the final call has completed it.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1)
        internalFailure();
    // 100 bytes of plaintext give 12 + 100 + 16 = 128 bytes.
    return nonce + ciphertext + tag;
}

QByteArray AccountCrypto::open(const QByteArray& box, const QByteArray& key, const QByteArray& authenticatedData)
{
    // The shortest box accepted is 28 bytes, which holds an empty ciphertext.
    if (box.size() < nonceSize + tagSize || key.size() != keySize)
        throw AccountStoreError(AccountStoreError::Kind::cipher, AccountStoreError::cipherIncorrectSize);
    const QByteArray nonce = box.left(nonceSize);
    const QByteArray ciphertext = box.mid(nonceSize, box.size() - nonceSize - tagSize);
    QByteArray tag = box.right(tagSize);
    CipherContext context = newContext();
    int length = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(authenticatedData), int(authenticatedData.size())) != 1)
        internalFailure();
    QByteArray plaintext(ciphertext.size() + 16, Qt::Uninitialized);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, bytes(ciphertext), int(ciphertext.size())) != 1)
        internalFailure();
    // The expected tag must be in place before the final call, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
        internalFailure();
    int tail = 0;
    // Until this succeeds the decrypted bytes are unverified; on a wrong key, changed box or
    // different authenticated data the throw discards them.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &tail) != 1)
        throw AccountStoreError(AccountStoreError::Kind::cipher, AccountStoreError::cipherAuthenticationFailure);
    plaintext.truncate(written + tail);
    return plaintext;
}
