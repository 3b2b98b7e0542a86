#pragma once

#include <QWidget>

class OverlayCopyButton;
class PanelActionControl;
class QLabel;
class QScrollArea;
class QStackedLayout;
class ScreenOverlayController;
class ScreenOverlayModel;

// The overlay panel's face, redrawn from the model: the result card (header with pin and
// close, a loading, result or error body with a copy control), the reply toast, or the
// toast that follows the input (its text and a close control).
class ScreenOverlayView final : public QWidget {
    Q_OBJECT
public:
    ScreenOverlayView(ScreenOverlayController& controller, ScreenOverlayModel& model, QWidget* parent = nullptr);

    enum class Layout { resultCard, replyToast, followingToast };
    Layout layout() const;

    PanelActionControl* pinControl() const { return m_pin; }
    PanelActionControl* closeControl() const { return m_close; }
    PanelActionControl* echoCloseControl() const { return m_echoClose; }
    OverlayCopyButton* copyButton() const { return m_copy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    double cornerRadius() const;
    // Without a compositing manager the see-through corners would show black.
    void applyWindowShape();

    ScreenOverlayController& m_controller;
    ScreenOverlayModel& m_model;
    QStackedLayout* m_pages;
    QWidget* m_card;
    QLabel* m_prompt;
    PanelActionControl* m_pin;
    PanelActionControl* m_close;
    QLabel* m_loadingText;
    QWidget* m_loadingBody;
    QWidget* m_resultBody;
    QLabel* m_resultText;
    OverlayCopyButton* m_copy;
    QLabel* m_replyText;
    QWidget* m_echo;
    QLabel* m_echoText;
    PanelActionControl* m_echoClose;
    bool m_shapeWindow = false;
};

// The pulsing frame around the region a result card talks about, with its caption.
class OverlayTargetHighlightView final : public QWidget {
    Q_OBJECT
public:
    explicit OverlayTargetHighlightView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double m_scale = 0.985;
    class QVariantAnimation* m_pulse = nullptr;
};
