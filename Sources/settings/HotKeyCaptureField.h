#pragma once

#include "platform/input/KeyCaptureTaps.h"
#include "platform/input/KeyPositions.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;

// What a capture has seen so far, shared by both capture paths and kept while the capture
// cell is drawn anew: the Fn hold-back (Fn pressed and released alone is reported once, on
// the release; an Fn release after a key pressed with Fn not at all) and the modifiers the
// application's own key events say are held.
class KeyCaptureState {
public:
    // Whether the event (10 key-down, 12 modifier change) is held back.
    bool holdsBack(std::uint32_t type, std::uint32_t keyCode, bool functionFlag);
    bool pending() const { return m_pending; }

    // Flags of the modifiers held (the key that plays Fn as Fn).
    std::uint64_t heldFlags = 0;

private:
    bool m_pending = false;
};

// The cell in which the user presses a new shortcut. While active it takes every key press
// and modifier change of the application (Escape and Ctrl+Q too) and reports them through
// `onCapture`; with low-level watchers it also reports what the whole session types
// through `onCaptureLowLevel`, but only while one of our windows is the active one.
class HotKeyCaptureField final : public QWidget {
    Q_OBJECT
public:
    // The Qt event and the flags of the modifiers held (the key that plays Fn as Fn).
    using OnCapture = std::function<void(const QKeyEvent& event, std::uint64_t heldFlags)>;
    using OnCaptureLowLevel = std::function<void(std::uint32_t type, std::uint32_t keyCode, std::uint64_t flags)>;

    struct Sources {
        KeyPositions positions = KeyPositions::standardEvdev();
        // The modifiers held now, read when the field starts capturing; none: the state's.
        std::function<std::uint64_t()> heldFlags;
        // The low-level path; null: the application's own key events only.
        KeyCaptureTaps* lowLevel = nullptr;
        std::shared_ptr<KeyCaptureState> state;
        // Whether one of our windows is active; the application state when empty.
        std::function<bool()> applicationActive;
    };

    HotKeyCaptureField(QString bindingText, bool compact, Sources sources, QWidget* parent = nullptr);
    ~HotKeyCaptureField() override;

    void setOnCapture(OnCapture onCapture) { m_onCapture = std::move(onCapture); }
    void setOnCaptureLowLevel(OnCaptureLowLevel onCaptureLowLevel) { m_onCaptureLowLevel = std::move(onCaptureLowLevel); }
    void setBindingText(const QString& text);
    QString bindingText() const { return m_bindingText; }
    void setCaptureActive(bool active);
    bool isCaptureActive() const { return m_captureActive; }
    // Monitors installed: the capture is active and the field is in a shown window.
    bool isCapturing() const { return m_filterInstalled; }
    bool hasLowLevelWatch() const { return m_watch != nullptr; }

    // A running low-level watch handed from a cell that goes to the one replacing it, so
    // keys typed while the cells are swapped are not lost.
    struct LowLevelWatch {
        std::unique_ptr<KeyCaptureTaps::Watch> watch;
        std::shared_ptr<QPointer<HotKeyCaptureField>> target;
    };
    LowLevelWatch takeLowLevelWatch();
    void adoptLowLevelWatch(LowLevelWatch watch);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void install();
    void remove();
    bool handle(QKeyEvent& event);
    void handleLowLevel(KeyboardEventLayer layer, const KeyboardEvent& event);
    bool applicationActive() const;

    QString m_bindingText;
    bool m_compact;
    Sources m_sources;
    OnCapture m_onCapture;
    OnCaptureLowLevel m_onCaptureLowLevel;
    bool m_captureActive = false;
    bool m_filterInstalled = false;
    std::unique_ptr<KeyCaptureTaps::Watch> m_watch;
    // Where the watch's events go.
    std::shared_ptr<QPointer<HotKeyCaptureField>> m_watchTarget;
};
