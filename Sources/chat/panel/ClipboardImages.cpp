/*
 * Turns a clipboard snapshot into image payloads and, for a paste, into PNG files in a folder.
 * payloads() and paste() both go through candidates(), which takes named files before carried
 * bytes and keeps a picture it had to decode, so that store() need not decode it again. persist()
 * enters store() directly with no picture, which makes store() decode the bytes itself. Sizes over
 * the limit travel back through the tooLarge pointer, which must not be null and is only ever
 * raised.
 */
#include "chat/panel/ClipboardImages.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/PrivateFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSet>
#include <QUuid>

#include <algorithm>

// GCC 12's optimiser takes the inactive QByteArray of a Payload's variant, moved into a
// list, for a value read uninitialised; the variant never reads it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace ClipboardImages {

namespace {

// The order is the preference, whatever order the item lists its types in: an item offering TIFF
// and then PNG is read as PNG.
const QStringList preferredDataTypes {
    QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
    QStringLiteral("image/gif"), QStringLiteral("image/heic"), QStringLiteral("image/tiff"),
};

// Decoded under the reader's allocation limit, so a forged header cannot ask for gigabytes.
QImage decoded(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

// The name's extension is asked first, without opening the file; the content is probed only when
// the extension names no image type. A file with an image extension but other content therefore
// passes here and fails later, when store() decodes it.
bool isImageFile(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (type.isValid() && type.name().startsWith(QLatin1String("image/")))
        return true;
    QImageReader reader(path);
    return reader.canRead();
}

// Both lists are read, so a file named in each comes out twice; filePayloads() drops the repeat.
QList<QUrl> fileCandidates(const PasteboardItem& item)
{
    QList<QUrl> candidates;
    if (const auto list = item.data(QStringLiteral("text/uri-list"))) {
        for (const QByteArray& line : list->split('\n')) {
            // Trimming also removes the carriage return that ends each line of a URI list; lines
            // starting with "#" are comments in that format.
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
                candidates.append(QUrl::fromEncoded(trimmed));
        }
    }
    // "copy" or "cut", then one URL a line.
    if (const auto copied = item.data(QStringLiteral("x-special/gnome-copied-files"))) {
        const QList<QByteArray> lines = copied->split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray trimmed = lines[i].trimmed();
            if (!trimmed.isEmpty())
                candidates.append(QUrl::fromEncoded(trimmed));
        }
    }
    return candidates;
}

QList<Payload> filePayloads(const PasteboardSnapshot& snapshot, qint64* tooLarge)
{
    QList<Payload> files;
    QSet<QString> seen;
    for (const PasteboardItem& item : snapshot.items) {
        for (const QUrl& url : fileCandidates(item)) {
            if (!url.isLocalFile())
                continue;
            // Cleaned before the lookup, so that "/a/./b.png" and "/a/b.png" count as one file.
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (seen.contains(path) || !QFileInfo(path).isFile() || !isImageFile(path))
                continue;
            // Noted before the size test, so an oversized file named twice is examined once.
            seen.insert(path);
            if (const qint64 size = QFileInfo(path).size(); size > maximumFileBytes) {
                *tooLarge = std::max(*tooLarge, size);
                continue;
            }
            files.append({QUrl::fromLocalFile(path)});
        }
    }
    return files;
}

// Tests the signature alone; store() asks only after the bytes have decoded, so a damaged PNG has
// already been turned away by then.
bool isPng(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"));
}

struct Candidate {
    Payload payload;
    // Data already decoded while it was tested.
    QImage image;
};

std::optional<QString> imageTypeOf(const PasteboardItem& item)
{
    const QStringList offered = item.types();
    for (const QString& type : preferredDataTypes) {
        if (offered.contains(type))
            return type;
    }
    for (const QString& type : offered) {
        if (type.startsWith(QLatin1String("image/")))
            return type;
    }
    return std::nullopt;
}

} // namespace

