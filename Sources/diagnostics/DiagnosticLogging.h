#pragma once

#include <QUuid>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>

// The process-wide diagnostic logging mode. Each switch from off to on starts a new
// logging session; writers queue work under the session current when they queued it
// and write only if that session is still the active one.
class DiagnosticLogging {
public:
    // One relaxed load once the start-up default is known: the off path of every log
    // call costs no more than that.
    static bool isEnabled()
    {
        const int known = s_enabled.load(std::memory_order_relaxed);
        return known >= 0 ? known != 0 : readEnabled();
    }
    static std::optional<QUuid> sessionID();
    static void setEnabled(bool enabled);

    // Runs `body` under the logging lock only if `id` names the active session.
    // Returns whether it ran (void bodies) or the body's result. Exceptions pass through.
    template <typename Body>
    static auto record(std::optional<QUuid> id, Body&& body)
    {
        using Result = std::invoke_result_t<Body>;
        std::lock_guard guard(lock());
        const bool active = id && activeSession() && *id == *activeSession();
        if constexpr (std::is_void_v<Result>) {
            if (!active)
                return false;
            body();
            return true;
        } else {
            if (!active)
                return std::optional<Result>();
            return std::optional<Result>(body());
        }
    }

    // The start-up default from the information dictionary value
    // "ZenuDiagnosticLoggingDefaultEnabled": on only for a Boolean true.
    static bool defaultEnabled(const QVariant& infoValue);

private:
    static bool readEnabled();
    static std::recursive_mutex& lock();
    // -1 until the start-up default is read, then 0 or 1; written under the lock.
    static inline std::atomic<int> s_enabled {-1};
    static std::optional<QUuid>& activeSession();
};
