#pragma once

#include "model/assistant/AssistantSnapshot.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

// Text forms the local phrase rules test against. Punctuation is every Unicode P
// category; white space includes line breaks.
namespace PhraseText {

// Every white-space and punctuation character removed; letter case kept.
QString withoutSpacesAndPunctuation(const QString& text);
// Lower-cased, then white space and punctuation removed.
QString compacted(const QString& text);
// White space, line breaks and punctuation removed at both ends.
QString trimmedOfSpacesAndPunctuation(const QString& text);
// Whether `text` contains any of `phrases` as a plain substring.
bool containsAny(const QString& text, const QStringList& phrases);
// A phrase table from UTF-8 literals.
QStringList phrases(std::initializer_list<const char*> list);
// Present and not empty after trimming white space and line breaks.
bool nonEmptyTrimmed(const std::optional<QString>& text);
// The texts of the user's three newest notes, newest first.
QStringList recentUserTexts(const AssistantSnapshot& snapshot);

} // namespace PhraseText
