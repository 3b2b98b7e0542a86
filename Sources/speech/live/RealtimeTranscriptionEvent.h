#pragma once

#include "speech/live/StreamingSocket.h"

#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// One event of OpenAI's realtime transcription service, as both realtime uses read it:
// a text frame holding a JSON object with a string "type".
struct RealtimeTranscriptionEvent {
    static inline const QString sessionUpdated = QStringLiteral("session.updated");
    static inline const QString transcriptionDelta = QStringLiteral("conversation.item.input_audio_transcription.delta");
    static inline const QString transcriptionCompleted = QStringLiteral("conversation.item.input_audio_transcription.completed");
    static inline const QString transcriptionFailed = QStringLiteral("conversation.item.input_audio_transcription.failed");
    static inline const QString error = QStringLiteral("error");

    QString type;
    QJsonObject object;

    // Nothing for binary frames, text that is not a JSON object, and objects without a string "type".
    static std::optional<RealtimeTranscriptionEvent> read(const StreamingSocket::Message& message);

    // "delta" when it is a non-empty string.
    std::optional<QString> delta() const;
    // "transcript" when it is a string.
    std::optional<QString> transcript() const;
    // "item_id" when it is a string, else "default".
    QString itemID() const;
    // The error text of a failure event, or `fallback` when it holds none.
    QString errorMessage(const QString& fallback) const;
    bool isFailure() const { return type == transcriptionFailed || type == error; }
};

namespace SpeechTranscriptionService {

// The opening request: the configured address unchanged and the key as a bearer token,
// nothing else.
QNetworkRequest realtimeConnectionRequest(const QUrl& url, const QString& apiKey);

// Sends one encoded event as a text frame.
QCoro::Task<> sendRealtimeEvent(StreamingSocket* socket, QByteArray encoded);

} // namespace SpeechTranscriptionService
