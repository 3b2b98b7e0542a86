/*
 * Checks the Doubao streaming frames in both directions: the bytes built for the request and the
 * audio, and the result read from server frames. Server frames are put together by hand from a
 * 4-byte header, optional big-endian fields and a payload, then passed to the parser and compared
 * as whole values. Broken framing is expected back as an error message inside the result, while a
 * damaged gzip payload is expected to throw. Text messages follow their own rules for when a
 * result is final or terminal.
 */
#include "speech/providers/DoubaoStreamFrame.h"

#include "speech/providers/DoubaoRequestHelpers.h"
#include "speech/SpeechGzip.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace {

// Goes into the gzip helpers and the parser alike; a thrown error is expected to carry it back.
constexpr auto provider = TranscriptionProvider::doubaoStream;

// Used for sizes, sequences and error codes. Negative numbers are cast to `quint32` first, so -7
// is written as its two's complement, FF FF FF F9.
QByteArray be32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray gzip(const QByteArray& bytes)
{
    return SpeechTranscriptionService::gzipCompress(bytes, provider);
}

QByteArray json(const char* text)
{
    return QByteArray(text);
}

// The `true` marks the message as binary; the text message test passes `false` and takes the JSON
// path.
StreamingSocket::Message binary(const QByteArray& bytes)
{
    return {true, bytes};
}

DoubaoStreamServerFrame parse(const QByteArray& bytes)
{
    return SpeechTranscriptionService::parseDoubaoServerFrame(binary(bytes), provider);
}

DoubaoStreamServerFrame frameOf(std::optional<QString> transcript, bool isFinal, std::optional<QString> error, bool isTerminal)
{
    return {std::move(transcript), isFinal, std::move(error), isTerminal};
}

} // namespace

// Beside the type, where the failure printer looks for it.
static void PrintTo(const DoubaoStreamServerFrame& f, std::ostream* os)
{
    *os << "{transcript=" << (f.transcript ? f.transcript->toStdString() : "none") << " final=" << f.isFinal
        << " error=" << (f.errorMessage ? f.errorMessage->toStdString() : "none") << " terminal=" << f.isTerminal << "}";
}

TEST(DoubaoStreamFrame, FullClientRequestCarriesSequenceOneAndTheGzipOfTheRequest)
{
    const auto request = DoubaoStreamInitialRequest::make(QStringLiteral("REQ-1"), provider, QStringLiteral("bigmodel"), std::nullopt);
    const QByteArray frame = SpeechTranscriptionService::makeDoubaoFullClientRequest(request, provider);
    // The payload starts at byte 12: 4 of header, 4 of sequence, 4 of size. The assertion also
    // keeps the size read below within bounds.
    ASSERT_GT(frame.size(), 12);
    EXPECT_EQ(frame.left(8), QByteArray("\x11\x11\x11\x00\x00\x00\x00\x01", 8));
    const quint32 size = qFromBigEndian<quint32>(frame.constData() + 8);
    EXPECT_EQ(qsizetype(size), frame.size() - 12);
    // The gzip is compared after inflating, so the compression level is free to change.
    EXPECT_EQ(SpeechTranscriptionService::gzipDecompress(frame.mid(12), provider), request.encoded());
}

TEST(DoubaoStreamFrame, AudioFramesMarkTheLastPacketWithANegativeSequence)
{
    // Even an empty last packet carries a gzip stream, 20 bytes long (0x14), not a size of 0. This
    // frame is compared byte for byte, gzip header included.
    const QByteArray last = SpeechTranscriptionService::makeDoubaoAudioRequest(-2, {}, provider);
    EXPECT_EQ(last, QByteArray("\x11\x23\x11\x00\xFF\xFF\xFF\xFE\x00\x00\x00\x14", 12)
                        + QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20));
    EXPECT_EQ(SpeechTranscriptionService::makeDoubaoAudioRequest(-3, "pcm", provider).left(8),
              QByteArray("\x11\x23\x11\x00\xFF\xFF\xFF\xFD", 8));
    // A positive sequence gives flags 1 in the low half of the second byte, a negative one gives
    // 3.
    EXPECT_EQ(SpeechTranscriptionService::makeDoubaoAudioRequest(2, "pcm", provider).left(8),
              QByteArray("\x11\x21\x11\x00\x00\x00\x00\x02", 8));
}

