#pragma once

#include "platform/AccessibilityService.h"

#include <QString>

#include <limits>
#include <optional>
#include <utility>

// Whether the difference between a pasted text and the text finally sent looks like one
// term replaced by another, rather than a rewritten sentence or input-method text that
// is not converted yet. Pure functions, safe on any thread. Positions are UTF-16 units;
// lengths in characters are user-perceived characters.
namespace TermCorrectionHeuristics {

inline constexpr qint64 notFound = std::numeric_limits<qint64>::max();

// The range widened to whole Latin tokens (ASCII letters, digits and ' - . _).
AccessibleTextRange expandedLatinTokenRange(AccessibleTextRange range, const QString& text);
// The one differing piece of the two texts, widened to whole Latin words, when it lies
// inside `pastedRange` of the original and both pieces have 2 to 32 characters.
std::optional<std::pair<QString, QString>> localizedCorrection(
    const QString& original, const QString& corrected, AccessibleTextRange pastedRange);
bool looksLikeLatinTerm(const QString& text);
bool containsLatinLetter(const QString& text);
bool looksLikeLatinIMEIntermediate(const QString& original, const QString& corrected);
bool looksLikeIMEComposition(const QString& original, const QString& corrected);
// Expects a trimmed text.
bool looksLikeShortChineseTerm(const QString& text);
bool looksLikeLearnableTermCorrection(const QString& original, const QString& corrected);

} // namespace TermCorrectionHeuristics
