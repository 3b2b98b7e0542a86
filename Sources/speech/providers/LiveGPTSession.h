#pragma once

#include "speech/live/LiveStreamingSession.h"

#include <QHash>
#include <QStringList>

#include <chrono>

struct RealtimeTranscriptionEvent;

// The live session of gpt-live-transcribe, over OpenAI's realtime transcription
// WebSocket: the growing recording goes out in 200 ms chunks converted to 24 kHz, the
// buffer is committed after the stop, and the result is the completed items joined with
// one space, at least 2 s after the upload ended and with no item left half-done.
class LiveGPTSession final : public LiveStreamingSession {
public:
    static constexpr qsizetype pieceBytes = 6400;  // 200 ms of 16 kHz mono PCM16
    static constexpr std::chrono::seconds handshakeTimeout {20};
    static constexpr std::chrono::seconds readinessDeadline {8};
    static constexpr std::chrono::milliseconds readinessPoll {50};
    static constexpr std::chrono::milliseconds idleWait {100};
    static constexpr std::chrono::seconds finishDeadline {12};
    static constexpr std::chrono::milliseconds finishPoll {100};
    static constexpr std::chrono::seconds settleAfterUpload {2};

    // `settings.baseURL` is the complete realtime address and `settings.model` the model.
    static std::shared_ptr<LiveGPTSession> create(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                                  PartialHandler onPartial = {}, SpeechServices services = {},
                                                  AppLogger* logger = nullptr);

    void requestStop() override;
    QCoro::Task<std::optional<ProviderTranscriptionResult>> finish() override;
    void cancel() override;

private:
    LiveGPTSession(QString audioPath, QString apiKey, TranscriptionSettings settings, PartialHandler onPartial,
                   SpeechServices services, AppLogger* logger);

    void startUpload() override;
    QCoro::Task<> run(std::shared_ptr<LiveGPTSession> keepAlive);
    QCoro::Task<> upload();
    QCoro::Task<> receiveResults(std::shared_ptr<LiveGPTSession> keepAlive);
    void handle(const RealtimeTranscriptionEvent& event);
    void publishPreview();

    std::optional<QDateTime> m_uploadCompletedAt;
    QStringList m_completedSegments;
    QHash<QString, QString> m_pendingSegments;
    QStringList m_pendingOrder;
    bool m_sessionReady = false;
    bool m_failed = false;
};
