/*
 * Decides whether two readings name the same conversation, and whether a name stands in a text.
 * The comparison reduces each name to its letters, marks and numbers and goes from identifiers to
 * groups, topics and titles, stopping at the first stage that settles it. The text search builds a
 * regular expression from the name instead. Both fold their input first, so the two sides are
 * compared in the same form.
 */
#include "assistant/reply/ReplyConversationIdentityMatcher.h"

#include "assistant/reply/ReplyTextFolding.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace ReplyConversationIdentityMatcher {
namespace {

bool isAlphanumeric(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

// Levenshtein distance kept in two rows: while row i is filled, previous[j] is the cost of turning
// the first i - 1 items into the first j of the other list. The swap leaves the finished row in
// previous, which is why the result is read from there.
qsizetype editDistance(const QStringList& first, const QStringList& second)
{
    std::vector<qsizetype> previous(second.size() + 1);
    for (qsizetype j = 0; j <= second.size(); ++j)
        previous[j] = j;
    std::vector<qsizetype> current(second.size() + 1);
    for (qsizetype i = 1; i <= first.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= second.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (first[i - 1] == second[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[second.size()];
}

} // namespace

// No text and text made of symbols only both give an empty string, which matches() reads as a name
// that is not known.
QString normalized(const std::optional<QString>& text)
{
    if (!text)
        return {};
    QString kept;
    for (const char32_t scalar : ReplyTextFolding::folded(*text).toUcs4()) {
        if (isAlphanumeric(scalar))
            kept.append(QString::fromUcs4(&scalar, 1));
    }
    return kept.toLower();
}

bool matches(const std::optional<QString>& expectedID, const std::optional<QString>& expectedTitle,
             const std::optional<QString>& expectedGroup, const std::optional<QString>& expectedTopic,
             const std::optional<QString>& currentID, const std::optional<QString>& currentTitle,
             const std::optional<QString>& currentGroup, const std::optional<QString>& currentTopic)
{
    // Different identifiers do not refuse a match; the names below still decide.
    if (expectedID && currentID && *expectedID == *currentID)
        return true;
    const QString wantedGroup = normalized(expectedGroup);
    const QString seenGroup = normalized(currentGroup);
    // Without an expected group, a group seen now means another conversation, and two unknown
    // titles do not count as equal.
    if (wantedGroup.isEmpty()) {
        if (!seenGroup.isEmpty())
            return false;
        const QString wantedTitle = normalized(expectedTitle);
        return !wantedTitle.isEmpty() && wantedTitle == normalized(currentTitle);
    }
    if (wantedGroup != seenGroup)
        return false;
    const QString wantedTopic = normalized(expectedTopic);
    const QString seenTopic = normalized(currentTopic);
    if (!wantedTopic.isEmpty() && !seenTopic.isEmpty()) {
        if (wantedTopic == seenTopic)
            return true;
        // Split into graphemes so that one edit is one visible character. "plan" and "plans"
        // differ, as the shorter has only 4, while "plans" and "plant" match with a distance of 1.
        const QStringList a = ReplyTextFolding::graphemes(wantedTopic);
        const QStringList b = ReplyTextFolding::graphemes(seenTopic);
        if (std::min(a.size(), b.size()) < 5)
            return false;
        return editDistance(a, b) < 2;
    }
    return normalized(expectedTitle) == normalized(currentTitle);
}

bool hasTextEvidence(const QString& needle, const QString& haystack)
{
    QStringList parts;
    for (const char32_t scalar : ReplyTextFolding::folded(needle).toUcs4()) {
        if (QChar::isSpace(scalar))
            continue;
        parts.append(QRegularExpression::escape(QString::fromUcs4(&scalar, 1)));
    }
    // Without this check a blank needle would leave only the two boundary conditions, which can
    // hold in a text that names nothing.
    if (parts.isEmpty())
        return false;
    const QString boundary = QStringLiteral("[\\p{L}\\p{N}\\p{M}_.@-]");
    // The lookarounds refuse a name inside a longer word: "ann" is found in "hi ann!" but not in
    // "joanna".
    const QRegularExpression expression(QStringLiteral("(?<!") + boundary + QStringLiteral(")")
                                            + parts.join(QStringLiteral("[^\\S\\r\\n]*")) + QStringLiteral("(?!")
                                            + boundary + QStringLiteral(")"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    return expression.match(ReplyTextFolding::folded(haystack)).hasMatch();
}

} // namespace ReplyConversationIdentityMatcher
