#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Text rules shared by the dictionary repair, editing and learning.
namespace DictionaryTextRules {

// Runs of white space and line breaks collapsed to one blank, ends trimmed.
QString normalizedDictionaryTerm(const QString& text);
// Input-field placeholder texts that never become a term (lower case).
const QSet<QString>& placeholderTerms();
// The text trimmed and lower-cased is one of the placeholders.
bool isPlaceholder(const QString& text);
// At least one ASCII letter.
bool containsLatinLetter(const QString& text);
// Words of Latin letters (with digits and ._+-) and runs of at most 8 Han characters.
QStringList correctionTokens(const QString& text);
// May this text become an automatically learnt spoken form?
bool isAllowedAutoDictionaryAlias(const QString& alias);
// User-perceived characters.
int characterCount(const QString& text);

} // namespace DictionaryTextRules
