#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

class ChatComposerTextEdit;
class ChatPanelController;
class PanelActionControl;
class QHBoxLayout;
class QLabel;
class QPainter;
class QRectF;

// The bottom of the expanded chat panel: the images attached to the next message, the
// status line, and the composer box (the text view above the screenshot, image-picker and
// send buttons). Sending turns the draft and the images into one assistant request; sends
// may overlap, the panel's model counts those in flight.
class ChatComposerBar final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // One assistant turn, typed ("forced_ai_chat"), with its images; ends with the turn.
        std::function<QCoro::Task<>(QString prompt, QList<QUrl> images)> submit;
        // The region screenshot key as shown to the user.
        std::function<QString()> screenshotShortcutText;
        // A removable thumbnail of a pending image; none: the image alone.
        std::function<QWidget*(const QUrl& url, int size, std::function<void()> remove)> makeThumbnail;
    };

    ChatComposerBar(ChatPanelController& controller, Services services, QWidget* parent = nullptr);

    ChatComposerTextEdit* composer() const { return m_composer; }
    bool canSend() const;
    bool attachmentControlsDisabled() const;
    bool isInputFocused() const { return m_isInputFocused; }

    // The send button's and Return's action.
    void send();
    // The screenshot key was bound anew: its button's help names the new binding.
    void shortcutsChanged();

private:
    PanelActionControl* makeButton(const QString& logLabel, const QString& accessibilityLabel, const QString& helpText,
                                   std::function<void()> action, bool* hovered,
                                   std::function<void(QPainter&, const QRectF&)> face);
    void paintSendButton(QPainter& painter, const QRectF& bounds) const;
    void refresh();
    QString screenshotHelp() const;
    void rebuildAttachmentRow();

    ChatPanelController& m_controller;
    Services m_services;
    ChatComposerTextEdit* m_composer;
    QWidget* m_box;
    QWidget* m_attachmentRow;
    QHBoxLayout* m_thumbnails;
    QLabel* m_counter;
    QLabel* m_status;
    PanelActionControl* m_screenshotButton;
    PanelActionControl* m_pickerButton;
    PanelActionControl* m_sendButton;
    QList<QUrl> m_shownAttachments;
    bool m_isInputFocused = false;
    bool m_screenshotHovered = false;
    bool m_pickerHovered = false;
    bool m_sendHovered = false;
};
