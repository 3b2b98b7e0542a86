#include "assistant/routing/PhraseText.h"

#include "llm/client/LLMText.h"

#include <QChar>

#include <algorithm>

namespace PhraseText {
namespace {

bool isSpaceOrPunctuation(char32_t c)
{
    return QChar::isSpace(c) || QChar::isPunct(c);
}

} // namespace

QString withoutSpacesAndPunctuation(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (!isSpaceOrPunctuation(c))
            kept.append(QString::fromUcs4(&c, 1));
    }
    return kept;
}

QString compacted(const QString& text)
{
    return withoutSpacesAndPunctuation(text.toLower());
}

QString trimmedOfSpacesAndPunctuation(const QString& text)
{
    const QList<uint> points = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = points.size();
    while (begin < end && isSpaceOrPunctuation(points.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrPunctuation(points.at(end - 1)))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + begin, end - begin);
}

bool containsAny(const QString& text, const QStringList& phrases)
{
    for (const QString& phrase : phrases) {
        if (text.contains(phrase))
            return true;
    }
    return false;
}

QStringList phrases(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* phrase : list)
        result.append(QString::fromUtf8(phrase));
    return result;
}

bool nonEmptyTrimmed(const std::optional<QString>& text)
{
    return text && !LLMText::trimmed(*text).isEmpty();
}

QStringList recentUserTexts(const AssistantSnapshot& snapshot)
{
    QList<AssistantNote> notes = snapshot.notes;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const AssistantNote& a, const AssistantNote& b) { return a.createdAt > b.createdAt; });
    QStringList texts;
    for (const AssistantNote& note : notes) {
        if (note.resolvedRole() != NoteRole::user)
            continue;
        texts.append(note.text);
        if (texts.size() == 3)
            break;
    }
    return texts;
}

} // namespace PhraseText
