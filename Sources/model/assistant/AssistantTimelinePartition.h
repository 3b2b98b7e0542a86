#pragma once

#include "model/assistant/AssistantNote.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace AssistantTimelinePartition {

// The notes that belong to the assistant rather than to dictation: the notes marked as
// assistant notes (activity, role, model request, image routing, session links, or listed
// in the chat history) and every note that shares a need frame, conversation or agent
// run with one of them.
QSet<QUuid> assistantNoteIDs(const QList<AssistantNote>& notes, const QSet<QUuid>& legacyHistoryIDs);

} // namespace AssistantTimelinePartition
