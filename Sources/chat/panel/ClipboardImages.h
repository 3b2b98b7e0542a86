#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

// The images a clipboard holds, for the chat panel's attachments.
namespace ClipboardImages {

// An image file the clipboard names, or encoded image bytes it carries.
struct Payload {
    std::variant<QUrl, QByteArray> content;

    bool isFile() const { return std::holds_alternative<QUrl>(content); }
    bool operator==(const Payload&) const = default;
};

// Larger clipboard files and image data, and larger picked files, are not taken: a larger
// image would fill the conversation's whole image budget and be left out of its later turns,
// and takes seconds to come through the clipboard.
inline constexpr qint64 maximumFileBytes = 16 * 1024 * 1024;

// Files first: existing image files from "text/uri-list" and the file managers' copied-files
// list, once per cleaned path, in order. Only when there are none, one encoded image per
// item: the first of PNG, JPEG, WebP, GIF, HEIC, TIFF the item offers, else its first
// image type, kept only when it decodes. Empty without images.
QList<Payload> payloads(const PasteboardSnapshot& snapshot);

// Stores the image as a new "pasted-image-<UUID>.png" (0600) in `folder` (made 0700);
// none when it cannot be read, decoded or written (`error` tells why).
std::optional<QUrl> persist(const Payload& payload, const QString& folder, QString* error = nullptr);

struct Pasted {
    // The images the clipboard held.
    qsizetype payloads = 0;
    QList<QUrl> saved;
    QStringList errors;
    // The largest image left out for being over `maximumFileBytes` (as far as its size is
    // known), 0 when none was.
    qint64 tooLarge = 0;
};
// Reads the clipboard's images and stores the first `limit` of them as `persist` does: each
// tested, decoded and encoded once (PNG bytes are kept as they are). Slow for big images:
// meant for a worker thread.
Pasted paste(const PasteboardSnapshot& snapshot, const QString& folder, qsizetype limit);

// What the user is told of an image of `bytes` left out for its size.
QString tooLargeStatus(qint64 bytes);

// A picked file: under the size limit and with an image header this program reads.
bool isAcceptableImageFile(const QString& path);

// The item's plain text, for a paste that carries no image.
std::optional<QString> plainText(const PasteboardSnapshot& snapshot);

} // namespace ClipboardImages