TEST(DoubaoStreamFrame, ReadsServerFrames)
{
    // The spaces around the text must be gone from the transcript.
    const QByteArray result = gzip(json(R"({"result":{"text":"  你好，世界  "}})"));
    const QByteArray completed = gzip(json(R"({"result":{"text":"好"},"status":"completed"})"));
    const QByteArray errorJson = gzip(json(R"({"error":"quota exceeded","code":45000})"));
    const QByteArray messageJson = gzip(json(R"({"message":"bad audio","result":{"text":"半句"}})"));
    struct Case {
        const char* name;
        QByteArray bytes;
        DoubaoStreamServerFrame expected;
    };
    // The second byte holds the message type in its high half and the flags in its low half. Flags
    // 0 put the size right after the header; flags 1 and 3 put a 4-byte sequence before it, so the
    // payload of the 0x93 frame starts at 4 + 4 + 4 = 12. Flags 3 make the result final and
    // terminal, even when the payload is not JSON, whereas a completed status makes it final only.
    // Type 0xF carries an error code and then the size. In the third byte, 0x11 goes with gzip
    // payloads and 0x10 with plain ones.
    const std::vector<Case> cases = {
        {"partial result", QByteArray("\x11\x90\x11\x00", 4) + be32(result.size()) + result,
         frameOf(QStringLiteral("你好，世界"), false, std::nullopt, false)},
        {"last packet skips the sequence", QByteArray("\x11\x93\x11\x00", 4) + be32(quint32(-7)) + be32(result.size()) + result,
         frameOf(QStringLiteral("你好，世界"), true, std::nullopt, true)},
        {"final by its status", QByteArray("\x11\x91\x11\x00", 4) + be32(4) + be32(completed.size()) + completed,
         frameOf(QStringLiteral("好"), true, std::nullopt, false)},
        {"error code without payload", QByteArray("\x11\xF0\x10\x00", 4) + be32(7) + be32(0),
         frameOf(std::nullopt, false, QStringLiteral("豆包流式语音识别返回错误码 7。"), false)},
        {"negative error code", QByteArray("\x11\xF0\x00\x00", 4) + be32(quint32(-3)) + be32(0),
         frameOf(std::nullopt, false, QStringLiteral("豆包流式语音识别返回错误码 -3。"), false)},
        {"error text in the payload", QByteArray("\x11\xF0\x11\x00", 4) + be32(45000) + be32(errorJson.size()) + errorJson,
         frameOf(std::nullopt, false, QStringLiteral("quota exceeded"), false)},
        {"response carrying an error", QByteArray("\x11\x90\x11\x00", 4) + be32(messageJson.size()) + messageJson,
         frameOf(QStringLiteral("半句"), false, QStringLiteral("bad audio"), false)},
        {"bare acknowledgement", QByteArray("\x11\xB0\x00\x00", 4), frameOf(std::nullopt, false, std::nullopt, false)},
        {"payload shorter than announced", QByteArray("\x11\x90\x10\x00", 4) + be32(100) + json(R"({"text":"短"})"),
         frameOf(QStringLiteral("短"), false, std::nullopt, false)},
        {"payload that is not JSON", QByteArray("\x11\x93\x10\x00", 4) + be32(1) + be32(3) + "abc",
         frameOf(std::nullopt, true, std::nullopt, true)},
        {"unknown type takes the rest", QByteArray("\x11\x50\x10\x00", 4) + json(R"({"text":"x"})"),
         frameOf(QStringLiteral("x"), false, std::nullopt, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes), c.expected);
    }
}

