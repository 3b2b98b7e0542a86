/*
 * Decides which texts can enter the dictionary and finds, in a text before and after an edit, the
 * fragments that were replaced. correctionObservations cuts both texts into tokens, walks them
 * side by side and hands each differing stretch to makeCorrectionObservation, which normalises,
 * filters and scores it. The smaller predicates and counters serve these two and the alias check.
 * The functions keep no state between calls apart from two constant statics, the placeholder set
 * and the token pattern.
 */
#include "store/DictionaryTextRules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

QString DictionaryTextRules::normalizedDictionaryTerm(const QString& text)
{
    // A blank closes the current piece, and empty pieces are dropped, so "  Visual \n Studio "
    // gives "Visual Studio" and blank text gives an empty string. The last piece has no blank
    // after it, hence the append after the loop.
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

const QSet<QString>& DictionaryTextRules::placeholderTerms()
{
    // Entries must be lower case: isPlaceholder lowers the text before the lookup, so an entry
    // with a capital could not match.
    static const QSet<QString> terms{
        QStringLiteral("随心输入"),        QStringLiteral("现在输入"),
        QStringLiteral("开始输入"),        QStringLiteral("请输入内容"),
        QStringLiteral("请输入"),          QStringLiteral("输入内容"),
        QStringLiteral("message chatgpt"), QStringLiteral("message codex"),
        QStringLiteral("ask anything"),    QStringLiteral("ask for follow-up changes"),
    };
    return terms;
}

bool DictionaryTextRules::isPlaceholder(const QString& text)
{
    return placeholderTerms().contains(text.trimmed().toLower());
}

bool DictionaryTextRules::containsLatinLetter(const QString& text)
{
    for (const QChar c : text) {
        // The limit of 128 leaves out accented and full-width letters, which isLetter alone would
        // accept.
        if (c.unicode() < 128 && c.isLetter())
            return true;
    }
    return false;
}

QStringList DictionaryTextRules::correctionTokens(const QString& text)
{
    // A Latin token must start with a letter, so "gpt-4o" is one token while a bare "42" gives
    // none. Longer runs are cut, not dropped: ten Han characters become tokens of 8 and 2.
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z][A-Za-z0-9._+\\-]{0,31}|[\\p{Han}]{1,8}"));
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList tokens;
    auto matches = pattern.globalMatch(flat);
    while (matches.hasNext()) {
        const QString token = matches.next().captured(0);
        if (!token.isEmpty())
            tokens.append(token);
    }
    return tokens;
}

bool DictionaryTextRules::isAllowedAutoDictionaryAlias(const QString& alias)
{
    const QString t = alias.trimmed();
    const int length = characterCount(t);
    if (t.isEmpty() || length >= 25)
        return false;
    if (containsLatinLetter(t))
        return true;
    // Without Latin letters, 13 to 24 characters pass with at most two tokens. An unbroken Han run
    // of 16 splits 8+8 and passes; 17 splits 8+8+1 and is refused.
    return length < 13 || correctionTokens(t).size() < 3;
}

