#pragma once

#include "chat/messages/ChatViewServices.h"

#include <QList>
#include <QUrl>
#include <QWidget>

class ChatAttachmentThumbnail;
class OverlayCopyButton;
class QLabel;

// What the user sent, right-aligned: the images, the text in a tinted bubble, and a copy
// control on its left that shows only while the pointer is over the message. Short
// messages stay narrow; long or multi-line ones take the usable width.
class ChatUserBubble final : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        QString text;
        QList<QUrl> attachments;
        // Images counted for the width (may differ from the shown ones only by design of
        // the caller).
        int attachmentCount = 0;
        int attachmentSize = 58;
        bool isZoomed = false;
        // 0 or less: no width imposed.
        double availableWidth = 0;
    };

    // The bubble's width for the available width W, given the text's one-line width.
    static double preferredWidth(double textWidth, bool hasInnerLineBreak, int attachmentCount, double attachmentSize,
                                 bool isZoomed, double availableWidth);

    ChatUserBubble(ChatViewServices services, Layout layout, QWidget* parent = nullptr);

    void setLayoutValues(Layout layout);
    const Layout& layoutValues() const { return m_layout; }
    // The bubble's width now, none when no width is imposed.
    std::optional<double> targetWidth() const;
    QList<ChatAttachmentThumbnail*> thumbnails() const { return m_thumbnails; }
    QLabel* textLabel() const { return m_text; }
    OverlayCopyButton* copyButton() const { return m_copy; }
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildThumbnails();
    void applyWidth(bool log);
    void setHovered(bool hovered);

    ChatViewServices m_services;
    Layout m_layout;
    QWidget* m_content;
    QWidget* m_bubble;
    QWidget* m_thumbnailRow;
    QLabel* m_text;
    OverlayCopyButton* m_copy;
    QList<ChatAttachmentThumbnail*> m_thumbnails;
    bool m_hovered = false;
};
