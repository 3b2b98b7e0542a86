/*
 * Narrows the difference between two versions of a text to one pair of pieces and judges such
 * pairs by script, length and character set. localizedCorrection finds the pair; the other tests
 * take any two texts and do not depend on it having run. Lengths are counted in graphemes and
 * character classes are tested on whole code points, while ranges stay in UTF-16 units.
 */
#include "insertion/TermCorrectionHeuristics.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace TermCorrectionHeuristics {
namespace {

bool isLatinTokenUnit(QChar unit)
{
    const char16_t u = unit.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '\'' || u == '-'
        || u == '.' || u == '_';
}

bool containsHan(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return text.contains(han);
}

// Each step to a next boundary passes one grapheme, and the finder returns -1 at the end, so an
// empty text gives 0. An "e" followed by a combining accent counts as 1 although its size is 2.
qint64 characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isLetterScalar(char32_t scalar)
{
    return QChar::isLetter(scalar) || QChar::isMark(scalar);
}

bool isWhitespaceScalar(char32_t scalar)
{
    return QChar::isSpace(scalar);
}

bool isPunctuationScalar(char32_t scalar)
{
    return QChar::isPunct(scalar);
}

// The Unicode property Ideographic.
bool isIdeographic(char32_t s)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x3006, 0x3007}, {0x3021, 0x3029}, {0x3038, 0x303A}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0x16FE4, 0x16FE4}, {0x17000, 0x187F7}, {0x18800, 0x18CD5},
        {0x18D00, 0x18D08}, {0x1B170, 0x1B2FB}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D},
        {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A}, {0x31350, 0x323AF},
    };
    for (const auto& [low, high] : ranges) {
        if (s >= low && s <= high)
            return true;
    }
    return false;
}

bool onlyScalarsFrom(const QList<uint>& scalars, QStringView allowed)
{
    for (uint scalar : scalars) {
        // The bound comes before the narrowing to 16 bits: without it 0x10041 would be cut to 0x41
        // and pass as "A".
        if (scalar >= 0x80 || !allowed.contains(QChar(char16_t(scalar))))
            return false;
    }
    return true;
}

} // namespace

AccessibleTextRange expandedLatinTokenRange(AccessibleTextRange range, const QString& text)
{
    // notFound is the largest qint64, so adding a length to it below would overflow.
    if (range.location == notFound)
        return range;
    const qint64 length = text.size();
    qint64 start = std::clamp<qint64>(range.location, 0, length);
    // Clamping from start keeps the end from falling before it. An empty range inside a token
    // still grows: {1, 0} in "abc" becomes {0, 3}.
    qint64 end = std::clamp<qint64>(range.location + range.length, start, length);
    while (start > 0 && isLatinTokenUnit(text.at(start - 1)))
        --start;
    while (end < length && isLatinTokenUnit(text.at(end)))
        ++end;
    return {start, end - start};
}

std::optional<std::pair<QString, QString>> localizedCorrection(
    const QString& original, const QString& corrected, AccessibleTextRange pastedRange)
{
    const qint64 shorter = std::min(original.size(), corrected.size());
    qint64 prefix = 0;
    while (prefix < shorter && original.at(prefix) == corrected.at(prefix))
        ++prefix;
    qint64 originalEnd = original.size();
    qint64 correctedEnd = corrected.size();
    // Stopping at the prefix keeps a character from being counted in both the common start and the
    // common end. For "use Quen now" and "use Qwen now" the prefix is 5 and both ends stop at 6,
    // leaving "u" against "w".
    while (originalEnd > prefix && correctedEnd > prefix && original.at(originalEnd - 1) == corrected.at(correctedEnd - 1)) {
        --originalEnd;
        --correctedEnd;
    }
    // One side has nothing left when the texts are equal or differ by a pure insertion or
    // deletion, so there is no replacement to report.
    if (originalEnd <= prefix || correctedEnd <= prefix)
        return std::nullopt;
    // The bare difference is tested, before widening, so the returned piece may reach past the
    // pasted range when a token straddles its edge.
    if (pastedRange.location == notFound || prefix < pastedRange.location
        || originalEnd > pastedRange.location + pastedRange.length)
        return std::nullopt;
    const AccessibleTextRange originalRange = expandedLatinTokenRange({prefix, originalEnd - prefix}, original);
    const AccessibleTextRange correctedRange = expandedLatinTokenRange({prefix, correctedEnd - prefix}, corrected);
    const QString originalPiece = original.mid(originalRange.location, originalRange.length).trimmed();
    const QString correctedPiece = corrected.mid(correctedRange.location, correctedRange.length).trimmed();
    // Chinese characters are not widened, so replacing a single one between others leaves pieces
    // of length 1 and is refused here.
    const auto fits = [](const QString& piece) {
        const qint64 count = characterCount(piece);
        return count >= 2 && count <= 32;
    };
    if (!fits(originalPiece) || !fits(correctedPiece))
        return std::nullopt;
    return std::pair{originalPiece, correctedPiece};
}

