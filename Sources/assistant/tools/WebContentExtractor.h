#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Turns a fetched body into a title and normalised text. It does no I/O and runs no
// script: HTML is read by a small converter of our own. Any thread.
namespace WebContentExtractor {

struct ExtractedContent {
    QString title;
    QString text;
};

// Throws WebToolError::unsupportedContentType for anything but HTML, text, JSON or XML.
ExtractedContent extract(const QByteArray& data, const QString& contentType, const QUrl& finalURL);

// UTF-8 when valid, else ISO Latin-1.
QString decodeText(const QByteArray& data);
// Line breaks unified, no-break spaces as spaces, runs of spaces and tabs as one, lines
// trimmed, runs of empty lines as one, the whole trimmed.
QString normalize(const QString& text);
// The first title element's text with its entities decoded and tags removed; none without one.
std::optional<QString> extractTitle(const QString& html);
// Script, style, noscript and svg blocks replaced by a space.
QString removeNonContentHTML(const QString& html);
// The text of an HTML fragment in reading order, blocks on lines of their own.
QString htmlToText(const QString& html);

} // namespace WebContentExtractor
