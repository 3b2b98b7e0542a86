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
// `charset` is the one the response's Content-Type names, if any; an HTML page without
// one that Qt knows is read by its own `<meta charset>`.
ExtractedContent extract(const QByteArray& data, const QString& contentType, const QUrl& finalURL,
                         const QByteArray& charset = {});

// UTF-8 when valid, else ISO Latin-1.
QString decodeText(const QByteArray& data);
// By the named charset when Qt knows it (GBK and GB2312 read as GB18030); as above when
// it names none, UTF-8 or one Qt does not know.
QString decodeText(const QByteArray& data, const QByteArray& charset);
// The charset parameter of a Content-Type header value; empty when none.
QByteArray charsetOf(const QByteArray& contentTypeHeader);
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
