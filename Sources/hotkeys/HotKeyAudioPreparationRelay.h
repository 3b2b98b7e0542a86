#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <mutex>
#include <utility>

// The process-wide switchboard between the hot-key layer, which sees a voice key go
// down before the main thread does, and the recorder, which installs three callbacks:
// start (open the microphone for a press at that time), cancel and confirm. Callbacks
// are copied under the lock and called after it is released, on the caller's thread.
class HotKeyAudioPreparationRelay {
public:
    using Start = std::function<void(const QDateTime& triggeredAt)>;
    using Callback = std::function<void()>;

    static HotKeyAudioPreparationRelay& shared();

    void attach(Start start, Callback cancel, Callback confirm);
    // The system hot keys of voice actions; partial-screenshot pairs are left out.
    void setBindings(const QList<std::pair<HotKeyAction, HotKeyBinding>>& bindings);
    // While blocked nothing is prepared or confirmed; blocking cancels.
    void setBlocked(bool blocked);
    void prepare(HotKeyAction action, const QDateTime& triggeredAt);
    // A raw key-down: prepares when a voice binding has exactly this key and mask.
    void prepare(std::uint32_t keyCode, std::uint32_t modifiers, const QDateTime& triggeredAt);
    // Cancels, blocked or not, except for an Fn chord that keeps the recorder.
    void cancelPreparation(const QString& reason);
    void confirmStart(HotKeyAction action);

private:
    std::mutex m_lock;
    Start m_start;
    Callback m_cancel;
    Callback m_confirm;
    bool m_blocked = false;
    QList<std::pair<HotKeyAction, HotKeyBinding>> m_bindings;
};
