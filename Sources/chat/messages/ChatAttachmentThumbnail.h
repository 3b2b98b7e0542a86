#pragma once

#include "chat/messages/ChatImageCache.h"

#include <QAbstractButton>
#include <QUrl>

#include <functional>

class PanelActionControl;

// One image of a message or of the composer's strip, square and rounded. A click opens the
// full-screen preview (even for a file that no longer reads, which then shows nothing);
// removable ones carry a small remove control at the corner. The file is decoded once, off
// the main thread, at the size drawn; until then the square shows empty.
class ChatAttachmentThumbnail final : public QAbstractButton {
    Q_OBJECT
public:
    ChatAttachmentThumbnail(QUrl url, int size, bool removable, std::function<void(const QUrl&)> onOpen,
                            std::function<void()> onRemove = {}, QWidget* parent = nullptr);

    QUrl url() const { return m_url; }
    // Whether the file's image is decoded and shown (asks for it when it is not).
    bool showsImage() const;
    bool isImageHovered() const { return m_imageHovered; }
    PanelActionControl* removeControl() const { return m_remove; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QRectF imageRect() const;
    ChatImageCache::Lookup lookup() const;

    QUrl m_url;
    int m_size;
    bool m_removable;
    PanelActionControl* m_remove = nullptr;
    bool m_imageHovered = false;
    bool m_closeHovered = false;
};
