#pragma once

#include "platform/AccessibilityService.h"

#include <QString>
#include <QStringList>

#include <optional>

// Which chat conversation a window shows, as read from its accessibility tree.
struct ConversationIdentity {
    inline static const QString selectedConversation = QStringLiteral("ax_selected_conversation");
    inline static const QString selectedTitle = QStringLiteral("ax_selected_title");
    inline static const QString chatHeader = QStringLiteral("ax_chat_header");

    // How it was found: one of the three words above.
    QString source;
    // "key=value" texts, in order; their digest identifies the conversation.
    QStringList values;
    // The conversation's title as shown, trimmed.
    std::optional<QString> displayName;
    // The selected row it was read from; none for a chat header.
    std::optional<AccessibleElement> selection;

    friend bool operator==(const ConversationIdentity&, const ConversationIdentity&) = default;
};
