#pragma once

#include <QString>

// Text measures shared by the model client and its callers.
namespace LLMText {
// User-perceived characters (extended grapheme clusters).
int characterCount(const QString& text);
// The count of `before + piece` from the count of `before`, looking only at its last character.
int characterCountAfterAppending(const QString& before, int beforeCount, const QString& piece);
// The first `count` user-perceived characters (all of a shorter text).
QString leadingCharacters(const QString& text, int count);
// White space and line breaks removed at both ends.
QString trimmed(const QString& text);
// Spaces, tabs and other Unicode space separators (not line breaks) removed at both ends.
QString trimmedSpaces(const QString& text);
} // namespace LLMText