int DictionaryTextRules::characterCount(const QString& text)
{
    // Counts graphemes, not UTF-16 units: "e" with a combining accent is 1, though the string
    // holds 2. Empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool DictionaryTextRules::isDictionaryLikeTerm(const QString& text)
{
    // Goes by code point because a letter outside the basic plane is stored as two surrogates,
    // neither of which is a letter by itself.
    for (const char32_t scalar : text.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (QChar::isLetter(scalar) || category == QChar::Number_DecimalDigit)
            return true;
    }
    return false;
}

bool DictionaryTextRules::equalIgnoringCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<DictionaryCorrectionObservation> DictionaryTextRules::makeCorrectionObservation(const QString& original,
                                                                                              const QString& corrected)
{
    const QString o = normalizedDictionaryTerm(original);
    const QString c = normalizedDictionaryTerm(corrected);
    // A change of letter case alone, such as "github" to "GitHub", yields nothing.
    if (o.isEmpty() || c.isEmpty() || equalIgnoringCase(o, c))
        return std::nullopt;
    const int originalLength = characterCount(o);
    const int correctedLength = characterCount(c);
    if (originalLength < 2 || originalLength > 32 || !isDictionaryLikeTerm(o))
        return std::nullopt;
    if (correctedLength < 2 || correctedLength > 32 || !isDictionaryLikeTerm(c))
        return std::nullopt;
    const qsizetype originalTokens = correctionTokens(o).size();
    const qsizetype correctedTokens = correctionTokens(c).size();
    // The count may be 0, as for "42"; such a term passes here but keeps the lower confidence.
    if (originalTokens > 4 || correctedTokens > 4)
        return std::nullopt;
    DictionaryCorrectionObservation observation{o, c, 0.72, false};
    // One token replaced by one token is the stronger evidence. "kubernets" to "Kubernetes" gets
    // 0.88 and, at 10 characters, autoconfirms; "cloud code" to "Claude Max" has two tokens a side
    // and stays at 0.72.
    if (originalTokens == 1 && correctedTokens == 1) {
        observation.confidence = 0.88;
        observation.shouldAutoconfirm = correctedLength < 25;
    }
    return observation;
}

QList<DictionaryCorrectionObservation> DictionaryTextRules::correctionObservations(const QString& before,
                                                                                  const QString& after)
{
    const QStringList a = correctionTokens(before);
    const QStringList b = correctionTokens(after);
    QList<DictionaryCorrectionObservation> result;
    if (a.isEmpty() || b.isEmpty())
        return result;
    const auto joined = [](const QStringList& tokens, qsizetype from, qsizetype to) {
        // The clamp matters because mid reads a length of -1 as "up to the end".
        return tokens.mid(from, std::max<qsizetype>(to - from, 0)).join(QLatin1Char(' '));
    };
    const auto add = [&](const QString& original, const QString& corrected) {
        if (auto observation = makeCorrectionObservation(original, corrected))
            result.append(*observation);
    };
    qsizetype i = 0;
    qsizetype j = 0;
    // Offers all that is left on both sides as one pair. If either side is empty, a pure insertion
    // or deletion, makeCorrectionObservation rejects it.
    const auto tail = [&] { add(joined(a, i, a.size()), joined(b, j, b.size())); };
    while (true) {
        if (j >= b.size()) {
            tail();
            break;
        }
        // Both indexes are in range here: j was checked at the top of the loop, i at the bottom of
        // the previous round or by the empty check before it.
        if (equalIgnoringCase(a[i], b[j])) {
            ++i;
            ++j;
        } else {
            // Looks for the next equal pair within five tokens on each side, dropping as few
            // original tokens as possible. For "the kubernets cluster" against "the Kubernetes
            // cluster" the mismatch is at (1,1) and the anchor at (2,2), so the middle words form
            // the pair.
            std::optional<std::pair<qsizetype, qsizetype>> anchor;
            const qsizetype lastRow = std::min(i + 4, a.size() - 1);
            const qsizetype lastColumn = std::min(j + 4, b.size() - 1);
            for (qsizetype r = i; r <= lastRow && !anchor; ++r) {
                // The first row starts at j + 1 because a[i] and b[j] have just been found
                // unequal.
                for (qsizetype c = (r == i ? j + 1 : j); c <= lastColumn; ++c) {
                    if (equalIgnoringCase(a[r], b[c])) {
                        anchor = std::make_pair(r, c);
                        break;
                    }
                }
            }
            if (!anchor) {
                tail();
                break;
            }
            add(joined(a, i, anchor->first), joined(b, j, anchor->second));
            i = anchor->first;
            j = anchor->second;
        }
        if (i >= a.size()) {
            if (j < b.size())
                tail();
            break;
        }
    }
    return result;
}
