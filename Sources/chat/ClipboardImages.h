#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QList>
#include <QString>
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

// Larger clipboard files are not read.
inline constexpr qint64 maximumFileBytes = 50 * 1024 * 1024;

// Files first: existing image files from "text/uri-list" and the file managers' copied-files
// list, once per cleaned path, in order. Only when there are none, one encoded image per
// item: the first of PNG, JPEG, WebP, GIF, HEIC, TIFF the item offers, else its first
// image type, kept only when it decodes. Empty without images.
QList<Payload> payloads(const PasteboardSnapshot& snapshot);

// Stores the image as a new "pasted-image-<UUID>.png" (0600) in `folder` (made 0700);
// none when it cannot be read, decoded or written (`error` tells why).
std::optional<QUrl> persist(const Payload& payload, const QString& folder, QString* error = nullptr);

// The item's plain text, for a paste that carries no image.
std::optional<QString> plainText(const PasteboardSnapshot& snapshot);

} // namespace ClipboardImages
