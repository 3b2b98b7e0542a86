/*
 * Moves the model's draft through the store's user prompts, trimmed and without the blank ones.
 * The list is rebuilt on each step, so the cursor is an index into a list that may have changed
 * since the step before; an empty cursor means no browsing is under way. The first step up sets
 * the draft aside, and a step down past the last prompt puts it back. end() forgets both without
 * touching the model.
 */
#include "chat/panel/ChatPromptHistory.h"

#include "chat/panel/ChatPanelModel.h"
#include "diagnostics/AppLogger.h"
#include "store/AssistantStore.h"

#include <QStringList>

#include <algorithm>

void ChatPromptHistory::end()
{
    m_cursor.reset();
    m_draftBefore.clear();
}

void ChatPromptHistory::step(Direction direction, const AssistantStore* store, ChatPanelModel& model, AppLogger& logger)
{
    const QString name = direction == Direction::up ? QStringLiteral("up") : QStringLiteral("down");
    QStringList history;
    if (store) {
        for (const AssistantNote& note : store->aiChatHistoryNotes()) {
            const QString text = note.text.trimmed();
            if (note.resolvedRole() == NoteRole::user && !text.isEmpty())
                history.append(text);
        }
    }
    if (history.isEmpty()) {
        logger.log([&] {
            return QStringLiteral("aiChatPanel promptHistory direction=%1 changed=false reason=empty").arg(name);
        });
        return;
    }
    const int last = int(history.size()) - 1;
    bool restoredDraft = false;
    if (direction == Direction::up) {
        if (!m_cursor) {
            m_draftBefore = model.draftText();
            m_cursor = last;
        } else {
            // Clamped to the present list before moving, since the list may have shrunk: with 3
            // prompts and a cursor of 5, min gives 2 and the step lands on 1. At 0 it stays there.
            m_cursor = std::max(0, std::min(*m_cursor, last) - 1);
        }
        model.setDraftText(history[*m_cursor]);
    } else {
        if (!m_cursor) {
            logger.log([] {
                return QStringLiteral("aiChatPanel promptHistory direction=down changed=false reason=atCurrentDraft");
            });
            return;
        }
        // A cursor at or beyond the last index, also after the list shrank, leaves browsing
        // instead of reading past the end.
        if (*m_cursor < last) {
            m_cursor = *m_cursor + 1;
            model.setDraftText(history[*m_cursor]);
        } else {
            m_cursor.reset();
            model.setDraftText(m_draftBefore);
            m_draftBefore.clear();
            restoredDraft = true;
        }
    }
    model.incrementFocusToken();
    logger.log([&] {
        return QStringLiteral("aiChatPanel promptHistory direction=%1 changed=true cursor=%2 count=%3 restoredDraft=%4 "
                              "draftLength=%5")
            .arg(name, m_cursor ? QString::number(*m_cursor) : QStringLiteral("draft"))
            .arg(history.size())
            .arg(restoredDraft ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(model.draftText().size());
    });
}
