#pragma once

#include "chat/messages/ChatViewServices.h"
#include "configuration/InterfaceLanguage.h"
#include "model/assistant/AssistantNote.h"

#include <QWidget>

class ChatMessageContentView;
class ChatUserBubble;
class OverlayCopyButton;
class QLabel;

// One stored note of the conversation. An answer: the brand mark, its time and a copy
// button over the answer's text and blocks, and a "复制成品" button when the answer has one
// finished text but no block. A request (or a system note): the user bubble.
class ChatMessageBubble final : public QWidget {
    Q_OBJECT
public:
    ChatMessageBubble(ChatViewServices services, AssistantNote note, bool isZoomed, double availableWidth,
                      QWidget* parent = nullptr);

    static bool shouldShowScreenshotPreview(const AssistantNote& note);
    // Short date and time in the locale of the interface language.
    static QString formattedDate(const QDateTime& date, InterfaceLanguage language);

    void setNote(const AssistantNote& note);
    void setSizing(bool isZoomed, double availableWidth);
    const AssistantNote& note() const { return m_note; }
    void retranslate();

    // Answers only (else none).
    ChatMessageContentView* content() const { return m_content; }
    OverlayCopyButton* answerCopyButton() const { return m_answerCopy; }
    OverlayCopyButton* deliverableCopyButton() const { return m_deliverableCopy; }
    QLabel* dateLabel() const { return m_date; }
    // Requests only (else none).
    ChatUserBubble* userBubble() const { return m_user; }

private:
    void build();
    void refresh();

    ChatViewServices m_services;
    AssistantNote m_note;
    bool m_isZoomed;
    double m_availableWidth;
    bool m_isAssistant = false;
    ChatMessageContentView* m_content = nullptr;
    OverlayCopyButton* m_answerCopy = nullptr;
    OverlayCopyButton* m_deliverableCopy = nullptr;
    QLabel* m_date = nullptr;
    ChatUserBubble* m_user = nullptr;
};
