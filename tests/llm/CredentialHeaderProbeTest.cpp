// Every model request path, driven from the key file as the program reads it, against a
// loopback peer: a key that carries a line break never puts a header line of its own on
// the wire.
#include "LocalModelService.h"
#include "llm/polishing/DictionaryReviewExtractionService.h"
#include "llm/polishing/VoiceTranscriptPolishing.h"
#include "llm/polishing/VoiceTranslation.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace {

using Path = std::function<void(LocalModelService&)>;

QByteArray chunk(const char* content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// The peer answers each path the way its client expects, so a clean key makes a whole request.
LoopbackHttpReply answer(const LoopbackHttpRequest& request)
{
    if (request.path().endsWith("/responses"))
        return LoopbackHttpReply::json(200, {{"output", QJsonArray {QJsonObject {{"type", "message"},
            {"content", QJsonArray {QJsonObject {{"type", "output_text"}, {"text", "{\"should_review\":false,\"candidates\":[]}"}}}}}}}});
    return LoopbackHttpReply::sse({chunk("ok"), "[DONE]"});
}

} // namespace

TEST(CredentialHeaderProbe, AKeyWithALineBreakInjectsNoHeaderOnAnyModelRequest)
{
    const struct {
        const char* name;
        Path run;
    } paths[] = {
        {"polishing", [](LocalModelService& peer) {
             awaitTask(VoiceTranscriptPolishingService::polish(VoicePolishingRun {peer.configuration()}, QStringLiteral("你好"),
                 {}, std::nullopt, {}, {}));
         }},
        {"translation", [](LocalModelService& peer) {
             awaitTask(VoiceTranscriptPolishingService::translateWithMetrics(VoicePolishingRun {peer.configuration()}, QStringLiteral("你好"),
                 TranslationLanguage::englishUS));
         }},
        {"dictionary review", [](LocalModelService& peer) {
             DictionaryReviewExtractionContext correction;
             correction.originalFragment = QStringLiteral("gbt");
             correction.correctedFragment = QStringLiteral("GPT");
             awaitTask(DictionaryReviewExtractionService::extractCandidates(LLMCallContext {peer.configuration(), {}, {}}, correction, 5));
         }},
    };
    const struct {
        const char* name;
        QByteArray key;
        bool sent;
    } keys[] = {
        {"clean key", "sk-one", true},
        {"line feed", "sk-one\nX-Injected: yes", false},
        {"carriage return and line feed", "sk-one\r\nX-Injected: yes", false},
        {"carriage return", "sk-one\rX-Injected: yes", false},
    };
    // The key comes from its file here, as on a user's machine without the variable.
    qunsetenv("OPENAI_API_KEY");
    for (const auto& path : paths) {
        for (const auto& key : keys) {
            SCOPED_TRACE(std::string(path.name) + ", " + key.name);
            LocalModelService peer;
            peer.writeSetting(QStringLiteral("openai-api-key.txt"), QString::fromUtf8(key.key));
            peer.server.setHandler(answer);
            path.run(peer);
            for (const LoopbackHttpRequest& request : peer.server.requests()) {
                EXPECT_FALSE(request.hasHeader("X-Injected")) << request.path().constData();
                for (const auto& [name, value] : request.headers)
                    EXPECT_FALSE(value.contains("X-Injected") || value.contains('\r') || value.contains('\n')) << name.constData();
            }
            if (key.sent) {
                // The probe reaches the peer: a clean key goes out whole.
                ASSERT_EQ(peer.server.requestCount(), 1);
                EXPECT_EQ(peer.server.requests().constFirst().header("Authorization"), QByteArrayLiteral("Bearer sk-one"));
            } else {
                EXPECT_EQ(peer.server.requestCount(), 0) << "a key that cannot be sent is no key";
            }
        }
    }
}
