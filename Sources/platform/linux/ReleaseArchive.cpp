/*
 * Packs a folder into a gzipped tar, signs bytes with Ed25519, and on the receiving side reads a
 * signed manifest and unpacks an archive into a new folder. packFolder gathers entries for pack;
 * readManifest parses only what verify has accepted. unpack looks at neither signature nor digest,
 * so comparing the archive with the manifest's length and sha256 is a separate step for the
 * caller. Once unpack has made its folder, it either leaves a complete, synced tree or removes it
 * again.
 */
#include "platform/linux/ReleaseArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ReleaseArchive {
namespace {

constexpr int blockSize = 512;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;

// Gives null for bytes that do not parse and for a key that is not Ed25519. The BIO reads straight
// from the memory of `pem`, so it must not outlive it.
Pkey privateKey(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return {};
    Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return {};
    return key;
}

// Reads a header number: leading spaces, octal digits, then only spaces or NULs. "0000644" and a
// NUL give 420. A field with no digit, another byte or a value above 2^40 gives -1, which callers
// refuse.
qint64 octal(const char* field, int length)
{
    qint64 value = 0;
    int index = 0;
    while (index < length && field[index] == ' ')
        ++index;
    bool any = false;
    for (; index < length && field[index] >= '0' && field[index] <= '7'; ++index) {
        value = value * 8 + (field[index] - '0');
        any = true;
        if (value > (qint64(1) << 40))
            return -1;
    }
    for (; index < length; ++index) {
        if (field[index] != ' ' && field[index] != '\0')
            return -1;
    }
    return any ? value : -1;
}

QByteArray fieldText(const char* field, int length)
{
    return QByteArray(field, int(strnlen(field, size_t(length))));
}

// The checksum field itself, bytes 148 to 155, is counted as eight spaces. An unreadable field
// gives -1, which no sum can equal, as those spaces alone add up to 256.
bool checksumHolds(const unsigned char* header)
{
    const qint64 stored = octal(reinterpret_cast<const char*>(header) + 148, 8);
    qint64 sum = 0;
    for (int index = 0; index < blockSize; ++index)
        sum += (index >= 148 && index < 156) ? ' ' : header[index];
    return stored == sum;
}

bool isUtf8(const QByteArray& bytes)
{
    // Stateless, so a sequence cut off at the end is an error and not kept for a next call. The
    // conversion is lazy: making the QString runs it, and hasError has its answer only then.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

// A relative UTF-8 name of plain components; "dir/" for folders. Other bytes would give
// a path that no QString names, so nothing in the program could see or remove it.
bool safeName(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\') || name.contains('\0') || !isUtf8(name))
        return false;
    // One final slash is dropped, so "bin/" is tested as "bin"; "bin//" and "a//b" still leave an
    // empty part and are refused.
    QByteArray trimmed = name;
    if (trimmed.endsWith('/'))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return false;
    for (const QByteArray& part : trimmed.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool readBlock(gzFile file, unsigned char* block)
{
    int done = 0;
    while (done < blockSize) {
        const int got = gzread(file, block + done, unsigned(blockSize - done));
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Makes every missing folder of `relative` below `root`, refusing anything that is not a
// plain folder on the way.
bool makeFolders(const QByteArray& root, const QByteArray& relative)
{
    QByteArray path = root;
    for (const QByteArray& part : relative.split('/')) {
        if (part.isEmpty())
            continue;
        path += '/' + part;
        if (::mkdir(path.constData(), 0700) == 0)
            continue;
        struct stat info {};
        if (errno != EEXIST || ::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

void removeTree(const QString& path)
{
    // The qualified name is needed to reach the byte-path overload: plain lookup would stop at
    // this function, which hides it.
    ReleaseArchive::removeTree(QFile::encodeName(path));
}

// The folder `name` in `parent` for reading, never through a link; null when it is none.
DIR* openFolder(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* folder = ::fdopendir(fd);
    if (!folder)
        ::close(fd);
    return folder;
}

// Removes `name` in the folder `parent`: a folder with everything in it, anything else
// (a link too) by unlinking it.
bool removeAt(int parent, const char* name)
{
    // A name already gone counts as removed. For a folder Linux answers EISDIR and POSIX names
    // EPERM, so both lead on to the folder branch.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    DIR* folder = openFolder(parent, name);
    if (!folder)
        return false;
    // Read first, removed after: entries are not removed under a running readdir.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    bool removed = true;
    // The call stands before `&& removed`, so the other children are still tried after one has
    // failed.
    for (const QByteArray& child : names)
        removed = removeAt(::dirfd(folder), child.constData()) && removed;
    ::closedir(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

// fsyncs the folder and every folder below it, so their entries are on disk.
bool syncFolders(const QByteArray& path)
{
    DIR* folder = openFolder(AT_FDCWD, path.constData());
    if (!folder)
        return false;
    bool synced = true;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        const bool isFolder = entry->d_type == DT_DIR
            || (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(info.st_mode));
        if (isFolder)
            synced = syncFolders(path + '/' + entry->d_name) && synced;
    }
    // Runs after the subfolders, and stands first so that it happens even when one of them failed.
    synced = ::fsync(::dirfd(folder)) == 0 && synced;
    ::closedir(folder);
    return synced;
}

void putOctal(char* field, int length, qint64 value)
{
    const QByteArray text = QByteArray::number(value, 8).rightJustified(length - 1, '0');
    std::memcpy(field, text.constData(), size_t(length - 1));
    field[length - 1] = '\0';
}

} // namespace

// Equal manifests give equal bytes. The signature covers exactly these bytes and readManifest
// verifies them as handed in, so they must be stored without reformatting.
QByteArray Manifest::toBytes() const
{
    // QJsonObject keeps its keys sorted.
    const QJsonObject object {{QStringLiteral("build"), build},
                              {QStringLiteral("channel"), channel},
                              {QStringLiteral("length"), length},
                              {QStringLiteral("sha256"), QString::fromLatin1(sha256.toHex())}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Manifest> readManifest(const QByteArray& bytes, const QByteArray& signature, const QByteArray& publicKey)
{
    // Size and signature are checked before parsing, so the JSON parser sees at most 4096 bytes,
    // signed with the matching key.
    if (bytes.size() > 4096 || !verify(bytes, signature, publicKey))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    static const QRegularExpression decimal(QStringLiteral(R"(^\d{1,18}$)"));
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    const QJsonValue build = object.value(QStringLiteral("build"));
    const QJsonValue channel = object.value(QStringLiteral("channel"));
    const QJsonValue length = object.value(QStringLiteral("length"));
    const QJsonValue sha = object.value(QStringLiteral("sha256"));
    // toInteger(-1) gives -1 for a fraction, so 1.5 is refused along with zero and negative
    // lengths. The channel need only be a string; comparing it is left to the caller.
    if (!build.isString() || !decimal.match(build.toString()).hasMatch() || !channel.isString() || !length.isDouble()
        || length.toInteger(-1) <= 0 || !sha.isString() || !digest.match(sha.toString()).hasMatch())
        return std::nullopt;
    return Manifest {channel.toString(), build.toString(), length.toInteger(), QByteArray::fromHex(sha.toString().toLatin1())};
}

QByteArray sha256(const QByteArray& bytes)
{
    QByteArray digest(32, '\0');
    unsigned int length = 32;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_sha256(), nullptr)
        != 1)
        return {};
    return digest;
}

// Hashes in steps of 64 KiB, so memory use does not grow with the file. An empty result means
// failure, not a digest.
QByteArray sha256OfFile(const QString& path)
{
    QFile file(path);
    MdContext context(EVP_MD_CTX_new());
    if (!file.open(QIODevice::ReadOnly) || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.constData(), size_t(read)) != 1)
            return {};
    }
    QByteArray digest(32, '\0');
    unsigned int length = 32;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return {};
    return digest;
}

std::optional<QString> programBuild(const QString& programPath)
{
    QFile file(programPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return std::nullopt;
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return std::nullopt;
    const QByteArrayView bytes(reinterpret_cast<const char*>(mapped), file.size());
    // Split so that this code's own bytes hold no stamp.
    const QByteArray needle = QByteArray("orvane-build-") + "stamp=";
    std::optional<QString> found;
    for (qsizetype at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1)) {
        // A stamp is the needle, 1 to 19 digits and a semicolon. "123;" gives "123"; with 20
        // digits the scan halts after 19, finds a digit where the semicolon belongs, and the match
        // is skipped.
        qsizetype end = at + needle.size();
        while (end < bytes.size() && end - at - needle.size() < 19 && bytes[end] >= '0' && bytes[end] <= '9')
            ++end;
        if (end == at + needle.size() || end >= bytes.size() || bytes[end] != ';')
            continue;
        const QString build = QString::fromLatin1(bytes.sliced(at + needle.size(), end - at - needle.size()));
        if (found && *found != build)
            return std::nullopt;
        found = build;
    }
    return found;
}

bool removeTree(const QByteArray& path)
{
    // An empty path is caught here because unlinkat answers ENOENT for it, which removeAt would
    // report as success.
    return !path.isEmpty() && removeAt(AT_FDCWD, path.constData());
}

bool verify(const QByteArray& archive, const QByteArray& signature, const QByteArray& publicKey)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()), 32));
    MdContext context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: a wrong signature gives 0 and other errors may be negative, so a plain
    // truth test would accept those.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(archive.constData()),
                            size_t(archive.size()))
        == 1;
}

UnpackResult unpack(const QString& archivePath, const QString& destination, const Limits& limits, QString* detail)
{
    const QByteArray root = QFile::encodeName(destination);
    // The folder must not exist yet. As this call made it, later failures may delete everything
    // below it; a folder that was already there is left alone.
    if (::mkdir(root.constData(), 0700) != 0) {
        if (detail)
            *detail = QStringLiteral("destination errno=%1").arg(errno);
        return UnpackResult::writeFailed;
    }
    gzFile file = gzopen(QFile::encodeName(archivePath).constData(), "rb");
    if (!file) {
        removeTree(destination);
        return UnpackResult::writeFailed;
    }
    // Failures while the archive is open leave through here. An open output descriptor must be
    // closed before the call. `why` is built first, so its errno predates the calls below.
    auto fail = [&](UnpackResult result, const QString& why) {
        gzclose(file);
        removeTree(destination);
        if (detail)
            *detail = why;
        return result;
    };

    int entries = 0;
    qint64 total = 0;
    unsigned char header[blockSize];
    QByteArray buffer;
    for (;;) {
        if (!readBlock(file, header))
            return fail(UnpackResult::refused, QStringLiteral("truncated"));
        // One all-zero block ends the archive and what follows is not read. Data that runs out
        // before it is refused as truncated.
        if (std::all_of(header, header + blockSize, [](unsigned char byte) { return byte == 0; }))
            break;
        if (!checksumHolds(header) || std::memcmp(header + 257, "ustar", 5) != 0)
            return fail(UnpackResult::refused, QStringLiteral("header"));
        if (++entries > limits.maximumEntries)
            return fail(UnpackResult::refused, QStringLiteral("entries"));
        const char* raw = reinterpret_cast<const char*>(header);
        QByteArray name = fieldText(raw, 100);
        const QByteArray prefix = fieldText(raw + 345, 155);
        if (!prefix.isEmpty())
            name = prefix + '/' + name;
        const char type = raw[156];
        const qint64 size = octal(raw + 124, 12);
        const qint64 mode = octal(raw + 100, 8);
        if (!safeName(name) || size < 0 || mode < 0)
            return fail(UnpackResult::refused, QStringLiteral("name"));
        if (type == '5') {
            if (size != 0 || !makeFolders(root, name))
                return fail(UnpackResult::refused, QStringLiteral("folder"));
            continue;
        }
        // A NUL is the older mark of a regular file. Links are refused, so no entry can create one
        // that a later path would run through.
        if (type != '0' && type != '\0')
            return fail(UnpackResult::refused, QStringLiteral("type"));
        if (name.endsWith('/'))
            return fail(UnpackResult::refused, QStringLiteral("name"));
        // The declared size is added before any content is read, so an entry that crosses the
        // limit is refused with none of it written.
        total += size;
        if (total > limits.maximumUnpackedBytes)
            return fail(UnpackResult::refused, QStringLiteral("size"));
        const int slash = name.lastIndexOf('/');
        if (slash > 0 && !makeFolders(root, name.left(slash)))
            return fail(UnpackResult::refused, QStringLiteral("folder"));
        const QByteArray path = root + '/' + name;
        // O_EXCL makes a second file of the same name fail with EEXIST, which counts as a bad
        // archive, while other errors count as a failed write. Only the owner's execute bit is
        // kept: 0755 becomes 0700, 0644 becomes 0600.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              (mode & 0100) ? 0700 : 0600);
        if (fd < 0) {
            return fail(errno == EEXIST ? UnpackResult::refused : UnpackResult::writeFailed,
                        QStringLiteral("open errno=%1").arg(errno));
        }
        qint64 left = size;
        bool written = true;
        // `header` now serves as the content buffer, its fields having been taken out above.
        // Content comes in whole blocks: for 700 bytes two are read, and 512 and then 188 bytes
        // are written.
        while (left > 0) {
            if (!readBlock(file, header)) {
                ::close(fd);
                return fail(UnpackResult::refused, QStringLiteral("truncated"));
            }
            const qint64 part = std::min<qint64>(left, blockSize);
            // A failed write does not end the loop: the rest is still read, so a truncated archive
            // is reported as refused all the same.
            if (written && ::write(fd, header, size_t(part)) != part)
                written = false;
            left -= part;
        }
        // On disk before the folder is renamed into place: a crash after the rename must
        // not leave an installed build with empty files.
        if (written && ::fsync(fd) != 0)
            written = false;
        // close stands first so that the descriptor is released even when writing failed.
        if (::close(fd) != 0 || !written)
            return fail(UnpackResult::writeFailed, QStringLiteral("write"));
    }
    // From here on failures remove the tree themselves: `fail` would close the archive a second
    // time.
    gzclose(file);

    if (!syncFolders(root)) {
        removeTree(destination);
        if (detail)
            *detail = QStringLiteral("sync");
        return UnpackResult::writeFailed;
    }
    struct stat info {};
    const QByteArray program = root + "/bin/orvane";
    if (::lstat(program.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
        removeTree(destination);
        if (detail)
            *detail = QStringLiteral("no program");
        return UnpackResult::refused;
    }
    return UnpackResult::ok;
}

// Builds the whole tar in memory before compressing it. No prefix field is written, so a name is
// cut at 100 bytes; packFolder refuses longer ones beforehand.
QByteArray pack(const QList<Entry>& entries)
{
    QByteArray tar;
    for (const Entry& entry : entries) {
        char header[blockSize] = {};
        const QByteArray name = entry.rawName.isEmpty() ? entry.name.toUtf8() : entry.rawName;
        std::memcpy(header, name.constData(), size_t(std::min<qsizetype>(name.size(), 100)));
        putOctal(header + 100, 8, entry.type == '5' ? 0700 : (entry.executable ? 0755 : 0644));
        // Owner, group and time are zero, so equal entries give equal tar bytes whoever packs
        // them.
        putOctal(header + 108, 8, 0);
        putOctal(header + 116, 8, 0);
        putOctal(header + 124, 12, entry.type == '0' ? entry.content.size() : 0);
        putOctal(header + 136, 12, 0);
        header[156] = entry.type;
        const QByteArray link = entry.linkTarget.toUtf8();
        std::memcpy(header + 157, link.constData(), size_t(std::min<qsizetype>(link.size(), 100)));
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        // The field must hold spaces while the header is summed, as checksumHolds counts it. Six
        // digits suffice: 512 bytes of 255 make 130560, which is 377000 in octal.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char byte : header)
            sum += byte;
        const QByteArray checksum = QByteArray::number(sum, 8).rightJustified(6, '0');
        std::memcpy(header + 148, checksum.constData(), 6);
        header[154] = '\0';
        header[155] = ' ';
        tar.append(header, blockSize);
        if (entry.type == '0') {
            tar.append(entry.content);
            // 700 bytes need 512 - 188 = 324 more to fill a block. The outer remainder turns 512
            // into 0 for content that is empty or already ends on a block.
            tar.append(QByteArray((blockSize - entry.content.size() % blockSize) % blockSize, '\0'));
        }
    }
    tar.append(QByteArray(2 * blockSize, '\0'));

    // Room for the worst case, with 64 bytes to spare for the gzip header and trailer, lets one
    // deflate call with Z_FINISH do it all.
    QByteArray gz(int(compressBound(uLong(tar.size())) + 64), '\0');
    z_stream stream {};
    // 15 is the largest window size; adding 16 asks zlib for a gzip wrapper instead of its own.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(tar.data());
    stream.avail_in = uInt(tar.size());
    stream.next_out = reinterpret_cast<Bytef*>(gz.data());
    stream.avail_out = uInt(gz.size());
    deflate(&stream, Z_FINISH);
    gz.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return gz;
}

bool packFolder(const QString& root, QByteArray* archive, QString* error)
{
    QList<Entry> entries;
    // Hidden and System entries are listed too, so a broken link or a device stops the packing
    // below instead of being silently left out.
    QDirIterator walk(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    QStringList names;
    while (walk.hasNext()) {
        walk.next();
        names.append(QDir(root).relativeFilePath(walk.filePath()));
    }
    // Sorting makes the archive independent of the order in which the file system lists names, and
    // puts folders before their contents.
    names.sort();
    for (const QString& name : names) {
        const QFileInfo info(root + QLatin1Char('/') + name);
        // isDir and isFile follow links, hence the separate link test. The limit counts UTF-8
        // bytes, and 99 leaves one of the field's 100 for the slash added to folders.
        if (info.isSymLink() || !(info.isDir() || info.isFile()) || name.toUtf8().size() > 99) {
            if (error)
                *error = QStringLiteral("cannot pack %1").arg(name);
            return false;
        }
        if (info.isDir()) {
            entries.append({name + QLatin1Char('/'), {}, false, '5', {}});
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(name);
            return false;
        }
        entries.append({name, file.readAll(), info.isExecutable(), '0', {}});
    }
    *archive = pack(entries);
    return true;
}

// Signs any bytes in one call, for verify to check. An empty result means an unusable key or a
// failed signing.
QByteArray sign(const QByteArray& archive, const QByteArray& privateKeyPem)
{
    const Pkey key = privateKey(privateKeyPem);
    MdContext context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(archive.constData()), size_t(archive.size()))
        != 1)
        return {};
    signature.resize(qsizetype(length));
    return signature;
}

// Gives the raw 32-byte form that verify takes as `publicKey`, or an empty array on failure.
QByteArray publicKeyOf(const QByteArray& privateKeyPem)
{
    const Pkey key = privateKey(privateKeyPem);
    if (!key)
        return {};
    QByteArray raw(32, '\0');
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        return {};
    return raw;
}

} // namespace ReleaseArchive
