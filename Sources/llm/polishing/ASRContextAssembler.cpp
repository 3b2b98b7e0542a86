/*
 * Picks the dictionary terms worth hinting to the speech recogniser and joins them into a prompt.
 * assemble filters entries by confirmation and space, ranks them, then takes terms greedily in
 * that order, with estimatedTokenCount pricing each one against a shared budget. Ranking must come
 * before selection, because the first spelling of a duplicate wins and earlier terms use up the
 * budget.
 */
#include "llm/polishing/ASRContextAssembler.h"

#include "llm/client/LLMText.h"
#include "llm/polishing/SensitiveText.h"
#include "llm/polishing/VoicePolishingContext.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ASRContextAssembler {

namespace {

// Ideographs outside these ranges, such as U+20000, are still letters to isAlphanumeric and so
// cost the same single token.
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
        // Integer form of rounding up: a run of 5 costs 2, and an empty run adds nothing, so
        // flushing twice is harmless.
        count += (run + 3) / 4;
        run = 0;
    };
    // Going through UCS-4 makes a surrogate pair count once. "Qt6语音 kit" costs 1 for "Qt6", 2 for
    // the ideographs and 1 for "kit", 4 in all.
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
    // Counts a run that reaches the end of the text.
    flush();
    return std::max(count, 1);
}

namespace {

// An absent date counts as the most distant past.
int compareDates(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    // Also covers two absent dates, so below this at most one is missing. A positive result means
    // `a` is later.
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

QString normalizedTerm(const QString& term)
{
    // Composing first gives both encodings of an accented letter the same key later on; any run of
    // whitespace, line breaks included, becomes one space.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return LLMText::trimmed(term.normalized(QString::NormalizationForm_C).replace(whitespace, QStringLiteral(" ")));
}

} // namespace

std::optional<SpeechTranscriptionContext> assemble(AssistantSpace selectedSpace, const AssistantSnapshot& snapshot,
                                                   const Clock& clock)
{
    // Points into the snapshot's dictionary, which the caller keeps alive for the whole call.
    QList<const DictionaryEntry*> eligible;
    for (const DictionaryEntry& entry : snapshot.userDictionary) {
        if (entry.confirmationStatus != ConfirmationStatus::confirmed)
            continue;
        if (entry.space == AssistantSpace::global || entry.space == selectedSpace || selectedSpace == AssistantSpace::global)
            eligible.append(&entry);
    }
    // Each criterion decides only when all earlier ones tie. All run from high to low except the
    // id, which is compared as upper-case text in ascending order to settle what is left. Length
    // is taken from the term as stored, before normalisation.
    std::stable_sort(eligible.begin(), eligible.end(), [](const DictionaryEntry* a, const DictionaryEntry* b) {
        if (VoicePolishingContext::biasRank(a->bias) != VoicePolishingContext::biasRank(b->bias))
            return VoicePolishingContext::biasRank(a->bias) > VoicePolishingContext::biasRank(b->bias);
        if (const int c = compareDates(a->lastCorrectedAt, b->lastCorrectedAt))
            return c > 0;
        if (a->hitCount != b->hitCount)
            return a->hitCount > b->hitCount;
        if (const int c = compareDates(a->lastMatchedAt, b->lastMatchedAt))
            return c > 0;
        const int lengthA = LLMText::characterCount(a->term);
        const int lengthB = LLMText::characterCount(b->term);
        if (lengthA != lengthB)
            return lengthA > lengthB;
        return a->id.toString(QUuid::WithoutBraces).toUpper() < b->id.toString(QUuid::WithoutBraces).toUpper();
    });

    SpeechTranscriptionContext context;
    QSet<QString> taken;
    int tokens = 0;
    for (const DictionaryEntry* entry : eligible) {
        const QString term = normalizedTerm(entry->term);
        const int length = LLMText::characterCount(term);
        // Checked on the normalised term, so padding does not count towards the 2 to 32
        // characters.
        if (length < 2 || length > 32 || SensitiveText::containsCredential(term))
            continue;
        const QString key = term.toLower();
        if (taken.contains(key))
            continue;
        const int cost = estimatedTokenCount(term);
        // Skips rather than stops: with 58 tokens used, a term costing 3 is passed over but a
        // later one costing 2 still fits.
        if (tokens + cost > tokenBudget)
            continue;
        taken.insert(key);
        // The two lists grow together, so the same index means the same entry in both.
        context.dictionaryKeywords.append(term);
        context.dictionaryEntryIDs.append(entry->id);
        tokens += cost;
        if (context.dictionaryKeywords.size() >= maximumTerms)
            break;
    }
    if (context.dictionaryKeywords.isEmpty())
        return std::nullopt;
    context.mode = TranscriptionContextMode::textOnly;
    context.prompt = QStringLiteral("热词提示：") + context.dictionaryKeywords.join(QStringLiteral("、"));
    context.debugSummary = QStringLiteral("source=dictionary terms=%1 tokens=%2").arg(context.dictionaryKeywords.size()).arg(tokens);
    context.assembledAt = clock.now();
    return context;
}

} // namespace ASRContextAssembler
