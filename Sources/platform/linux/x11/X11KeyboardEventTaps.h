#pragma once

#include "platform/input/KeyboardEventTap.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class InjectedKeyRegistry;

// Key-event taps on X11. Both layers share one engine on the tap thread:
// - watch: XInput2 raw key events on the root window, on a connection of their own;
//   physical keyboards are `hardware`, the XTEST device is `session`; an XTEST event this
//   process announced to `injected` carries this process as its source;
// - consume: a synchronous passive grab of the key that plays Fn (any modifiers) on the
//   root window. Each grabbed event is answered at once: SyncKeyboard keeps it,
//   ReplayKeyboard hands it to the focused window as if never grabbed (which ends the grab);
// - a watchdog thread replays a grabbed event left unanswered for 250 ms, so the keyboard
//   never stays frozen, and reports the hardware tap disabled by time-out;
// - a connection the socket watch finds broken makes both taps invalid.
// `hardware` is enabled while the grab is held; a grab another client holds leaves the
// taps watching only (`session` enabled). Trusted: an X11 session with XInput 2.1 and XKB.
class X11KeyboardEventTaps final : public KeyboardEventTaps {
public:
    class Engine;

    explicit X11KeyboardEventTaps(QString functionKeyName, QByteArray displayName = {},
                                  std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~X11KeyboardEventTaps() override;

    bool isTrusted() const override;
    std::unique_ptr<KeyboardEventTap> create(KeyboardEventLayer layer, Callback callback, QThread* thread) override;
    // Empty while taps can work, else why not ("noDisplay", "wayland", "noXInput2", ...).
    QString unavailableReason() const { return m_unavailableReason; }
    QString functionKeyName() const { return m_functionKeyName; }
    // The keys this process announces before posting them.
    std::shared_ptr<InjectedKeyRegistry> injectedKeys() const { return m_injected; }

private:
    QString m_functionKeyName;
    QByteArray m_displayName;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
    QString m_unavailableReason;
    std::mutex m_lock;
    std::weak_ptr<Engine> m_engine;
};
