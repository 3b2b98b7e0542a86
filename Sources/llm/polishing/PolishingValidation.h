#pragma once

#include <QString>
#include <QStringList>

// Whether a polish may replace the raw transcript: not much longer, and the same numbers
// in the same order (list numbering aside).
namespace VoiceTranscriptPolishingService {

// Both texts already trimmed. Non-empty, at most max(40, 2n + 16) characters for a
// transcript of n characters, and the same numeric tokens.
bool isValid(const QString& polished, const QString& original);
// Runs of digits (any Unicode decimal digit) joined by ".", ":", "/" or "-", in order,
// after a leading list marker ("1. ", "2、", "3) ") is removed from each line.
QStringList factualNumericTokens(const QString& text);

} // namespace VoiceTranscriptPolishingService
