/*
 * Estimates a text's token cost in one pass over its Unicode scalars. ASCII letters and digits
 * gather in a run that is charged when something else or the end of the text closes it, while
 * other letters, marks and digits are charged one by one.
 */
#include "llm/ASRContextAssembler.h"

#include <QList>

#include <algorithm>

namespace ASRContextAssembler {

namespace {

bool isCJKIdeograph(char32_t scalar)
{
    return (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0x4E00 && scalar <= 0x9FFF)
        || (scalar >= 0xF900 && scalar <= 0xFAFF);
}

// Unicode general categories L, M and N.
bool isAlphanumeric(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

bool isASCIIAlphanumeric(char32_t scalar)
{
    return (scalar >= '0' && scalar <= '9') || (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
}

} // namespace

int estimatedTokenCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    int count = 0;
    int run = 0;
    const auto flush = [&] {
        // Rounds up to groups of four: a run of 5 gives (5 + 3) / 4 = 2, and an empty run adds 0,
        // so flushing twice in a row changes nothing.
        count += (run + 3) / 4;
        run = 0;
    };
    for (const char32_t scalar : text.toUcs4()) {
        if (isASCIIAlphanumeric(scalar)) {
            ++run;
        } else if (isCJKIdeograph(scalar) || (scalar >= 0x80 && isAlphanumeric(scalar))) {
            ++count;
            flush();
        } else {
            flush();
        }
    }
    // A run that reaches the end of the text has no later character to close it.
    flush();
    // Text made only of spaces or punctuation still has a count of 0 here.
    return std::max(count, 1);
}

} // namespace ASRContextAssembler
