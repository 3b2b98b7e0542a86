/*
 * Finds the assistant's notes in two passes over the same list. The first picks the seed notes and
 * gathers their need frame, conversation and agent ids; the second returns the ids of the seeds
 * and of the notes that share one of those links.
 */
#include "model/assistant/AssistantTimelinePartition.h"

namespace AssistantTimelinePartition {

QSet<QUuid> assistantNoteIDs(const QList<AssistantNote>& notes, const QSet<QUuid>& legacyHistoryIDs)
{
    QSet<QUuid> seedIDs;
    QSet<QUuid> needFrameIDs;
    QSet<QUuid> conversationIDs;
    QSet<QUuid> agentIDs;
    for (const AssistantNote& note : notes) {
        const bool seed = note.activity == NoteActivity::assistant || note.resolvedRole() == NoteRole::assistant
            || note.modelRequestAssembly || note.assistantImageRouting || note.agentSessionID
            || note.conversationSessionID || legacyHistoryIDs.contains(note.id);
        if (!seed)
            continue;
        seedIDs.insert(note.id);
        if (note.needFrameID)
            needFrameIDs.insert(*note.needFrameID);
        if (note.conversationSessionID)
            conversationIDs.insert(*note.conversationSessionID);
        if (note.agentSessionID)
            agentIDs.insert(*note.agentSessionID);
    }

    QSet<QUuid> result;
    // A separate pass, because a note may stand before the seed whose frame it shares. If the
    // first note has only frame F and the second has frame F and an agent session, only the second
    // is a seed, and the first joins here through F. A note that joins by its frame has no session
    // link, or it would be a seed itself, so it brings in no further group.
    for (const AssistantNote& note : notes) {
        if (seedIDs.contains(note.id) || (note.needFrameID && needFrameIDs.contains(*note.needFrameID))
            || (note.conversationSessionID && conversationIDs.contains(*note.conversationSessionID))
            || (note.agentSessionID && agentIDs.contains(*note.agentSessionID)))
            result.insert(note.id);
    }
    return result;
}

} // namespace AssistantTimelinePartition
