/*
 * Turns the service's text frames into events and sends events back through the socket. A frame
 * becomes an event only if it is a JSON object with a string type; the accessors then check just
 * their own field and treat a value of the wrong JSON type as absent.
 */
#include "speech/live/RealtimeTranscriptionEvent.h"

#include "speech/RecognitionResultReaders.h"

#include <QJsonDocument>

std::optional<RealtimeTranscriptionEvent> RealtimeTranscriptionEvent::read(const StreamingSocket::Message& message)
{
    if (message.binary)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(message.data);
    // Malformed JSON yields a null document, so parse errors are dropped here along with arrays.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (!type.isString())
        return std::nullopt;
    return RealtimeTranscriptionEvent {type.toString(), object};
}

std::optional<QString> RealtimeTranscriptionEvent::delta() const
{
    const QJsonValue value = object.value(QStringLiteral("delta"));
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> RealtimeTranscriptionEvent::transcript() const
{
    const QJsonValue value = object.value(QStringLiteral("transcript"));
    // An empty string is kept here, unlike in delta(): an empty transcript is a result, not a
    // missing one.
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QString RealtimeTranscriptionEvent::itemID() const
{
    const QJsonValue value = object.value(QStringLiteral("item_id"));
    // Events without a string id all share this one key.
    return value.isString() ? value.toString() : QStringLiteral("default");
}

QString RealtimeTranscriptionEvent::errorMessage(const QString& fallback) const
{
    return SpeechTranscriptionService::extractErrorMessage(QJsonValue(object)).value_or(fallback);
}

namespace SpeechTranscriptionService {

QNetworkRequest realtimeConnectionRequest(const QUrl& url, const QString& apiKey)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    return request;
}

QCoro::Task<> sendRealtimeEvent(StreamingSocket* socket, QByteArray encoded)
{
    // Waits while the socket is still connecting, and throws its failure if it is not open after
    // that.
    co_await socket->sendText(QString::fromUtf8(encoded));
}

} // namespace SpeechTranscriptionService
