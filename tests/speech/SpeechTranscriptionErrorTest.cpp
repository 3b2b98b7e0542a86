#include "configuration/L10n.h"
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
        {500, R"({"error": {"message": "upstream exploded"}})", QStringLiteral("服务返回：upstream exploded")},
        {400, R"({"message": "  ", "error": "bad audio"})", QStringLiteral("服务返回：bad audio")},
        {403, R"({"message": "quota"})", QStringLiteral("语音识别服务拒绝了服务配置中的密钥，请联系管理员检查后台语音 ASR 凭据。")},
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

// What the user reads, in English and in Chinese: each failure says what it was about
// (the key's file and variable, the address) and what to do.
TEST(SpeechTranscriptionError, FailureMessagesNameWhatToDo)
{
    const SpeechKeyPlace place = SpeechKeyPlace::forProvider(P::gptTranscribe, QStringLiteral("/home/u/.local/share/Orvane"));
    auto refused = [&] {
        try {
            validateHTTPResponse(SpeechHttpReply {401, R"({"error": {"message": "Incorrect API key"}})"}, P::gptTranscribe,
                                 place);
        } catch (const std::exception& error) {
            return speechTranscriptionFailureMessage(error);
        }
        return QString();
    };
    auto insecure = [] {
        try {
            requireSecureEndpoint(QUrl(QStringLiteral("http://user:secret@speech.example.invalid/v1?k=1")), P::gptTranscribe);
        } catch (const std::exception& error) {
            return speechTranscriptionFailureMessage(error);
        }
        return QString();
    };
    const struct {
        const char* name;
        QString shown;
        QStringList english;
        QStringList chinese;
    } cases[] = {
        {"no key", speechTranscriptionFailureMessage(SpeechTranscriptionError::missingAPIKey(P::gptTranscribe, place)),
         {"Transcription failed: ", "openrouter-api-key.txt", "OPENROUTER_API_KEY", "/home/u/.local/share/Orvane",
          "try again"},
         {"语音转写失败：", "openrouter-api-key.txt", "OPENROUTER_API_KEY", "/home/u/.local/share/Orvane", "重试"}},
        {"refused key", refused(),
         {"refused the key in openrouter-api-key.txt", "OPENROUTER_API_KEY", "Check that the key is correct"},
         {"拒绝了 openrouter-api-key.txt", "OPENROUTER_API_KEY", "请检查密钥"}},
        {"unreachable service",
         speechTranscriptionFailureMessage(SpeechSystemError(SpeechSystemError::Domain::network, "Connection refused", 1,
                                                             "https://openrouter.example.invalid/api/v1/audio")),
         {"https://openrouter.example.invalid/api/v1/audio could not be reached", "Check the network connection"},
         {"无法连接语音识别服务 https://openrouter.example.invalid/api/v1/audio", "请检查网络连接"}},
        {"insecure address", insecure(),
         {"http://speech.example.invalid/v1 is not secure", "Use an HTTPS address"},
         {"http://speech.example.invalid/v1 不安全", "请改用 HTTPS 地址"}},
        {"untranslatable service text",
         speechTranscriptionFailureMessage(SpeechTranscriptionError::serviceAnswered("登录已失效，请重新登录。", P::gptTranscribe)),
         {"The service answered: 登录已失效，请重新登录。"}, {"服务返回：登录已失效，请重新登录。"}},
    };
    const L10n::Catalog& catalog = L10n::catalog();
    const QList<L10n::MessageTemplate> templates = L10n::makeMessageTemplates(catalog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString english = L10n::message(c.shown, InterfaceLanguage::English, catalog, templates);
        const QString chinese = L10n::message(c.shown, InterfaceLanguage::SimplifiedChinese, catalog, templates);
        for (const QString& part : c.english)
            EXPECT_TRUE(english.contains(part)) << english.toStdString() << " lacks " << part.toStdString();
        for (const QString& part : c.chinese)
            EXPECT_TRUE(chinese.contains(part)) << chinese.toStdString() << " lacks " << part.toStdString();
        EXPECT_FALSE(english.contains(QStringLiteral("secret")));
    }
}
