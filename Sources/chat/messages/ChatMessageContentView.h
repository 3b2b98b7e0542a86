#pragma once

#include "chat/messages/ChatMessageSegmentParser.h"
#include "chat/messages/ChatViewServices.h"

#include <QWidget>

class QVBoxLayout;

// An answer as the chat shows it, stored or still streaming: its text segments verbatim and
// its copyable blocks framed with their own copy buttons. Reparsed on every change of text.
class ChatMessageContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageContentView(ChatViewServices services, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    const QList<ChatMessageSegment>& segments() const { return m_segments; }
    // The segment views in order: QLabel for text, ChatCopyableBlockView for blocks.
    QList<QWidget*> segmentViews() const { return m_views; }
    void retranslate();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void logCopyableBlocks() const;

    ChatViewServices m_services;
    QVBoxLayout* m_column;
    QString m_text;
    QList<ChatMessageSegment> m_segments;
    QList<QWidget*> m_views;
    bool m_shownOnce = false;
};
