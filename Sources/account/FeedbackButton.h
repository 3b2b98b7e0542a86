#pragma once

#include <QPushButton>
#include <QTimer>

// The application's shared button look: plain (no frame, no padding), bordered or
// prominent, with the press and hover feedback every button shares: a translucent
// overlay while hovered or pressed, a slight shrink while pressed that lingers 0.14 s
// after the release, the pointing-hand cursor while enabled, and 0.4 opacity while
// disabled.
class FeedbackButton : public QPushButton {
    Q_OBJECT
public:
    enum class Appearance { plain, bordered, prominent };

    explicit FeedbackButton(const QString& text = {}, Appearance appearance = Appearance::bordered,
                            QWidget* parent = nullptr);

    // The secondary foreground style (dimmer label).
    void setSecondary(bool secondary);
    // An icon painted before the label, redrawn on every paint (a spinner, a check mark).
    void setLeadingPainter(std::function<void(QPainter&, const QRectF&)> painter, int size = 0);
    // Whether the pressed look shows now (pressed, or released less than 0.14 s ago).
    bool showsPressedLook() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QMargins padding() const;

    Appearance m_appearance;
    bool m_secondary = false;
    bool m_hovering = false;
    bool m_lingering = false;
    QTimer m_linger;
    std::function<void(QPainter&, const QRectF&)> m_leading;
    int m_leadingSize = 0;
};
