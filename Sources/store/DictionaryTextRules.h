#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// A fragment as speech recognition wrote it and as the user corrected it.
struct DictionaryCorrectionObservation {
    // Becomes a spoken form.
    QString original;
    // Becomes the term.
    QString corrected;
    double confidence = 0;
    // Strong enough to let a learnt term be replaced by a longer one.
    bool shouldAutoconfirm = false;

    bool operator==(const DictionaryCorrectionObservation&) const = default;
};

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
// At least one letter or decimal digit.
bool isDictionaryLikeTerm(const QString& text);
// Equal under a case-insensitive comparison.
bool equalIgnoringCase(const QString& a, const QString& b);
// One observation from two fragments, when both look like terms of 2 to 32 characters
// and at most 4 tokens that differ beyond letter case.
std::optional<DictionaryCorrectionObservation> makeCorrectionObservation(const QString& original,
                                                                         const QString& corrected);
// Aligns the tokens of the two texts and collects the replaced fragments, in text order.
QList<DictionaryCorrectionObservation> correctionObservations(const QString& before, const QString& after);

} // namespace DictionaryTextRules
