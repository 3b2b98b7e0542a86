#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>

class AssistantStore;
class ChatMessageBubble;
class ChatPanelController;
class ChatScrollPositionObserver;
class ChatTransientAssistantBubble;
class ChatUserBubble;
class PanelActionControl;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The expanded chat panel: a rounded card with the header (title, zoom, the assistant's
// shortcut, minimize, close), the conversation (at most the last 40 notes, then the request
// in flight), and the composer area. The list stays at its newest message unless the user
// scrolled up; the controller's pin token always brings it down.
class ChatPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxRenderedHistoryMessages = 40;

    // `composerArea` is placed under the history; none: the composer class on its own.
    ChatPanelView(ChatPanelController& controller, AssistantStore& store, ChatViewServices services,
                  QWidget* composerArea = nullptr, QWidget* parent = nullptr);
    ~ChatPanelView() override;

    // "a|b|streaming|/x.png": every input of the transient bubbles.
    QString transientHistoryKey() const;
    bool historyIsNearBottom() const { return m_historyIsNearBottom; }
    bool showsEmptyState() const;
    QList<ChatMessageBubble*> renderedBubbles() const;
    ChatUserBubble* transientUserBubble() const { return m_transientUser; }
    ChatTransientAssistantBubble* transientAssistantBubble() const { return m_transientAssistant; }
    QScrollArea* scrollArea() const { return m_scroll; }
    PanelActionControl* scrollToLatestButton() const { return m_scrollToLatest; }
    // How far the scroll-to-latest button has come in: 0 gone, 1 fully there; between the
    // two while it scales and fades in or out.
    double scrollToLatestPresence() const { return m_scrollToLatestPresence; }
    QLabel* hotKeyHint() const { return m_hotKeyHint; }
    QWidget* composerArea() const { return m_composerArea; }
    // Texts again in the current interface language (and the shortcut again).
    void retranslate();
    // Re-reads the store and the model.
    void refresh();
    void scrollToBottom(bool retryAfterLayout, bool animated);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* card);
    void buildHistory(QVBoxLayout* card);
    void positionChanged(bool nearBottom, double distance, double viewportHeight);
    void setNearBottom(bool nearBottom);
    double messageWidth() const;
    void placeScrollToLatest();
    void moveScrollToLatestTowards(double presence);

    ChatPanelController& m_controller;
    AssistantStore& m_store;
    ChatViewServices m_services;
    QLabel* m_title = nullptr;
    PanelActionControl* m_zoom = nullptr;
    QLabel* m_hotKeyHint = nullptr;
    QList<PanelActionControl*> m_headerButtons;
    QWidget* m_historyArea = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_messageList = nullptr;
    QVBoxLayout* m_messages = nullptr;
    QHash<QUuid, ChatMessageBubble*> m_bubbles;
    QList<QUuid> m_renderedOrder;
    ChatUserBubble* m_transientUser = nullptr;
    ChatTransientAssistantBubble* m_transientAssistant = nullptr;
    PanelActionControl* m_scrollToLatest = nullptr;
    bool m_scrollToLatestHovered = false;
    double m_scrollToLatestPresence = 0;
    QPointer<QObject> m_scrollToLatestTransition;
    QWidget* m_composerArea = nullptr;
    std::unique_ptr<ChatScrollPositionObserver> m_observer;
    bool m_historyIsNearBottom = true;
    // Scrolls to the bottom scheduled and not yet run.
    int m_pendingScrolls = 0;
    qsizetype m_lastNoteCount = -1;
    QString m_lastTransientKey;
    int m_lastToken = 0;
    double m_lastContentWidth = -1;
    QPointer<QObject> m_scrollAnimation;
};
