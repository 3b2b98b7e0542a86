#include "speech/providers/DoubaoStreamFrame.h"

#include "configuration/L10n.h"
#include "speech/RecognitionResultReaders.h"
#include "speech/SpeechGzip.h"
#include "speech/SpeechWireRecords.h"

#include <QtEndian>

namespace SpeechTranscriptionService {

namespace {

enum MessageType : quint8 {
    fullServerResponse = 0x9,
    serverAcknowledgement = 0xB,
    serverError = 0xF,
};

constexpr quint8 lastPacketFlags = 0x3;
constexpr quint8 jsonSerialisation = 0x1;
constexpr quint8 gzipCompression = 0x1;

DoubaoStreamServerFrame malformed(const char* message)
{
    DoubaoStreamServerFrame frame;
    frame.errorMessage = QString::fromUtf8(message);
    return frame;
}

qint32 readInt32(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<qint32>(bytes.constData() + at);
}

quint32 readUInt32(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

void appendUInt32(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

DoubaoStreamServerFrame parseText(const QByteArray& text)
{
    DoubaoStreamServerFrame frame;
    const QJsonValue json = parseJson(text);
    if (json.isUndefined())
        return frame;
    if (const std::optional<QString> transcript = extractTranscript(json)) {
        frame.transcript = transcript;
        frame.isFinal = true;
        frame.isTerminal = true;
    } else if (const std::optional<QString> error = extractStringValue(json, errorTextKeys())) {
        frame.errorMessage = error;
        frame.isFinal = true;
    }
    return frame;
}

} // namespace

QByteArray makeDoubaoFullClientRequest(const DoubaoStreamInitialRequest& payload, TranscriptionProvider provider)
{
    const QByteArray compressed = gzipCompress(payload.encoded(), provider);
    QByteArray frame("\x11\x11\x11\x00", 4);
    appendUInt32(frame, 1);
    appendUInt32(frame, quint32(compressed.size()));
    frame += compressed;
    return frame;
}

DoubaoStreamServerFrame parseDoubaoServerFrame(const StreamingSocket::Message& message, TranscriptionProvider provider)
{
    if (!message.binary)
        return parseText(message.data);

    const QByteArray& bytes = message.data;
    const qsizetype size = bytes.size();
    if (size < 4)
        return malformed(L10N_MARK("豆包流式语音识别返回了无效包头。"));
    const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
    const qsizetype headerSize = 4 * (byte(0) & 0x0F);
    if (size < headerSize)
        return malformed(L10N_MARK("豆包流式语音识别响应头部越界。"));
    const quint8 type = byte(1) >> 4;
    const quint8 flags = byte(1) & 0x0F;
    const quint8 serialisation = byte(2) >> 4;
    const quint8 compression = byte(2) & 0x0F;
    // Flag bits 2 and 0 each announce a 4-byte field (the sequence among them) that is skipped.
    const qsizetype fieldsEnd = headerSize + ((flags & 0x4) ? 4 : 0) + ((flags & 0x1) ? 4 : 0);
    if (size < fieldsEnd)
        return malformed(L10N_MARK("豆包流式语音识别响应载荷越界。"));

    std::optional<qint32> errorCode;
    qsizetype payloadStart = fieldsEnd;
    std::optional<quint32> payloadSize;
    switch (type) {
    case serverError:
        if (size < fieldsEnd + 8)
            return malformed(L10N_MARK("豆包流式语音识别错误响应不完整。"));
        errorCode = readInt32(bytes, fieldsEnd);
        payloadSize = readUInt32(bytes, fieldsEnd + 4);
        payloadStart = fieldsEnd + 8;
        break;
    case fullServerResponse:
        if (size < fieldsEnd + 4)
            return malformed(L10N_MARK("豆包流式语音识别响应缺少 payload size。"));
        payloadSize = readUInt32(bytes, fieldsEnd);
        payloadStart = fieldsEnd + 4;
        break;
    case serverAcknowledgement:
        if (size - fieldsEnd >= 4) {
            payloadSize = readUInt32(bytes, fieldsEnd);
            payloadStart = fieldsEnd + 4;
        } else {
            payloadSize = 0;
        }
        break;
    default:
        break;
    }
    // A payload shorter than announced is taken as it is.
    const qsizetype available = size - payloadStart;
    QByteArray payload = bytes.mid(payloadStart, payloadSize ? qsizetype(std::min<quint64>(*payloadSize, quint64(available)))
                                                             : available);
    if (compression == gzipCompression && !payload.isEmpty())
        payload = gzipDecompress(payload, provider);

    DoubaoStreamServerFrame frame;
    if (type == serverError) {
        frame.errorMessage = extractErrorMessage(payload);
        if (!frame.errorMessage)
            frame.errorMessage = QStringLiteral(L10N_MARK("豆包流式语音识别返回错误码 {0}。"))
                                     .replace(QStringLiteral("{0}"), QString::number(*errorCode));
    }
    frame.isTerminal = flags == lastPacketFlags;
    frame.isFinal = frame.isTerminal;
    if (serialisation == jsonSerialisation && !payload.isEmpty()) {
        const QJsonValue json = parseJson(payload);
        if (!json.isUndefined()) {
            frame.transcript = extractDoubaoStreamTranscript(json);
            if (json.isObject()) {
                if (!frame.errorMessage)
                    frame.errorMessage = extractErrorMessage(json);
                frame.isFinal = isTerminalSuccess(json) || frame.isTerminal;
            }
        }
    }
    return frame;
}

QCoro::Task<std::optional<DoubaoStreamServerFrame>> receiveDoubaoFrame(StreamingSocket* socket,
                                                                        TranscriptionProvider provider,
                                                                        std::optional<QDateTime> deadline)
{
    const std::optional<StreamingSocket::Message> message = co_await socket->receive(deadline);
    if (!message)
        co_return std::nullopt;
    co_return parseDoubaoServerFrame(*message, provider);
}

} // namespace SpeechTranscriptionService
