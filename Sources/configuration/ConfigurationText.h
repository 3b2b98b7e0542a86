#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Small text rules shared by the configuration readers.
namespace ConfigurationText {

// Size limits of the text files the configuration reads.
inline constexpr qint64 valueFileLimit = 64 * 1024;           // keys, addresses, names
inline constexpr qint64 promptFileLimit = 4 * 1024 * 1024;    // prompt collections
inline constexpr qint64 catalogueFileLimit = 8 * 1024 * 1024; // the interface catalogue

// The whole file as UTF-8 text; none when missing, unreadable or not UTF-8. A file that is
// no regular file (a FIFO, a device) or is larger than `maximumBytes` counts as missing,
// with one log line; nothing blocks.
std::optional<QString> readUtf8File(const QString& path, qint64 maximumBytes = valueFileLimit);
// Trimmed of Unicode white space and line breaks; none when nothing is left.
std::optional<QString> nonEmptyTrimmed(const QString& text);
// User-perceived characters (grapheme clusters).
qsizetype characterCount(const QString& text);
// Parses an absolute URL strictly; none for text that is not one.
std::optional<QUrl> parseURL(const QString& text);
// A key that OpenRouter issued (by its prefix, compared in lower case).
bool isOpenRouterKey(const QString& key);
bool isOpenRouterHost(const QString& host);

// Whether a key or token may go into a request header: not empty, and printable ASCII
// without spaces only. Anything else (a second line, a NUL, a tab, non-ASCII) would be
// sent as raw header text, so such a credential counts as missing.
bool isUsableCredential(const QString& credential);
// The credential when it is usable, else none.
std::optional<QString> usableCredential(const std::optional<QString>& credential);

} // namespace ConfigurationText
