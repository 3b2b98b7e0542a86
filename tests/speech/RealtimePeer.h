#pragma once

#include "support/LoopbackWebSocketServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// The realtime transcription service's side, for tests: events to send and a server that
// confirms the session and answers the audio.
namespace realtimepeer {

inline const QString deltaType = QStringLiteral("conversation.item.input_audio_transcription.delta");
inline const QString completedType = QStringLiteral("conversation.item.input_audio_transcription.completed");
inline const QString failedType = QStringLiteral("conversation.item.input_audio_transcription.failed");

// A text frame holding an event of `type` with `fields`.
inline LoopbackWebSocketAction event(const QString& type, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("type"), type);
    return LoopbackWebSocketAction::text(QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact)));
}

// Plays `onUpdate` after "session.update", `onFirstAppend` after the first append and
// `afterCommit` after the commit.
struct Server {
    LoopbackWebSocketServer socket;
    LoopbackWebSocketScript onUpdate = {event(QStringLiteral("session.created")), event(QStringLiteral("session.updated"))};
    LoopbackWebSocketScript onFirstAppend;
    LoopbackWebSocketScript afterCommit;
    int appends = 0;

    Server()
    {
        socket.setHandler([this](const LoopbackWebSocketMessage& message) -> LoopbackWebSocketScript {
            const QString type = QJsonDocument::fromJson(message.data).object().value("type").toString();
            if (type == "session.update")
                return onUpdate;
            if (type == "input_audio_buffer.append")
                return ++appends == 1 ? onFirstAppend : LoopbackWebSocketScript {};
            if (type == "input_audio_buffer.commit")
                return afterCommit;
            return {};
        });
    }

    QList<QJsonObject> sent() const
    {
        QList<QJsonObject> events;
        for (const LoopbackWebSocketMessage& message : socket.messages())
            events << QJsonDocument::fromJson(message.data).object();
        return events;
    }
    QStringList types() const
    {
        QStringList list;
        for (const QJsonObject& sentEvent : sent())
            list << sentEvent.value("type").toString();
        return list;
    }
};

} // namespace realtimepeer