TEST(DoubaoStreamFrame, MalformedFramesComeBackWithTheReadersOwnText)
{
    // Each frame stops before a field it needs. The low half of the first byte counts the header
    // in 4-byte words, so 0x12 announces 8 bytes where only 6 exist. The 0x91 frame has 2 bytes
    // left for a 4-byte sequence, the 0xF0 frame ends after its code, and the 0x90 frame has 2 of
    // the 4 size bytes.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {QByteArray("\x11\x90\x11", 3), QStringLiteral("豆包流式语音识别返回了无效包头。")},
        {QByteArray("\x12\x90\x11\x00\x00\x00", 6), QStringLiteral("豆包流式语音识别响应头部越界。")},
        {QByteArray("\x11\x91\x11\x00\x00\x00", 6), QStringLiteral("豆包流式语音识别响应载荷越界。")},
        {QByteArray("\x11\xF0\x11\x00\x00\x00\x00\x07", 8), QStringLiteral("豆包流式语音识别错误响应不完整。")},
        {QByteArray("\x11\x90\x11\x00\x00\x00", 6), QStringLiteral("豆包流式语音识别响应缺少 payload size。")},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        // The result is neither final nor terminal, so broken framing is reported only through its
        // message.
        EXPECT_EQ(parse(bytes), frameOf(std::nullopt, false, message, false));
    }
}

TEST(DoubaoStreamFrame, ADamagedGzipPayloadThrows)
{
    // Six bytes off the end cut into the 8-byte gzip trailer. The announced size is that of the
    // shortened payload, so the framing is valid and only the inflating can fail.
    const QByteArray cut = gzip(json(R"({"text":"abcdefghijklmnopqrstuvwxyz"})")).chopped(6);
    try {
        parse(QByteArray("\x11\x90\x11\x00", 4) + be32(cut.size()) + cut);
        // Reached only when nothing was thrown, which would otherwise let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const SpeechTranscriptionError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("Gzip 解压失败。"));
        EXPECT_EQ(error.provider(), provider);
    }
}

TEST(DoubaoStreamFrame, ReadsTextMessagesAsJson)
{
    // Without header flags the content decides: text alone is final and terminal, an error message
    // is final but not terminal, and a lone code or invalid JSON gives an empty result.
    const std::vector<std::pair<QByteArray, DoubaoStreamServerFrame>> cases = {
        {R"({"text":" 完整的句子 "})", frameOf(QStringLiteral("完整的句子"), true, std::nullopt, true)},
        {R"({"message":"auth failed"})", frameOf(std::nullopt, true, QStringLiteral("auth failed"), false)},
        {R"({"code":1})", frameOf(std::nullopt, false, std::nullopt, false)},
        {"not json", frameOf(std::nullopt, false, std::nullopt, false)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(SpeechTranscriptionService::parseDoubaoServerFrame({false, text}, provider), expected);
    }
}

namespace {

// A server response whose status and error values sit `depth` levels down.
QByteArray nestedResponse(int depth)
{
    QJsonValue status = QJsonObject {{QStringLiteral("status"), QStringLiteral("completed")}};
    // The innermost error value holds a code and no text, so there is no message to find at any
    // depth.
    QJsonValue error = QJsonObject {{QStringLiteral("code"), 45000}};
    for (int level = 0; level < depth; ++level) {
        status = QJsonObject {{QStringLiteral("state"), status}, {QStringLiteral("pad"), 0}};
        error = QJsonObject {{QStringLiteral("error"), error}, {QStringLiteral("pad"), 0}};
    }
    const QJsonObject body {{QStringLiteral("result"), QJsonObject {{QStringLiteral("text"), QStringLiteral("好")}}},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("message"), error}};
    const QByteArray payload = gzip(QJsonDocument(body).toJson(QJsonDocument::Compact));
    return QByteArray("\x11\x90\x11\x00", 4) + be32(payload.size()) + payload;
}

} // namespace

TEST(DoubaoStreamFrame, ADeeplyNestedResponseReadsLikeAShallowOne)
{
    // Final comes from the nested status. The frame's flags are 0, so it is not terminal.
    const DoubaoStreamServerFrame expected = frameOf(QStringLiteral("好"), true, std::nullopt, false);
    EXPECT_EQ(parse(nestedResponse(1)), expected);
    // The depth must not change the outcome: a search that stopped after a few levels would miss
    // the status and report the result as not final.
    EXPECT_EQ(parse(nestedResponse(200)), expected);
}
