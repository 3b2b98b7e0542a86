#pragma once

#include "speech/SpeechGzip.h"
#include "support/LoopbackWebSocketServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <functional>

// The Doubao streaming server's side of the binary protocol, for tests: reads the frames
// a client sends and builds the frames a server answers with.
namespace doubaopeer {

struct ClientFrame {
    quint8 messageType = 0;
    quint8 flags = 0;
    qint32 sequence = 0;
    QByteArray payload;  // inflated
    qsizetype size = 0;  // of the whole frame

    bool isFullRequest() const { return messageType == 0x1; }
    bool isLastAudio() const { return messageType == 0x2 && flags == 0x3; }
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

inline ClientFrame readClientFrame(const QByteArray& bytes)
{
    ClientFrame frame;
    frame.size = bytes.size();
    if (bytes.size() < 12)
        return frame;
    frame.messageType = quint8(bytes[1]) >> 4;
    frame.flags = quint8(bytes[1]) & 0x0F;
    frame.sequence = qFromBigEndian<qint32>(bytes.constData() + 4);
    const quint32 size = qFromBigEndian<quint32>(bytes.constData() + 8);
    frame.payload = SpeechTranscriptionService::gzipDecompress(bytes.mid(12, size), TranscriptionProvider::doubaoStream);
    return frame;
}

inline QByteArray be32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// A full server response with a gzip JSON payload; `last` marks the server's last packet.
inline QByteArray response(const QJsonObject& json, bool last = false)
{
    const QByteArray payload = SpeechTranscriptionService::gzipCompress(QJsonDocument(json).toJson(QJsonDocument::Compact),
                                                                        TranscriptionProvider::doubaoStream);
    QByteArray frame = last ? QByteArray("\x11\x93\x11\x00", 4) + be32(quint32(-9)) : QByteArray("\x11\x91\x11\x00", 4) + be32(9);
    return frame + be32(quint32(payload.size())) + payload;
}

// A response whose result text is `text` (none when empty).
inline QByteArray result(const QString& text, bool last = false)
{
    return response(text.isEmpty() ? QJsonObject {{"result", QJsonObject {}}}
                                   : QJsonObject {{"result", QJsonObject {{"text", text}}}},
                    last);
}

inline QByteArray error(qint32 code, const QJsonObject& json = {})
{
    const QByteArray payload = json.isEmpty() ? QByteArray()
                                              : SpeechTranscriptionService::gzipCompress(
                                                  QJsonDocument(json).toJson(QJsonDocument::Compact), TranscriptionProvider::doubaoStream);
    return QByteArray("\x11\xF0\x11\x00", 4) + be32(quint32(code)) + be32(quint32(payload.size())) + payload;
}

// A server that answers the full client request with `onInitial`, every audio frame with
// `onAudio(frame)`, and records the frames it was sent.
struct Server {
    LoopbackWebSocketServer socket;
    LoopbackWebSocketScript onInitial = {LoopbackWebSocketAction::binary(response({{"result", QJsonObject {}}}))};
    std::function<LoopbackWebSocketScript(const ClientFrame&)> onAudio = [](const ClientFrame&) { return LoopbackWebSocketScript {}; };
    QList<ClientFrame> frames;

    Server()
    {
        socket.setHandler([this](const LoopbackWebSocketMessage& message) -> LoopbackWebSocketScript {
            const ClientFrame frame = readClientFrame(message.data);
            frames.append(frame);
            return frame.isFullRequest() ? onInitial : onAudio(frame);
        });
    }

    QList<ClientFrame> audioFrames() const
    {
        QList<ClientFrame> audio;
        for (const ClientFrame& frame : frames)
            if (!frame.isFullRequest())
                audio << frame;
        return audio;
    }
    QByteArray audioBytes() const
    {
        QByteArray bytes;
        for (const ClientFrame& frame : audioFrames())
            bytes += frame.payload;
        return bytes;
    }
};

} // namespace doubaopeer
