/*
 * Brings session work onto the thread that created the session. Starting is queued even on that
 * thread, while closing runs at once there; both hold only a weak pointer, so work that outlives
 * the session does nothing.
 */
#include "speech/live/LiveStreamingSession.h"

#include "diagnostics/AppLogger.h"
#include "speech/live/StreamingSocket.h"

LiveStreamingSession::LiveStreamingSession(QString audioPath, QString apiKey, TranscriptionSettings settings,
                                           PartialHandler onPartial, SpeechServices services, AppLogger* logger,
                                           std::optional<SpeechTranscriptionContext> context, bool contextReady)
    : m_audioPath(std::move(audioPath))
    , m_apiKey(std::move(apiKey))
    , m_settings(std::move(settings))
    , m_onPartial(std::move(onPartial))
    , m_clock(services.runClock())
    , m_logger(logger ? logger : &AppLogger::shared())
    , m_control(m_clock, std::move(context), contextReady)
    , m_startedAt(m_clock.now())
{
}

// Defined here because unique_ptr needs the complete StreamingSocket to delete it.
LiveStreamingSession::~LiveStreamingSession() = default;

void LiveStreamingSession::start()
{
    m_thread.post(SessionThread::call(weak_from_this(), &LiveStreamingSession::startUpload));
}

void LiveStreamingSession::closeSocketFromAnyThread()
{
    m_thread.run(SessionThread::call(weak_from_this(), &LiveStreamingSession::closeSocket));
}

void LiveStreamingSession::closeSocket()
{
    // Without a socket there is nothing to close.
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}
