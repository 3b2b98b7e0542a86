#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QThread;

// The two levels at which key events are watched: events of physical keyboards
// (`hardware`) and events posted by programs (`session`).
enum class KeyboardEventLayer { hardware, session };

inline QString keyboardEventLayerName(KeyboardEventLayer layer)
{
    return layer == KeyboardEventLayer::hardware ? QStringLiteral("hardware") : QStringLiteral("session");
}

// One key event as a tap delivers it. Key codes are key positions (63 is the key that
// plays Fn), flags are event flags (EventFlag), the time stamp is in nanoseconds.
struct KeyboardEvent {
    static constexpr std::uint32_t keyDown = 10;
    static constexpr std::uint32_t keyUp = 11;
    static constexpr std::uint32_t flagsChanged = 12;
    // Notices that the tap was switched off; the tap stays valid.
    static constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
    static constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
    // Notice that a new key map moved keys: the taps are to be made anew.
    static constexpr std::uint32_t keymapChanged = 0xFFFFFFFD;

    std::uint32_t type = keyDown;
    std::uint32_t keyCode = 0;
    std::uint64_t flags = 0;
    std::uint64_t timestamp = 0;
    bool isRepeat = false;
    // 0 for a physical keyboard, else the process that posted it (-1 when unknown).
    qint64 sourceProcessID = 0;
};

enum class KeyboardEventVerdict { pass, consume };

// One active tap of one layer. Its events reach the callback given at creation on the
// thread given there; the callback's verdict decides whether applications get the event.
class KeyboardEventTap {
public:
    virtual ~KeyboardEventTap() = default;
    virtual bool isValid() const = 0;
    virtual bool isEnabled() const = 0;
    // Switches a valid tap back on after a disabled notice.
    virtual void enable() = 0;
    // Stops it for good; no callback runs once this returns.
    virtual void invalidate() = 0;
};

class KeyboardEventTaps {
public:
    using Callback = std::function<KeyboardEventVerdict(const KeyboardEvent&)>;

    virtual ~KeyboardEventTaps() = default;
    // Whether this process may watch and hold back keys at all.
    virtual bool isTrusted() const = 0;
    // Null when the tap cannot be created. Callbacks run on `thread`.
    virtual std::unique_ptr<KeyboardEventTap> create(KeyboardEventLayer layer, Callback callback, QThread* thread) = 0;
    // Why the desktop's own shortcut service gives no keys ("shortcutsMissing",
    // "refused", "cancelled", "timedOut", "failed", "appIdRequired", "unassigned" for no
    // dictation key, "waiting" while the desktop has not answered yet, or "portalGone" while
    // the desktop's portal restarts); empty when the usual permission advice fits.
    virtual QString desktopShortcutsProblem() const { return {}; }
    // The desktop's own name of the keys that start a dictation, where the desktop assigns
    // them instead of the Fn key being watched; empty otherwise.
    virtual QString dictationKeyTitle() const { return {}; }
    // Where the desktop assigns the keys (in its own shortcut settings): the keys it shows
    // for each Fn gesture ("dictation", "translation", "assistant"), empty for one it holds
    // no key for; none where the program watches the keys itself.
    virtual std::optional<QMap<QString, QString>> desktopKeyTitles() const { return std::nullopt; }
};

// What the system itself does with the Fn key pressed alone, as its stored integer.
class SystemFnSetting {
public:
    virtual ~SystemFnSetting() = default;
    // None when nothing is stored.
    virtual std::optional<qint64> read() = 0;
    // False when it could not be written; `error` says why.
    virtual bool write(qint64 value, QString* error) = 0;
};
