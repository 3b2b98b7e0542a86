#pragma once

#include "hud/ProcessingAnimation.h"
#include "hud/TranslationTargets.h"
#include "hud/VisibleWindowTimer.h"
#include "hud/VoiceHUDModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class Clock;
class PanelActionControl;
class ProcessingAnimationView;
class QLabel;
class QMenu;

// What one HUD presentation draws: the dark pill with cancel, waveform and confirm while
// the user speaks, the processing strip, the warning with its close button, and in
// translation mode the language bar above. It only reads the model; its buttons call
// back into the controller.
class VoiceHUDView final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> cancel;
        std::function<void()> confirm;
        std::function<void(const QString&)> chooseLanguage;
        // The failure row's copy button.
        std::function<void()> copy;
    };

    VoiceHUDView(VoiceHUDModel& model, ProcessingAnimationPreferences& animation, const TranslationTargets& targets,
                 const Clock& clock, Actions actions, QWidget* parent = nullptr);

    // Called after each layout of the content.
    std::function<void()> onContentLayout;
    void setReduceMotion(bool reduce);

    // Lays the controls out for the model as it is now.
    void layoutContent();

    // Read by tests and the accessibility tree.
    PanelActionControl* cancelControl() const { return m_cancel; }
    PanelActionControl* confirmControl() const { return m_confirm; }
    PanelActionControl* dismissControl() const { return m_dismiss; }
    // Shown on the failure row while the model has a copy label.
    PanelActionControl* copyControl() const { return m_copy; }
    // The failure message, whole, wrapped over as many lines as it takes.
    QLabel* failureText() const { return m_failureText; }
    // Where the pill is drawn, in the view's pixels.
    QRectF pillRect() const;
    // The model's notice over the pill, shown while there is one.
    QLabel* noticeText() const { return m_noticeText; }
    PanelActionControl* languageControl() const { return m_language; }
    ProcessingAnimationView* processingView() const { return m_processing; }
    QMenu* languageMenu() const { return m_menu; }
    // Rebuilds the language menu from the model (also done before it opens).
    void rebuildLanguageMenu();
    QString waveformAccessibilityLabel() const;
    // The chosen translation target as the language bar shows it.
    QString shownLanguageName() const;
    bool isWaveAnimating() const { return m_waveTicks->isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Geometry;
    Geometry layoutGeometry() const;
    void paintWaveform(QPainter& painter, const QRectF& box, double width) const;
    void applyWindowShape(const Geometry& g);

    VoiceHUDModel& m_model;
    ProcessingAnimationPreferences& m_animation;
    const TranslationTargets& m_targets;
    const Clock& m_clock;
    Actions m_actions;
    bool m_reduceMotion = false;
    // Cut the window to the drawn shapes: X11 without a compositing manager.
    bool m_shapeWindow = false;
    PanelActionControl* m_cancel;
    PanelActionControl* m_confirm;
    PanelActionControl* m_dismiss;
    PanelActionControl* m_copy;
    QLabel* m_failureText;
    QLabel* m_noticeText;
    PanelActionControl* m_language;
    QMenu* m_menu;
    ProcessingAnimationView* m_processing;
    VisibleWindowTimer* m_waveTicks;
};
