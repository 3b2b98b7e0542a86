#include "chat/panel/ChatPanelContainer.h"

#include "chat/panel/ChatLauncherTab.h"
#include "chat/panel/ChatPanelController.h"
#include "chat/panel/ChatPanelView.h"
#include "chat/panel/ChatPanelWindow.h"
#include "configuration/InterfaceLanguagePreferences.h"
#include "store/AssistantStore.h"

ChatPanelContainer::ChatPanelContainer(ChatPanelWindow& window, ChatPanelController& controller,
                                       AssistantStore& store, ChatViewServices services,
                                       std::function<QWidget*()> makeComposerArea)
    : QObject(&window), m_controller(controller), m_store(store)
{
    setObjectName(QStringLiteral("chatPanelContainer"));
    m_view = new ChatPanelView(controller, store, services,
                               makeComposerArea ? makeComposerArea() : controller.makeComposerArea());
    m_tab = new ChatLauncherTab(controller, services);
    window.setExpandedContent(m_view);
    window.setLauncherContent(m_tab);
    window.showLauncher(controller.model().isMinimized());

    // Every expansion or collapse starts a fresh tab.
    connect(&controller.model(), &ChatPanelModel::changed, this, [this, minimized = controller.model().isMinimized()]() mutable {
        if (!m_tab || m_controller.model().isMinimized() == minimized)
            return;
        minimized = m_controller.model().isMinimized();
        m_tab->reset();
    });
    connect(&store, &AssistantStore::snapshotChanged, this, [this] {
        const std::optional<QUuid> latest = latestAssistantNoteID(m_store);
        if (latest == m_latestAssistantNoteID)
            return;
        m_latestAssistantNoteID = latest;
        m_controller.refreshUnreadIndicator(m_store);
    });
    connect(&InterfaceLanguagePreferences::shared(), &InterfaceLanguagePreferences::resolvedLanguageChanged, this,
            &ChatPanelContainer::retranslate);
    m_latestAssistantNoteID = latestAssistantNoteID(store);
    controller.refreshUnreadIndicator(store);
}

ChatPanelView* ChatPanelContainer::view() const
{
    return m_view.data();
}

ChatLauncherTab* ChatPanelContainer::tab() const
{
    return m_tab.data();
}

std::optional<QUuid> ChatPanelContainer::latestAssistantNoteID(const AssistantStore& store)
{
    const QList<AssistantNote> notes = store.aiChatHistoryNotes();
    for (auto it = notes.crbegin(); it != notes.crend(); ++it) {
        if (it->resolvedRole() == NoteRole::assistant)
            return it->id;
    }
    return std::nullopt;
}

void ChatPanelContainer::retranslate()
{
    if (m_view)
        m_view->retranslate();
    if (m_tab)
        m_tab->retranslate();
}
