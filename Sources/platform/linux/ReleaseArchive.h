#pragma once

#include <QByteArray>
#include <QString>

// A release: a gzip'd ustar archive of one build folder (entries relative to it, regular
// files and folders only) and an Ed25519 signature over the archive's bytes.
namespace ReleaseArchive {

struct Limits {
    int maximumEntries = 50'000;
    qint64 maximumUnpackedBytes = qint64(1) << 30;
};

enum class UnpackResult { ok, refused, writeFailed };

// Only a 32-byte public key and a 64-byte signature can verify.
bool verify(const QByteArray& archive, const QByteArray& signature, const QByteArray& publicKey);

// Unpacks into `destination`, which must not exist yet. Refused: an entry that is not a
// regular file or a folder, a name that is absolute, empty or has "..", a broken header,
// a breach of the limits, or no executable "bin/orvane". Folders become 0700, files 0600
// (0700 when executable). On any failure `destination` is removed again.
UnpackResult unpack(const QString& archivePath, const QString& destination, const Limits& limits, QString* detail);

// Packing, for the release tool and the tests.
struct Entry {
    QString name;          // relative; a folder's ends with "/"
    QByteArray content;    // files only
    bool executable = false;
    char type = '0';       // '0' file, '5' folder, '2' symbolic link (tests of refusals)
    QString linkTarget;
};
QByteArray pack(const QList<Entry>& entries);
// The archive of every file and folder under `root` (links refused: false).
bool packFolder(const QString& root, QByteArray* archive, QString* error);
// Signs with a PEM Ed25519 private key; empty when the key cannot be used.
QByteArray sign(const QByteArray& archive, const QByteArray& privateKeyPem);
// The 32 raw bytes of the key's public half; empty when unusable.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

} // namespace ReleaseArchive
