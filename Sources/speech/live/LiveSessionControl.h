#pragma once

#include "model/SpeechTranscriptionContext.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QMutex>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class WakeupSignal;

// The state a live transcription session shares between its uploader, its receiver and
// the voice capture: the stop request, the cancellation, the recognition context and
// whether any text was recognised, all behind one lock. The uploader sleeps in short
// idle waits that a stop, a cancellation or a new context ends at once.
//
// Every operation may be called from any thread; only `waitForMoreAudio` suspends, and
// it must run on the session's own thread.
class LiveSessionControl {
public:
    using Context = std::optional<SpeechTranscriptionContext>;

    struct ContextSnapshot {
        bool ready = false;
        Context context;
    };

    explicit LiveSessionControl(Clock& clock, Context context = std::nullopt, bool contextReady = true);
    LiveSessionControl(const LiveSessionControl&) = delete;
    LiveSessionControl& operator=(const LiveSessionControl&) = delete;

    // Records the first stop and wakes the idle wait; returns the stop time, or nothing
    // when a stop was already recorded (then nothing changes).
    std::optional<QDateTime> requestStop();
    bool stopRequested() const;
    std::optional<QDateTime> stopTime() const;

    // Marks the session cancelled for good and wakes the idle wait.
    void cancel();
    bool isCancelled() const;

    // Stores the final context and wakes the wait in progress (later waits run in full).
    void updateContext(Context context);
    ContextSnapshot contextSnapshot() const;

    void markRecognizedText();
    bool hasRecognizedText() const;

    // A new idle wait of `duration`, ended at once when a stop or cancellation is
    // already recorded. It replaces the previous one, which simply runs out.
    std::shared_ptr<WakeupSignal> makeIdleWait(std::chrono::milliseconds duration);
    // Returns after `duration`, or earlier when stopped, cancelled or given a context.
    QCoro::Task<> waitForMoreAudio(std::chrono::milliseconds duration);

private:
    std::shared_ptr<WakeupSignal> takeIdleWait();

    Clock& m_clock;
    mutable QMutex m_lock;
    std::optional<QDateTime> m_stoppedAt;
    bool m_cancelled = false;
    std::shared_ptr<WakeupSignal> m_idleWait;
    Context m_context;
    bool m_contextReady;
    bool m_recognizedText = false;
};
