#pragma once

#include "platform/Pasteboard.h"

#include "platform/input/SyntheticKeys.h"
#include "platform/input/TerminalPasteKey.h"
#include "platform/wayland/PortalSessionLife.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class InjectedKeyRegistry;
class PortalKeysSignals;

// The paste shortcut through the RemoteDesktop portal: a keyboard session (with the
// clipboard when asked) started on first use and kept, its restore token stored (0600) so a consent dialog comes once;
// keys go as evdev codes through the compositor's real input path. A start still waiting
// on a dialog when a paste needs it fails that paste and goes on in the background up to
// its own deadline; a start that ended without a session is tried again on the next
// paste. Every press sent is matched by its release, also after an error. A paste awaits
// the session's start and each key call's answer on its own (the keys' creating) thread,
// which it never blocks, one paste after the other. A session the desktop ended (the user
// stopped remote control from its indicator) stays ended until the next paste asks anew;
// one refused for want of an app id is not asked for again on this front end.
class PortalSyntheticKeys final : public SyntheticKeys {
public:
    // appIdRequired: the desktop wants a registered app id (xdg-desktop-portal 1.21 and later)
    // or refused the one given. unavailable: the desktop offers no remote-desktop portal at
    // all. endedByDesktop: the desktop closed the session while its portal lived on.
    enum class State { idle, starting, started, refused, cancelled, timedOut, failed, appIdRequired, unavailable, endedByDesktop };

    struct Options {
        // Each step of the start (CreateSession, SelectDevices, Start).
        std::chrono::milliseconds startDeadline {std::chrono::seconds(60)};
        // How long a paste waits for a session being started: long enough for a slow
        // desktop under load, short enough that an unanswered dialog gives the text back.
        std::chrono::milliseconds pasteWait {std::chrono::seconds(10)};
        // Each key call.
        std::chrono::milliseconds keyDeadline {std::chrono::seconds(1)};
        // Asks for the Clipboard portal inside the session (GNOME's way to the clipboard).
        bool requestClipboard = false;
    };

    // The restore token lives at `restoreTokenPath`; `injected` hears of every key first.
    PortalSyntheticKeys(QDBusConnection bus, QString restoreTokenPath, std::shared_ptr<InjectedKeyRegistry> injected,
                        Options options);
    PortalSyntheticKeys(QDBusConnection bus, QString restoreTokenPath, std::shared_ptr<InjectedKeyRegistry> injected = {});
    ~PortalSyntheticKeys() override;

    QCoro::Task<bool> sendPaste(std::optional<QString> windowClass, std::chrono::milliseconds budget) override;

    // Starts the session unless one is started or starting; blocks up to `wait` for it.
    bool ensureSession(std::chrono::milliseconds wait);
    State state() const;
    PortalSessionLife life() const;
    static QString stateName(State state);
    // The started session, when the desktop enabled its clipboard.
    std::optional<QString> clipboardSession() const;
    // The session's object path; empty while none is started.
    QString sessionPath() const;
    // The session died with the portal (the desktop's backend, the front end, or its
    // Closed): a new one is started at once in the background, with the stored restore
    // token; one still starting is dropped when it ends and started again. Keys sent to a
    // dead session would be lost without an error.
    void sessionLost();
    // The desktop closed `session` while every portal name kept its owner: it stays ended
    // until the next paste. Nothing for a session that is no longer ours.
    void sessionEndedByDesktop(const QString& session);
    // A new front end: an app id the old one refused may be taken now.
    void frontEndChanged();
    // Lost with the portal and not started since: a paste fails for the portal, not for
    // the desktop's answer.
    bool lostWithPortal() const;
    // Whether the session's clipboard carries our writes to the other applications: a
    // session not started (or refused before) is started again, and reads as starting.
    PasteboardReach clipboardReach();

private:
    struct StartResult {
        // none: started.
        PortalSessionLife::Refusal refusal;
        QString session;
        bool clipboard = false;
        PasteboardReach clipboardReach = PasteboardReach::noSession;
    };
    // Starts one session: its state, path and whether the desktop enabled its clipboard.
    StartResult startOnce();
    void runStart();
    // The session awaited and the chord's keys sent, by `deadline`.
    QCoro::Task<bool> paste(PasteChord chord, std::chrono::steady_clock::time_point deadline);
    // One key to `session`; false when the call failed or had no answer within `timeout`.
    // Needs nothing of the keys, so releases still go out after they are gone.
    static QCoro::Task<bool> sendKey(QDBusConnection bus, QString session, std::shared_ptr<InjectedKeyRegistry> injected,
                                     int evdevCode, bool press, std::chrono::milliseconds timeout);

    QDBusConnection m_bus;
    QString m_tokenPath;
    std::shared_ptr<InjectedKeyRegistry> m_injected;
    Options m_options;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    PortalSessionLife m_life;
    QString m_session;
    bool m_clipboardEnabled = false;
    PasteboardReach m_clipboardReach = PasteboardReach::noSession;
    // The starter thread is making a round (a round begun meanwhile is made by it too).
    bool m_starterBusy = false;
    // When the last start ended refused.
    std::chrono::steady_clock::time_point m_answeredAt;
    std::thread m_starter;
    // Tells the keys' thread of each ended start and stroke; gone with the keys.
    std::unique_ptr<PortalKeysSignals> m_signals;
    // A paste is on its way (keys' thread only).
    bool m_pasting = false;
};
