/*
 * Counts, cuts and trims text, stepping by grapheme clusters where a cut or a joined count must
 * not split a visible character.
 */
#include "llm/client/LLMText.h"

#include "configuration/ConfigurationText.h"

#include <QTextBoundaryFinder>

namespace LLMText {

int characterCount(const QString& text)
{
    return int(ConfigurationText::characterCount(text));
}

int characterCountAfterAppending(const QString& before, int beforeCount, const QString& piece)
{
    // An empty text has no last character to recount.
    if (before.isEmpty())
        return characterCount(piece);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, before);
    finder.toEnd();
    const qsizetype lastStart = finder.toPreviousBoundary();
    // The last character is counted again because `piece` may extend it: "e" followed by a
    // combining accent gives 1 - 1 + 1 = 1, not 2.
    return beforeCount - 1 + characterCount(before.mid(lastStart) + piece);
}

QString leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

QString trimmedSpaces(const QString& text)
{
    // Tab is named separately because Unicode classes it as a control character, not a space
    // separator.
    const auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace LLMText
