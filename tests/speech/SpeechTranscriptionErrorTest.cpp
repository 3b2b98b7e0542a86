#include "speech/SpeechHttpSession.h"
#include "speech/SpeechTranscriptionError.h"

#include <gtest/gtest.h>

using namespace SpeechTranscriptionService;
using P = TranscriptionProvider;

TEST(SpeechTranscriptionError, DescriptionsByCaseAndProvider)
{
    const struct {
        SpeechTranscriptionError error;
        const char* description;
    } cases[] = {
        {SpeechTranscriptionError::missingAPIKey(P::gptTranscribe), "语音识别服务尚未配置，请联系管理员在后台“模型配置”中配置语音 ASR。"},
        {SpeechTranscriptionError::missingAPIKey(P::gptLiveTranscribe), "实时语音识别服务尚未配置，请联系管理员检查后台语音 ASR 配置。"},
        {SpeechTranscriptionError::missingAPIKey(P::doubaoFlash), "语音识别服务尚未配置，请联系管理员检查后台语音 ASR 凭据。"},
        {SpeechTranscriptionError::emptyResponse(P::gptTranscribe), "GPT 文件转写没有返回内容。"},
        {SpeechTranscriptionError::emptyResponse(P::gptLiveTranscribe), "GPT 实时转写没有返回内容。"},
        {SpeechTranscriptionError::emptyResponse(P::doubaoFlash), "豆包录音文件识别没有返回内容。"},
        {SpeechTranscriptionError::emptyResponse(P::doubaoFile), "豆包录音文件识别没有返回内容。"},
        {SpeechTranscriptionError::emptyResponse(P::doubaoOneShot), "豆包流式语音识别没有返回内容。"},
        {SpeechTranscriptionError::requestFailed("任意消息", P::doubaoStream), "任意消息"},
        {SpeechTranscriptionError::requestFailed("", P::doubaoStream), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.description));
    }
}

TEST(SpeechTranscriptionError, FailureMessageTable)
{
    const struct {
        std::exception_ptr error;
        const char* message;
    } cases[] = {
        {std::make_exception_ptr(SpeechSystemError(SpeechSystemError::Domain::network, "The request timed out.")), "连接失败"},
        {std::make_exception_ptr(SpeechSystemError(SpeechSystemError::Domain::posix, "Broken pipe")), "连接失败"},
        {std::make_exception_ptr(SpeechSystemError(SpeechSystemError::Domain::decoding, "Bad SOCKET state")), "连接失败"},
        {std::make_exception_ptr(SpeechTranscriptionError::requestFailed("服务器无法连接", P::doubaoFile)), "连接失败"},
        {std::make_exception_ptr(SpeechTranscriptionError::requestFailed("The Network Connection was lost", P::doubaoFile)), "连接失败"},
        {std::make_exception_ptr(SpeechTranscriptionError::requestFailed("GPT 实时转写会话初始化失败。", P::gptLiveTranscribe)),
         "语音转写失败：GPT 实时转写会话初始化失败。"},
        {std::make_exception_ptr(SpeechTranscriptionError::missingAPIKey(P::gptTranscribe)),
         "语音转写失败：语音识别服务尚未配置，请联系管理员在后台“模型配置”中配置语音 ASR。"},
        {std::make_exception_ptr(SpeechSystemError(SpeechSystemError::Domain::file, "无法读取录音文件。")),
         "语音转写失败：无法读取录音文件。"},
        {std::make_exception_ptr(std::runtime_error("Odd Failure")), "语音转写失败：Odd Failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(speechTranscriptionFailureMessage(c.error), QString::fromUtf8(c.message));
    }
}

TEST(SpeechHttpValidation, StatusAndErrorBodyTable)
{
    const struct {
        int status;
        QByteArray body;
        std::optional<QString> failure;  // none when accepted
    } cases[] = {
        {204, "", std::nullopt},
        {200, R"({"error": {"message": "ignored on success"}})", std::nullopt},
        {500, R"({"error": {"message": "upstream exploded"}})", QStringLiteral("upstream exploded")},
        {400, R"({"message": "  ", "error": "bad audio"})", QStringLiteral("bad audio")},
        {403, R"({"message": "quota"})", QStringLiteral("quota")},
        {404, "<html><body>Not Found</body></html>", QStringLiteral("语音转写请求失败：HTTP 404")},
        {502, R"({"code": 7})", QStringLiteral("语音转写请求失败：HTTP 502")},
        {0, "", QStringLiteral("语音转写请求没有返回 HTTP 响应。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        try {
            validateHTTPResponse(SpeechHttpReply {c.status, c.body}, P::doubaoFlash);
            EXPECT_FALSE(c.failure.has_value());
        } catch (const SpeechTranscriptionError& error) {
            EXPECT_EQ(error.provider(), P::doubaoFlash);
            EXPECT_EQ(std::optional<QString>(error.description()), c.failure);
        }
    }
}

TEST(SpeechHttpValidation, CredentialsOnlyOverTLSOrToLoopback)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://openspeech.example.com/api", true}, {"wss://openspeech.example.com/api", true},
        {"http://127.0.0.1:8080/v1", true},         {"http://localhost/v1", true},
        {"ws://[::1]:9/x", true},                   {"http://api.example.com/v1", false},
        {"ws://10.0.0.2/x", false},                 {"ftp://127.0.0.1/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(mayCarryCredentials(QUrl(c.url)), c.allowed);
    }
    EXPECT_EQ(appendingPathComponent(QUrl("https://h/v1/"), "audio/transcriptions"),
              appendingPathComponent(QUrl("https://h/v1"), "audio/transcriptions"));
    EXPECT_EQ(appendingPathComponent(QUrl("https://h/v1"), "submit").toString(), "https://h/v1/submit");
}
