#pragma once

#include "model/assistant/AssistantSnapshot.h"
#include "model/assistant/AssistantSpace.h"
#include "model/SpeechTranscriptionContext.h"
#include "platform/Clock.h"

#include <QString>

#include <optional>

// The speech hot-word context taken from the user dictionary.
namespace ASRContextAssembler {

inline constexpr int maximumTerms = 16;
inline constexpr int tokenBudget = 60;

// Up to 16 distinct confirmed terms of the selected space (every space when the global
// one is selected), strongest bias, latest correction and most use first, within 60
// estimated tokens; none when no term qualifies.
std::optional<SpeechTranscriptionContext> assemble(AssistantSpace selectedSpace, const AssistantSnapshot& snapshot,
                                                   const Clock& clock = Clock::system());

// Estimated recogniser token cost of `text`: 1 per CJK ideograph and per other non-ASCII
// letter, mark or digit, ceil(n / 4) per run of n ASCII letters and digits, nothing for
// spaces, punctuation and symbols; at least 1 for any non-empty text, 0 for "".
int estimatedTokenCount(const QString& text);

} // namespace ASRContextAssembler
