#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A release: a gzip'd ustar archive of one build folder (entries relative to it, regular
// files and folders only) and a signed manifest that names its channel, its build, its
// length and its SHA-256, so a signature can never be moved to another build number.
// (Older installed copies read an Ed25519 signature over the archive's bytes instead.)
namespace ReleaseArchive {

struct Manifest {
    QString channel;
    QString build;
    qint64 length = 0;
    // 32 raw bytes.
    QByteArray sha256;

    // Compact JSON with sorted keys: the bytes that are signed.
    QByteArray toBytes() const;
};

// The manifest when `signature` is the release key's over exactly `bytes` and they hold
// the four members with their types (a decimal build, a positive length, a 64-digit hex
// digest); none otherwise.
std::optional<Manifest> readManifest(const QByteArray& bytes, const QByteArray& signature, const QByteArray& publicKey);
// The SHA-256 of a file's bytes; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);
QByteArray sha256(const QByteArray& bytes);

struct Limits {
    int maximumEntries = 50'000;
    qint64 maximumUnpackedBytes = qint64(1) << 30;
};

enum class UnpackResult { ok, refused, writeFailed };

// Only a 32-byte public key and a 64-byte signature can verify.
bool verify(const QByteArray& archive, const QByteArray& signature, const QByteArray& publicKey);

// Unpacks into `destination`, which must not exist yet. Refused: an entry that is not a
// regular file or a folder, a name that is absolute, empty, not UTF-8 or has "..", a broken header,
// a breach of the limits, or no executable "bin/orvane". Folders become 0700, files 0600
// (0700 when executable). On any failure `destination` is removed again.
UnpackResult unpack(const QString& archivePath, const QString& destination, const Limits& limits, QString* detail);

// Removes a file or a whole folder by its bytes, whatever its names' encoding, never
// following a link; true when nothing is left (also when nothing was there).
bool removeTree(const QByteArray& path);

// Packing, for the release tool and the tests.
struct Entry {
    QString name;          // relative; a folder's ends with "/"
    QByteArray content;    // files only
    bool executable = false;
    char type = '0';       // '0' file, '5' folder, '2' symbolic link (tests of refusals)
    QString linkTarget;
    // The name's bytes as written, when they are no text (tests of refusals).
    QByteArray rawName;
};
QByteArray pack(const QList<Entry>& entries);
// The archive of every file and folder under `root` (links refused: false).
bool packFolder(const QString& root, QByteArray* archive, QString* error);
// The build a program was made as, from the stamp its build left in its bytes; none
// when it has no stamp or two that disagree.
std::optional<QString> programBuild(const QString& programPath);
// Signs with a PEM Ed25519 private key; empty when the key cannot be used.
QByteArray sign(const QByteArray& archive, const QByteArray& privateKeyPem);
// The 32 raw bytes of the key's public half; empty when unusable.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

} // namespace ReleaseArchive
