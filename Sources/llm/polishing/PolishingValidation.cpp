/*
 * Compares a polish with its transcript by length first and then by number sequence, so the
 * regular expressions run just for texts of a plausible length.
 */
#include "llm/polishing/PolishingValidation.h"

#include "llm/client/LLMText.h"

#include <QRegularExpression>

#include <algorithm>

namespace VoiceTranscriptPolishingService {

QStringList factualNumericTokens(const QString& text)
{
    // White space must follow the marker: "1. 5 eggs" loses "1. " and yields "5", while "1.5 eggs"
    // keeps "1.5" as one token.
    static const QRegularExpression listMarker(QStringLiteral("^\\s*\\d+[.、)]\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression numericToken(QStringLiteral("\\d+(?:[.:/-]\\d+)*"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        const QRegularExpressionMatch marker = listMarker.match(line);
        if (marker.hasMatch())
            line.remove(marker.capturedStart(0), marker.capturedLength(0));
    }
    QStringList tokens;
    for (auto it = numericToken.globalMatch(lines.join(QLatin1Char('\n'))); it.hasNext();)
        tokens.append(it.next().captured(0));
    return tokens;
}

bool isValid(const QString& polished, const QString& original)
{
    if (polished.isEmpty())
        return false;
    // The floor of 40 governs short transcripts: 10 characters allow max(40, 36) = 40, and 20
    // allow 56.
    const int limit = std::max(40, 2 * LLMText::characterCount(original) + 16);
    if (LLMText::characterCount(polished) > limit)
        return false;
    return factualNumericTokens(polished) == factualNumericTokens(original);
}

} // namespace VoiceTranscriptPolishingService
