#pragma once

#include "speech/providers/LiveDoubaoDiagnostics.h"
#include "speech/live/LiveStreamingSession.h"

#include <chrono>

class WakeupSignal;

// The live session of doubao-stream and doubao-oneshot, over the Doubao binary streaming
// WebSocket: the growing recording goes out in 6400-byte audio frames, one piece always
// held back so that the last one travels in the final frame (negative sequence) after the
// stop, and the server answers that frame with the final transcript. Every step is traced
// through `diagnostics()`.
//
// A recognition context delivered with `control().updateContext(...)` before the first
// audio is read goes into the initial request; one delivered later is not sent.
class LiveDoubaoSession final : public LiveStreamingSession {
public:
    static constexpr qsizetype pieceBytes = 6400;  // 200 ms of 16 kHz mono PCM16
    static constexpr std::chrono::seconds requestTimeout {20};
    static constexpr std::chrono::milliseconds idleWait {100};
    static constexpr std::chrono::seconds finishDeadline {12};

    // `settings.provider` (doubao-stream or doubao-oneshot), `settings.baseURL` (the
    // WebSocket address), `settings.model` and `settings.resourceID` describe the service.
    // `contextReady` is false while the caller still expects a context for this recording.
    static std::shared_ptr<LiveDoubaoSession> create(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                                     std::optional<SpeechTranscriptionContext> context, bool contextReady,
                                                     PartialHandler onPartial = {}, SpeechServices services = {},
                                                     AppLogger* logger = nullptr);
    ~LiveDoubaoSession() override;

    void requestStop() override;
    QCoro::Task<std::optional<ProviderTranscriptionResult>> finish() override;
    void cancel() override;

    LiveDoubaoDiagnostics& diagnostics() { return m_diagnostics; }

private:
    LiveDoubaoSession(QString audioPath, QString apiKey, TranscriptionSettings settings,
                      std::optional<SpeechTranscriptionContext> context, bool contextReady, PartialHandler onPartial,
                      SpeechServices services, AppLogger* logger);

    void startUpload() override;
    QCoro::Task<> run(std::shared_ptr<LiveDoubaoSession> keepAlive);
    QCoro::Task<> connectAndStream();
    QCoro::Task<> stream(qint64 dataOffset);
    QCoro::Task<> receiveResults(std::shared_ptr<LiveDoubaoSession> keepAlive);
    void reportFailure(const QString& traceEvent, const QString& logEvent, const std::exception_ptr& error);
    QString providerName() const;
    template <typename Message>
    void log(Message&& message);

    const TranscriptionProvider m_provider;
    LiveDoubaoDiagnostics m_diagnostics;
    const std::shared_ptr<WakeupSignal> m_completionEvents;

    bool m_uploadCompleted = false;
    std::optional<QString> m_finalTranscript;
    std::optional<QString> m_lastPreview;
    std::optional<QDateTime> m_finalAudioFrameSentAt;
    std::optional<QDateTime> m_finalTranscriptReceivedAt;
};
