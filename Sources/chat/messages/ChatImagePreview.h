#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

class ChatPanelController;
class EscapeMonitor;
class QWidget;

// One attachment shown over the whole screen under the pointer, above the chat panel; it
// takes the keyboard, and Escape (ours, or typed elsewhere) closes only it. While it shows
// the chat panel's monitors rest; closing it gives them and the composer back.
class ChatImagePreview final : public QObject {
    Q_OBJECT
public:
    ChatImagePreview(ChatPanelController& panel, std::shared_ptr<EscapeMonitor> escapeMonitor, QObject* parent = nullptr);
    ~ChatImagePreview() override;

    // False (nothing shown) when the file is not a readable image.
    bool show(const QUrl& url);
    void hide(const QString& reason);
    // The voice HUD asks this first: true when a shown preview was closed.
    bool dismissForEscapeIfVisible();
    bool isVisible() const;
    QWidget* window() const { return m_window.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDecodedImage();
    // Where the picture is drawn in the window; empty before it is decoded.
    QRect shownPictureRect() const;

    ChatPanelController& m_panel;
    std::shared_ptr<EscapeMonitor> m_escapeMonitor;
    QPointer<QWidget> m_window;
    QString m_path;
    QSize m_box;
};
