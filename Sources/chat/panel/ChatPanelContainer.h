#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class AssistantStore;
class ChatLauncherTab;
class ChatPanelController;
class ChatPanelView;
class ChatPanelWindow;
class QWidget;

// The chat panel window's content: the expanded panel view, or the launcher tab while
// minimized. It asks the controller to refresh the unread dot when it appears and whenever
// the newest answer changes, and retranslates everything on a language switch.
class ChatPanelContainer final : public QObject {
    Q_OBJECT
public:
    // `makeComposerArea` builds the area under the history; none: the controller's.
    ChatPanelContainer(ChatPanelWindow& window, ChatPanelController& controller, AssistantStore& store,
                       ChatViewServices services, std::function<QWidget*()> makeComposerArea = {});

    ChatPanelView* view() const;
    ChatLauncherTab* tab() const;
    // The identifier of the newest assistant note of the conversation.
    static std::optional<QUuid> latestAssistantNoteID(const AssistantStore& store);
    // Texts again (language or shortcut changed).
    void retranslate();

private:
    ChatPanelController& m_controller;
    AssistantStore& m_store;
    QPointer<ChatPanelView> m_view;
    QPointer<ChatLauncherTab> m_tab;
    std::optional<QUuid> m_latestAssistantNoteID;
};
