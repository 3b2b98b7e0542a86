#pragma once

#include <QString>

// The speech hot-word context taken from the user dictionary.
namespace ASRContextAssembler {

// Estimated recogniser token cost of `text`: 1 per CJK ideograph and per other non-ASCII
// letter, mark or digit, ceil(n / 4) per run of n ASCII letters and digits, nothing for
// spaces, punctuation and symbols; at least 1 for any non-empty text, 0 for "".
int estimatedTokenCount(const QString& text);

} // namespace ASRContextAssembler
