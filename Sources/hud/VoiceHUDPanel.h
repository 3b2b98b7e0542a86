#pragma once

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class HudTimers;
class VoiceHUDView;

// The content of a HUD panel: holds the view and runs the panel's opacity changes. Each
// change starts a new generation, so the late completion of an older one is dropped.
class VoiceHUDPresentationView final : public QWidget {
    Q_OBJECT
public:
    VoiceHUDPresentationView(HudTimers& timers, QWidget* parent);

    void setContent(VoiceHUDView* view);
    VoiceHUDView* content() const;

    int animationGeneration() const { return m_animationGeneration; }
    double opacity() const { return m_opacity; }
    // Fades from `from` (else the opacity now) to `to`; `completion` runs once at the end
    // unless a newer change came first. A zero duration is instant.
    void animateOpacity(std::optional<double> from, double to, double seconds, std::function<void()> completion);
    // Stops any change (its completion is dropped) and shows the panel fully.
    void resetAnimation();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyOpacity(double value);

    HudTimers& m_timers;
    QPointer<VoiceHUDView> m_content;
    int m_animationGeneration = 0;
    double m_opacity = 1;
    QPointer<class QVariantAnimation> m_animation;
    // The fade where the platform has no window opacity.
    class QGraphicsOpacityEffect* m_fade = nullptr;
};

// A floating panel that never takes the focus: frameless tool window on top of the
// others, on every desktop, translucent; dragged by its background.
class VoiceHUDPanel final : public QWidget {
    Q_OBJECT
public:
    VoiceHUDPanel(QSizeF contentSize, HudTimers& timers);

    VoiceHUDPresentationView* presentation() const { return m_presentation; }
    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(QSizeF size);
    // Clicks pass through while the voice-input regression harness runs.
    void setIgnoresMouseEvents(bool ignores);
    // Orders the panel in without activating the program.
    void orderFront();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSizeF m_contentSize;
    VoiceHUDPresentationView* m_presentation;
    std::optional<QPoint> m_dragOffset;
};

// Window flags and attributes shared by the HUD and the labelling panels.
void makeNonActivatingPanel(QWidget* window);
// After the window is mapped: on every desktop where the window manager has desktops.
void showOnAllDesktops(QWidget* window);
