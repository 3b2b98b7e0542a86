#pragma once

#include "platform/input/KeyStateReader.h"
#include "platform/input/KeyboardEventTap.h"

#include <QList>
#include <QString>

#include <memory>

class InjectedKeyRegistry;
class PortalGlobalShortcuts;

// The desktop's global shortcuts standing in for the Fn key: each shortcut plays the
// keys of one Fn gesture (dictation: Fn; translation: Fn+Shift; assistant: Fn+Space),
// pressed on Activated and released on Deactivated, timed on receipt (the portal's time
// stamps are 0). Both layers hear the same events; verdicts change nothing, the desktop
// already took the keys. Activations while this process's own paste keys are in flight
// are dropped with their release.
class PortalKeyboardEventTaps final : public KeyboardEventTaps {
public:
    static constexpr const char* dictation = "dictation";
    static constexpr const char* translation = "translation";
    static constexpr const char* assistant = "assistant";

    // `shortcuts` lives on the main thread; `injected` knows the paste's evdev keys.
    PortalKeyboardEventTaps(std::shared_ptr<PortalGlobalShortcuts> shortcuts,
                            std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~PortalKeyboardEventTaps() override;

    // True while the session binds or is bound.
    bool isTrusted() const override;
    std::unique_ptr<KeyboardEventTap> create(KeyboardEventLayer layer, Callback callback, QThread* thread) override;
    // Also "unassigned": bound, but the desktop holds no key for dictation.
    QString desktopShortcutsProblem() const override;
    // The trigger the desktop shows for the dictation shortcut.
    QString dictationKeyTitle() const override;
    std::optional<QMap<QString, QString>> desktopKeyTitles() const override;

    // The key events one shortcut's press or release plays.
    static QList<KeyboardEvent> eventsFor(const QString& id, bool press, std::uint64_t timestamp);
    // The key positions a shortcut holds down while active.
    static QList<std::uint32_t> keysOf(const QString& id);

private:
    class Tap;
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
};

// The key state the active shortcuts make: Fn (63) while any is held, Shift (56) with
// translation, Space (49) with the assistant. Callable from any thread.
class PortalKeyStateReader final : public KeyStateReader {
public:
    explicit PortalKeyStateReader(std::shared_ptr<PortalGlobalShortcuts> shortcuts);
    std::uint64_t functionFlags() const override;
    bool keyIsDown(std::uint32_t keyCode) const override;

private:
    std::shared_ptr<PortalGlobalShortcuts> m_shortcuts;
};
