#include "insertion/SentenceSpacing.h"

#include <QChar>

#include <algorithm>

namespace {

// Enough of the field's text for a full stop behind a few closing quotes and brackets.
constexpr qsizetype tailLength = 16;

char32_t codePointBefore(QStringView text, qsizetype& end)
{
    const QChar last = text.at(--end);
    if (last.isLowSurrogate() && end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
        return QChar::surrogateToUcs4(text.at(end), last);
    }
    return last.unicode();
}

char32_t codePointAt(QStringView text, qsizetype& begin)
{
    const QChar first = text.at(begin++);
    if (first.isHighSurrogate() && begin < text.size() && text.at(begin).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(begin++));
    return first.unicode();
}

// Scripts whose writers put no space between sentences.
bool unspacedScript(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
        return true;
    default:
        // The prolonged sound mark and the iteration marks are Common but Japanese.
        return c == U'\u30FC' || c == U'\u3005';
    }
}

bool closing(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Punctuation_Close || category == QChar::Punctuation_FinalQuote || c == U'"' || c == U'\'';
}

bool opening(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    // Spanish opens questions and exclamations with their own marks.
    return category == QChar::Punctuation_Open || category == QChar::Punctuation_InitialQuote || c == U'"' || c == U'\''
        || c == U'¿' || c == U'¡';
}

// Marks that end a sentence followed by a space. The ideographic and full-width forms are
// not among them.
bool endsSentence(char32_t c)
{
    switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case U'…':
    case U'‼':
    case U'⁇':
    case U'⁈':
    case U'⁉':
    case U'\u037E': // Greek question mark
    case U'\u0589': // Armenian full stop
    case U'\u061F': // Arabic question mark
    case U'\u06D4': // Arabic full stop
    case U'\u0964': // Devanagari danda
    case U'\u0965':
        return true;
    default:
        return false;
    }
}

} // namespace

namespace SentenceSpacing {

bool needsSpace(QStringView beforeCaret, QStringView text)
{
    qsizetype end = beforeCaret.size();
    if (end == 0 || text.isEmpty())
        return false;
    char32_t c = codePointBefore(beforeCaret, end);
    // A space, a tab or a line break already there.
    if (QChar::isSpace(c))
        return false;
    while (closing(c)) {
        if (end == 0)
            return false;
        c = codePointBefore(beforeCaret, end);
    }
    // The run of marks ("?!", "...") and what it closes (none: the field holds only marks).
    bool marks = false;
    bool sentenceMark = false;
    std::optional<char32_t> closes;
    while (endsSentence(c) || c == U';') {
        marks = true;
        sentenceMark = sentenceMark || c != U';';
        if (end == 0)
            break;
        c = codePointBefore(beforeCaret, end);
        if (!endsSentence(c) && c != U';')
            closes = c;
    }
    if (!marks || (closes && unspacedScript(*closes)))
        return false;
    // Greek writes its question mark as a semicolon; elsewhere it ends no sentence.
    if (!sentenceMark && (!closes || QChar::script(*closes) != QChar::Script_Greek))
        return false;

    qsizetype begin = 0;
    char32_t first = codePointAt(text, begin);
    while (opening(first) && begin < text.size())
        first = codePointAt(text, begin);
    return QChar::isLetter(first) && !unspacedScript(first);
}

QString joined(const std::optional<QString>& beforeCaret, const QString& text)
{
    return beforeCaret && needsSpace(*beforeCaret, text) ? QLatin1Char(' ') + text : text;
}

std::optional<QString> tailBefore(const std::optional<QString>& value, std::optional<qint64> caret)
{
    if (!value)
        return std::nullopt;
    // An empty field needs no caret to say what is before it.
    const qint64 at = caret.value_or(value->isEmpty() ? 0 : -1);
    if (at < 0 || at > value->size())
        return std::nullopt;
    const qsizetype from = std::max<qsizetype>(0, at - tailLength);
    return value->mid(from, at - from);
}

} // namespace SentenceSpacing
