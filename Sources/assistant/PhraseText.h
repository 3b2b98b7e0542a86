#pragma once

#include <QString>
#include <QStringList>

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

} // namespace PhraseText
