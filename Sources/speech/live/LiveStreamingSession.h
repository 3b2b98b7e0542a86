#pragma once

#include "speech/live/LiveSessionControl.h"
#include "speech/live/LiveTranscriptionSession.h"
#include "speech/ProviderTranscriptionResult.h"
#include "speech/live/SessionThread.h"
#include "speech/SpeechHttpSession.h"
#include "speech/TranscriptionSettings.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppLogger;
class StreamingSocket;

// The common part of the live sessions: a transcription that runs while the recorder is still writing its WAV file: it follows
// the file, streams it to the speech service, and after the stop returns the transcript.
// It never throws to its user: failures are logged and `finish()` returns nothing, so
// that the caller transcribes the finished file instead. Made by LiveGPTSession::create
// and LiveDoubaoSession::create.
//
// Use from one thread: creating, `start`, `finish` and dropping the session happen on the
// thread that created it, which runs its work. `requestStop`, `cancel`, `stopRequested`,
// `hasRecognizedText` and `control()` may be used from any thread.
//
//     session->start();                          // when recording starts
//     session->requestStop();                    // once the recorder has stopped
//     auto result = co_await session->finish();  // the transcript, or nothing
//     session->cancel();                         // when the recording is abandoned, and at the end
class LiveStreamingSession : public LiveTranscriptionSession, public std::enable_shared_from_this<LiveStreamingSession> {
public:
    // Gets each new preview text, on the session's thread.
    using PartialHandler = std::function<void(const QString& preview)>;

    ~LiveStreamingSession() override;
    LiveStreamingSession(const LiveStreamingSession&) = delete;
    LiveStreamingSession& operator=(const LiveStreamingSession&) = delete;

    // Connects and streams from the session thread's event loop; returns at once. A
    // session cancelled before that never connects.
    void start() override;
    // Records the user's stop once: the rest of the file goes out, then the end of the audio.
    void requestStop() override = 0;
    // Stops, waits at most 12 s for the final transcript, and cancels the session.
    QCoro::Task<std::optional<ProviderTranscriptionResult>> finish() override = 0;
    // Ends everything at once; the socket closes with 1001. Any number of times.
    void cancel() override = 0;

    bool stopRequested() const { return m_control.stopRequested(); }
    bool hasRecognizedText() const { return m_control.hasRecognizedText(); }
    // The stop, cancellation and recognition context shared with the caller.
    LiveSessionControl& control() override { return m_control; }

protected:
    LiveStreamingSession(QString audioPath, QString apiKey, TranscriptionSettings settings, PartialHandler onPartial,
                             SpeechServices services, AppLogger* logger,
                             std::optional<SpeechTranscriptionContext> context = std::nullopt, bool contextReady = true);

    // The upload's start, on the session's thread.
    virtual void startUpload() = 0;
    // Closes the socket with 1001 now on the session's thread, or from its event loop.
    void closeSocketFromAnyThread();
    void closeSocket();

    template <typename Session>
    std::shared_ptr<Session> self()
    {
        return std::static_pointer_cast<Session>(shared_from_this());
    }

    const QString m_audioPath;
    const QString m_apiKey;
    const TranscriptionSettings m_settings;
    const PartialHandler m_onPartial;
    Clock& m_clock;
    AppLogger* const m_logger;
    LiveSessionControl m_control;
    const SessionThread m_thread;

    std::unique_ptr<StreamingSocket> m_socket;
    bool m_uploadStarted = false;
    bool m_receiveRunning = false;
    QDateTime m_startedAt;
};