bool looksLikeLatinTerm(const QString& text)
{
    const QString trimmed = text.trimmed();
    const qint64 count = characterCount(trimmed);
    if (count < 2 || count > 32)
        return false;
    const QList<uint> scalars = trimmed.toUcs4();
    if (!onlyScalarsFrom(scalars, u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'._- "))
        return false;
    int letters = 0;
    int spaces = 0;
    for (uint scalar : scalars) {
        letters += isLetterScalar(scalar) ? 1 : 0;
        spaces += isWhitespaceScalar(scalar) ? 1 : 0;
    }
    // Two spaces allow up to three words. "GPT-4" passes with three letters; "v2" fails with one.
    return letters >= 2 && spaces <= 2;
}

bool containsLatinLetter(const QString& text)
{
    const QList<uint> scalars = text.toUcs4();
    return std::any_of(scalars.begin(), scalars.end(), [](uint scalar) { return scalar < 0x80 && isLetterScalar(scalar); });
}

bool looksLikeLatinIMEIntermediate(const QString& original, const QString& corrected)
{
    const QString o = original.trimmed();
    const QString c = corrected.trimmed();
    if (o.isEmpty() || c.isEmpty() || !looksLikeLatinTerm(o))
        return false;
    if (!containsLatinLetter(c))
        return false;
    // Two apostrophes, as between the syllables of "ni'hao'ma", or Han characters mixed with Latin
    // letters mark text still being converted. A single apostrophe, as in "don't", does not.
    return c.count(u'\'') >= 2 || containsHan(c);
}

bool looksLikeIMEComposition(const QString& original, const QString& corrected)
{
    if (!containsHan(original) || containsHan(corrected))
        return false;
    const QString c = corrected.trimmed();
    if (c.isEmpty())
        return false;
    const QList<uint> scalars = c.toUcs4();
    // Digits, dots and hyphens are missing from this set, so "GPT-4" in place of a Chinese word is
    // not taken for a composition.
    if (!onlyScalarsFrom(scalars, u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ' "))
        return false;
    if (!std::any_of(scalars.begin(), scalars.end(), [](uint scalar) { return isLetterScalar(scalar); }))
        return false;
    // "你好" turned into "nihao" returns true here, since it is all lower case; "OpenAI" has
    // capitals and no apostrophe, so it does not.
    if (c.contains(u'\'') || c == c.toLower())
        return true;
    return looksLikeLatinIMEIntermediate(original, corrected);
}

bool looksLikeShortChineseTerm(const QString& text)
{
    if (!containsHan(text))
        return false;
    int spaces = 0;
    int ideographs = 0;
    // Going by code points counts an ideograph stored as a surrogate pair once.
    for (uint scalar : text.toUcs4()) {
        // Any other punctuation, such as a full stop or comma, suggests a sentence and ends the
        // test.
        if (isPunctuationScalar(scalar) && scalar != u'-' && scalar != u'_' && scalar != 0x00B7)
            return false;
        spaces += isWhitespaceScalar(scalar) ? 1 : 0;
        ideographs += isIdeographic(scalar) ? 1 : 0;
    }
    // Letters and digits are not limited here, so "微信Pay" passes with two ideographs.
    return spaces <= 1 && ideographs >= 1 && ideographs <= 8;
}

bool looksLikeLearnableTermCorrection(const QString& original, const QString& corrected)
{
    if (original == corrected)
        return false;
    for (const QString* side : {&original, &corrected}) {
        // Counted before trimming, so outer spaces use up the limit. It is tighter than the 32 of
        // localizedCorrection: a 30-character piece can come from there and be refused here.
        const qint64 count = characterCount(*side);
        if (count < 1 || count > 24 || side->contains(u'\n'))
            return false;
    }
    const QString o = original.trimmed();
    const QString c = corrected.trimmed();
    if (o.isEmpty() || c.isEmpty())
        return false;
    // Each side is judged alone, so a change of script passes, as from "微信" to "WeChat". So does
    // "你好" to "nihao", which only looksLikeIMEComposition tells apart.
    const auto isTerm = [](const QString& side) { return looksLikeShortChineseTerm(side) || looksLikeLatinTerm(side); };
    return isTerm(o) && isTerm(c);
}

} // namespace TermCorrectionHeuristics
