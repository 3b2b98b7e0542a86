#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollArea;

// Watches the history's scroll area: reports after every scroll and content change whether
// the newest messages are in view, and scrolls to the end, five times over 0.36 s so late
// layout passes cannot leave it short, whenever the pin token changes. Wired to its scroll
// area at construction. Main thread.
class ChatScrollPositionObserver final : public QObject {
    Q_OBJECT
public:
    // Near the bottom, the distance from it (never negative) and the viewport's height.
    using PositionChange = std::function<void(bool nearBottom, double distance, double viewportHeight)>;

    ChatScrollPositionObserver(QScrollArea& area, ChatViewServices services, PositionChange onPositionChange,
                               QObject* parent = nullptr);

    // The token the history shows; a new value scrolls to the end (the first one always).
    void update(int scrollToBottomToken);
    void reportPosition();
    static bool isNearBottom(double distance, double contentHeight, double viewportHeight);

private:
    void scrollToBottom(int token);

    QPointer<QScrollArea> m_area;
    ChatViewServices m_services;
    PositionChange m_onPositionChange;
    std::optional<int> m_lastScrollToBottomToken;
};
