/*
 * Keeps the values the panel's views show and announces changes through one signal that all fields
 * share. The controller writes through the setters; a setter given the value already held does
 * nothing, so writing the same state again is cheap and causes no redraw. The picking flag stands
 * apart from the generated fields because its setter also calls a function supplied at
 * construction.
 */
#pragma once

#include "model/assistant/AssistantImageRoutingSnapshot.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The floating chat panel's state as its views see it. Every setter that changes a value
// emits `changed` (the views re-read what they show); only `historyIsNearBottom` is quiet.
class ChatPanelModel final : public QObject {
    Q_OBJECT
public:
    // Kept in an optional below, where no value means there is no transient reply state to show.
    enum class TransientAssistantState { loading, streaming, error };

    // Told of every change of `isPickingAttachment`: no early microphone preparation while a
    // picker or a region capture is open.
    explicit ChatPanelModel(std::function<void(bool)> pickingChanged = {}, QObject* parent = nullptr);

// Generates a getter, a setter and a private member for one field. The equality test comes first,
// so a view that writes back what it has just read does not start an endless round of signals. The
// getter returns a reference to the member itself: one held across a set shows the new value. A
// type with a comma between its template arguments would be split by the preprocessor and needs an
// alias. Each use ends in a private section, hence the access label after the last one.
#define ORVANE_CHAT_FIELD(Type, name, Setter, initial)                                                \
public:                                                                                               \
    const Type& name() const { return m_##name; }                                                     \
    void Setter(const Type& value)                                                                    \
    {                                                                                                 \
        if (m_##name == value)                                                                        \
            return;                                                                                   \
        m_##name = value;                                                                             \
        emit changed();                                                                               \
    }                                                                                                 \
                                                                                                      \
private:                                                                                              \
    Type m_##name = initial;

    // The two tokens are counters whose change is the message; their values carry no other
    // meaning.
    ORVANE_CHAT_FIELD(QString, draftText, setDraftText, QString())
    ORVANE_CHAT_FIELD(bool, isSending, setIsSending, false)
    ORVANE_CHAT_FIELD(int, activeSendCount, setActiveSendCount, 0)
    ORVANE_CHAT_FIELD(std::optional<QString>, status, setStatus, std::nullopt)
    ORVANE_CHAT_FIELD(int, focusToken, setFocusToken, 0)
    ORVANE_CHAT_FIELD(int, historyScrollToBottomToken, setHistoryScrollToBottomToken, 0)
    ORVANE_CHAT_FIELD(bool, isMinimized, setIsMinimized, false)
    ORVANE_CHAT_FIELD(bool, isZoomed, setIsZoomed, false)
    ORVANE_CHAT_FIELD(bool, isComposerFocused, setIsComposerFocused, false)
    ORVANE_CHAT_FIELD(bool, isComposerVoiceDestination, setIsComposerVoiceDestination, false)
    ORVANE_CHAT_FIELD(std::optional<QString>, transientPrompt, setTransientPrompt, std::nullopt)
    ORVANE_CHAT_FIELD(std::optional<QString>, transientAssistantMessage, setTransientAssistantMessage, std::nullopt)
    ORVANE_CHAT_FIELD(std::optional<TransientAssistantState>, transientAssistantState, setTransientAssistantState,
                      std::nullopt)
    ORVANE_CHAT_FIELD(std::optional<AssistantImageDisposition>, transientImageDisposition,
                      setTransientImageDisposition, std::nullopt)
    ORVANE_CHAT_FIELD(QList<QUrl>, pendingAttachmentURLs, setPendingAttachmentURLs, {})
    ORVANE_CHAT_FIELD(QList<QUrl>, transientAttachmentURLs, setTransientAttachmentURLs, {})
    ORVANE_CHAT_FIELD(bool, hasUnreadAssistantReply, setHasUnreadAssistantReply, false)
#undef ORVANE_CHAT_FIELD

public:
    bool isPickingAttachment() const { return m_isPickingAttachment; }
    void setIsPickingAttachment(bool picking);

    // Kept current by the history view; not announced.
    bool historyIsNearBottom = true;

    // Adds one to a counter, never past its largest value.
    void incrementFocusToken();

signals:
    // Does not say which field changed, and is emitted once for each changed field: a focus
    // request that alters both composer flags and the token emits it three times. A directly
    // connected view runs inside the setter, before the caller has set the remaining fields.
    void changed();

private:
    // May be empty, so it is tested before each call.
    std::function<void(bool)> m_pickingChanged;
    bool m_isPickingAttachment = false;
};
