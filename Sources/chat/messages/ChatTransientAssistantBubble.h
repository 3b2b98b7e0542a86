#pragma once

#include "chat/panel/ChatPanelModel.h"
#include "chat/messages/ChatViewServices.h"

#include <QWidget>

class ChatLoadingDots;
class ChatMessageContentView;
class OverlayCopyButton;
class QLabel;

// The answer of the request in flight, below the history: progress text with pulsing dots
// while the request is prepared, then the answer as it streams (cut like a stored one), or
// the error. A brand mark and "刚刚" head it; streaming and error end the header with a
// copy button for the whole text, and a "复制成品" button follows a lone finished text.
class ChatTransientAssistantBubble final : public QWidget {
    Q_OBJECT
public:
    using State = ChatPanelModel::TransientAssistantState;

    ChatTransientAssistantBubble(ChatViewServices services, QString text, State state, QWidget* parent = nullptr);

    void setState(const QString& text, State state);
    void retranslate();
    QString text() const { return m_text; }
    State state() const { return m_state; }
    // What the body shows (translated outside streaming).
    QString displayedText() const;

    ChatLoadingDots* loadingDots() const { return m_dots; }
    QLabel* progressLabel() const { return m_progress; }
    ChatMessageContentView* content() const { return m_content; }
    // The header's copy button: "复制回答" (streaming) or "复制错误信息" (error); hidden while loading.
    OverlayCopyButton* headerCopyButton() const { return m_headerCopy; }
    OverlayCopyButton* deliverableCopyButton() const { return m_deliverableCopy; }
    // The orange warning sign of the error state.
    QWidget* warningSign() const { return m_warning; }

private:
    void refresh();

    ChatViewServices m_services;
    QString m_text;
    State m_state;
    QLabel* m_justNow;
    QWidget* m_accessoryMark;
    QWidget* m_warning;
    OverlayCopyButton* m_headerCopy;
    QWidget* m_loadingRow;
    ChatLoadingDots* m_dots;
    QLabel* m_progress;
    ChatMessageContentView* m_content;
    OverlayCopyButton* m_deliverableCopy;
};
