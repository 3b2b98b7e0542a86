#pragma once

#include <QPushButton>

#include <functional>
#include <memory>

class MainTimers;
class QVariantAnimation;
class MotionPreference;

// The application's shared button look: plain (no frame, no padding), bordered or
// prominent, with the press and hover feedback every button shares: a translucent
// overlay while hovered or pressed, a slight shrink while pressed that lingers 0.14 s
// after the release, the pointing-hand cursor while enabled, and 0.4 opacity while
// disabled. Changes of the look ease out over 0.1 s, or snap when the desktop asks
// for reduced motion.
class FeedbackButton : public QPushButton {
    Q_OBJECT
public:
    enum class Appearance { plain, bordered, prominent };
    enum class ControlSize { mini, small, regular, large, extraLarge };

    static constexpr int lingerMs = 140;
    static constexpr int easeMs = 100;

    // What the feedback draws: the overlay's fill and border opacity and the scale.
    struct Look {
        double fill = 0;
        double border = 0;
        double scale = 1;

        bool operator==(const Look&) const = default;
    };

    explicit FeedbackButton(const QString& text = {}, Appearance appearance = Appearance::bordered,
                            QWidget* parent = nullptr);

    Appearance appearance() const { return m_appearance; }
    void setControlSize(ControlSize size);
    // A destructive action: a red label unless prominent (white there).
    void setDestructive(bool destructive);
    // Keeps the ordinary cursor instead of the pointing hand.
    void setNativeCursor(bool native);
    // The secondary foreground style (dimmer label).
    void setSecondary(bool secondary);
    // An icon painted before the label, redrawn on every paint (a spinner, a check mark).
    void setLeadingPainter(std::function<void(QPainter&, const QRectF&)> painter, int size = 0);
    // Where the release delay comes from; the event loop unless a test gives its own.
    void setTimers(MainTimers& timers) { m_timers = &timers; }

    // Whether the pressed look shows now (pressed, or released less than 0.14 s ago).
    bool showsPressedLook() const;
    bool hovering() const { return m_hovering; }
    // The scale the pressed look draws with: 0.97, or 1 when motion is reduced.
    double pressedScale() const;
    // The look drawn now, and whether it is still easing towards a new one.
    Look shownLook() const { return m_shown; }
    bool isEasing() const;
    // Space between the frame and the label, by appearance and control size.
    QMargins padding() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The desktop's reduce-motion choice for every button; none means full motion.
    static void setMotionPreference(std::shared_ptr<MotionPreference> preference);
    static std::shared_ptr<MotionPreference> motionPreference();
    static bool reducesMotion();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateCursor();
    Look targetLook() const;
    // Moves the shown look towards the target: eased, or at once when `snap` is set or
    // motion is reduced.
    void refreshLook(bool snap = false);

    Appearance m_appearance;
    ControlSize m_controlSize = ControlSize::regular;
    bool m_destructive = false;
    bool m_nativeCursor = false;
    bool m_secondary = false;
    bool m_hovering = false;
    bool m_lingering = false;
    // Each press or release starts a new linger period; a late step of an older one is void.
    quint64 m_pressGeneration = 0;
    MainTimers* m_timers;
    Look m_shown;
    Look m_from;
    Look m_target;
    QVariantAnimation* m_ease;
    std::function<void(QPainter&, const QRectF&)> m_leading;
    int m_leadingSize = 0;
};