namespace {

QList<Candidate> candidates(const PasteboardSnapshot& snapshot, qint64* tooLarge)
{
    QList<Candidate> found;
    // The picture stays null for files: they are read and decoded only when stored, so payloads()
    // never loads them.
    for (const Payload& file : filePayloads(snapshot, tooLarge))
        found.append({file, {}});
    // When the files named are all oversized or no images, the list is empty and the items' own
    // image data still gets its turn; tooLarge keeps the size of the file left out.
    if (!found.isEmpty())
        return found;
    // Left out of the read for their size.
    for (const OversizedFormat& format : snapshot.oversized)
        if (format.type.startsWith(QLatin1String("image/")))
            *tooLarge = std::max(*tooLarge, format.bytes);
    for (const PasteboardItem& item : snapshot.items) {
        const auto type = imageTypeOf(item);
        if (!type)
            continue;
        // A type that is offered but yields no data becomes empty bytes, which do not decode, so
        // the item is dropped below.
        const QByteArray bytes = item.data(*type).value_or(QByteArray());
        // No other type of the same item is tried.
        if (bytes.size() > maximumFileBytes) {
            *tooLarge = std::max(*tooLarge, qint64(bytes.size()));
            continue;
        }
        // Decoding is the test of whether the data is an image; the result is kept because doing
        // it again in store() would cost the same time twice.
        QImage image = decoded(bytes);
        if (!image.isNull())
            found.append({{bytes}, std::move(image)});
    }
    return found;
}

// Works in the order read, decode, encode, make the folder, write, and stops at the first failure
// with the reason in `error`, which may be null.
std::optional<QUrl> store(const Candidate& candidate, const QString& folder, QString* error)
{
    QByteArray bytes;
    QImage image = candidate.image;
    if (const QUrl* url = std::get_if<QUrl>(&candidate.payload.content)) {
        QString refusal;
        // The limit is applied again at the read, as the file may have grown since its size was
        // looked up, and persist() makes no size check before this.
        const auto read = PrivateFiles::readRegularFile(url->toLocalFile(), maximumFileBytes, &refusal);
        if (!read) {
            if (error)
                *error = refusal;
            return std::nullopt;
        }
        bytes = *read;
    } else {
        bytes = std::get<QByteArray>(candidate.payload.content);
    }
    if (image.isNull())
        image = decoded(bytes);
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("undecodable");
        return std::nullopt;
    }
    // A PNG that decodes is stored as it came; anything else is encoded once.
    QByteArray png;
    if (isPng(bytes)) {
        png = bytes;
    } else {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            if (error)
                *error = QStringLiteral("encodingFailed");
            return std::nullopt;
        }
    }
    // Made only once there is a PNG to write, so an image that cannot be read or decoded leaves no
    // new folder behind.
    if (!PrivateFiles::ensureFolder(folder, error))
        return std::nullopt;
    // A fresh UUID for each image keeps pasting the same picture twice from replacing the first
    // file.
    const QString path = QDir(folder).filePath(
        QStringLiteral("pasted-image-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png"));
    if (!PrivateFiles::writeAtomically(path, png, error))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

} // namespace

QList<Payload> payloads(const PasteboardSnapshot& snapshot)
{
    QList<Payload> found;
    qint64 tooLarge = 0;
    for (const Candidate& candidate : candidates(snapshot, &tooLarge))
        found.append(candidate.payload);
    return found;
}

// The limit counts images tried, not images saved: with 3 found, a limit of 2 and the first one
// failing, the result has payloads 3, one saved and one error, and the third is not tried. A
// failure does not stop the ones after it.
Pasted paste(const PasteboardSnapshot& snapshot, const QString& folder, qsizetype limit)
{
    Pasted pasted;
    const QList<Candidate> found = candidates(snapshot, &pasted.tooLarge);
    pasted.payloads = found.size();
    for (qsizetype i = 0; i < found.size() && i < limit; ++i) {
        QString error;
        if (const auto url = store(found[i], folder, &error))
            pasted.saved.append(*url);
        else
            pasted.errors.append(error);
    }
    return pasted;
}

QString tooLargeStatus(qint64 bytes)
{
    // Adding one byte less than a megabyte before dividing rounds up: 16 MB and 1 byte is
    // 16777217, plus 1048575 makes 17825792, which is 17 MB.
    constexpr qint64 megabyte = 1024 * 1024;
    // Rounded up: an image just over the limit never reads as within it.
    return L10n::fill(QStringLiteral(L10N_MARK("剪贴板中的图片有 {0} MB，可以添加的图片最大为 {1} MB。")),
                      QString::number((bytes + megabyte - 1) / megabyte), QString::number(maximumFileBytes / megabyte));
}

bool isAcceptableImageFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maximumFileBytes)
        return false;
    // Asks for the format and the dimensions without decoding the pixels, which keeps the check
    // quick; a file cut off after its header can still pass.
    QImageReader reader(path);
    return reader.canRead() && reader.size().isValid();
}

std::optional<QUrl> persist(const Payload& payload, const QString& folder, QString* error)
{
    return store({payload, {}}, folder, error);
}

// Items come before types: the first item with either type wins, and the UTF-8 type is preferred
// only within that item. Data that is present but empty gives an empty string, not none.
std::optional<QString> plainText(const PasteboardSnapshot& snapshot)
{
    for (const PasteboardItem& item : snapshot.items) {
        for (const QString& type : {QStringLiteral("text/plain;charset=utf-8"), Pasteboard::textType}) {
            if (const auto data = item.data(type))
                return QString::fromUtf8(*data);
        }
    }
    return std::nullopt;
}

} // namespace ClipboardImages
