/*
 * Groups stored notes into question-and-answer turns and converts single turns to JSON and back.
 * The builder puts the notes in time order, lets each user note open a turn, and merges every
 * later assistant note into the turn opened last, so an answer belongs to the nearest user note
 * before it. Nothing is shared between calls.
 */
#include "model/assistant/AssistantConversationTurn.h"

#include <QFileInfo>

#include <algorithm>

QStringList AssistantConversationTurn::existingImagePaths() const
{
    QStringList paths;
    for (const QString& path : userImages) {
        // Checked on each call and not remembered, so `userImages` still lists a file that has
        // been deleted and two calls can differ.
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

QJsonObject AssistantConversationTurn::toJson() const
{
    return JsonWriter::objectOf(*this);
}

void AssistantConversationTurn::writeJson(JsonWriter& json) const
{
    json.set("id", id)
        .set("userText", userText)
        .set("userImages", userImages)
        .set("assistantText", assistantText)
        .set("createdAt", createdAt)
        .set("isCurrentTurn", isCurrentTurn);
}

AssistantConversationTurn AssistantConversationTurn::fromJson(const QJsonObject& object, const Clock& clock)
{
    return readJson(JsonReader(object, clock));
}

AssistantConversationTurn AssistantConversationTurn::readJson(const JsonReader& json)
{
    // Designated initializers must keep the order in which the struct declares its members. Only
    // `assistantText` is optional: a turn without an answer yet has none.
    return {
        .id = json.required<QUuid>("id"),
        .userText = json.required<QString>("userText"),
        .userImages = json.required<QStringList>("userImages"),
        .assistantText = json.optional<QString>("assistantText"),
        .createdAt = json.required<QDateTime>("createdAt"),
        .isCurrentTurn = json.required<bool>("isCurrentTurn"),
    };
}

namespace AssistantConversationTurnBuilder {

QList<AssistantConversationTurn> make(const QList<AssistantNote>& notes, qint64 limitTurns)
{
    // Returning here means the cut at the end only ever works with a limit of 1 or more.
    if (limitTurns < 1)
        return {};
    // Pointers are sorted instead of notes, which are large records. They point into `notes`, so
    // that list must stay unchanged until the function returns.
    QList<const AssistantNote*> sorted;
    sorted.reserve(notes.size());
    for (const AssistantNote& note : notes)
        sorted.append(&note);
    // Equal creation times keep their input order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const AssistantNote* a, const AssistantNote* b) { return a->createdAt < b->createdAt; });

    QList<AssistantConversationTurn> turns;
    for (const AssistantNote* note : sorted) {
        // The resolved role is used because older notes may store none; such a note counts as an
        // answer if it has screenshots.
        switch (note->resolvedRole()) {
        case NoteRole::user:
            turns.append({
                .id = note->id,
                .userText = note->text,
                .userImages = note->resolvedScreenshotPaths(),
                .assistantText = std::nullopt,
                .createdAt = note->createdAt,
                .isCurrentTurn = false,
            });
            break;
        case NoteRole::assistant: {
            // `turns.last()` needs a non-empty list, so this check has to come first.
            if (turns.isEmpty())
                break;
            AssistantConversationTurn& last = turns.last();
            QStringList answers;
            // The answer so far and the new text go through the same trimming, and a missing
            // answer enters as an empty string that is then skipped. With "A" stored, a note " B "
            // gives "A", a blank line, "B"; a blank note leaves "A" as it was.
            for (const QString& text : {last.assistantText.value_or(QString()), note->text}) {
                const QString trimmed = text.trimmed();
                if (!trimmed.isEmpty())
                    answers.append(trimmed);
            }
            // If both texts are blank the answer stays absent, so an empty string never stands for
            // an answer.
            last.assistantText = answers.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(answers.join(QStringLiteral("\n\n")));
            break;
        }
        case NoteRole::system:
            break;
        }
    }
    // Cutting after the merge counts turns, not notes, so a kept question keeps its answers. With
    // 12 turns and a limit of 10, the first 2 go.
    if (turns.size() > limitTurns)
        turns.remove(0, turns.size() - limitTurns);
    return turns;
}

} // namespace AssistantConversationTurnBuilder
