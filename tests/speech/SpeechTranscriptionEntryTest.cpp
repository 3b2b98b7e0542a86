#include "configuration/AppConfiguration.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechTranscriptionService.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

namespace {

// The configuration entry against local setting files, with a private snapshot store.
class SpeechTranscriptionEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        audioPath = root.filePath(QStringLiteral("voice-input.wav"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(audioPath, QByteArray("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20)));
        for (const char* name : {"DOUBAO_API_KEY", "VOLCENGINE_API_KEY", "DOUBAO_ACCESS_TOKEN", "KORVELL_DOUBAO_ACCESS_TOKEN",
                                 "DOUBAO_BASE_URL", "KORVELL_TRANSCRIPTION_BASE_URL", "KORVELL_TRANSCRIPTION_PROVIDER",
                                 "OPENROUTER_API_KEY", "OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENROUTER_BASE_URL"})
            ASSERT_FALSE(qEnvironmentVariableIsSet(name)) << name << " is set in the test environment";
    }

    void writeSetting(const QString& name, const QByteArray& value)
    {
        ASSERT_TRUE(PrivateFiles::ensureFolder(root.orvaneFolder()));
        ASSERT_TRUE(PrivateFiles::writeAtomically(root.orvaneFolder() + QLatin1Char('/') + name, value));
    }

    AppConfiguration configuration() { return AppConfiguration(root.services(), ZenuConfigurationContext(store)); }

    TaskOutcome<ProviderTranscriptionResult> transcribe(const AppConfiguration& configuration, const QString& path)
    {
        return awaitTask(SpeechTranscriptionService::transcribe(configuration, path, std::nullopt,
                                                                SpeechServices {&http, &clock}));
    }

    TempDataRoot root;
    ZenuCloudSnapshotStore store;
    LoopbackHttpServer server;
    SimulatedClock clock;
    SpeechHttpSession http;
    QString audioPath;
};

ZenuCloudSnapshotPtr cloudTranscription()
{
    ZenuCloudSnapshot snapshot;
    snapshot.providers.push_back(ZenuCloudProvider {"d", "Doubao", "doubao-file",
                                                    "https://speech.example.invalid/api/v3/auc/bigmodel",
                                                    QStringLiteral("volc.bigasr.auc"), QStringLiteral("cloud-key")});
    snapshot.scenes.insert(QStringLiteral("transcription"), ZenuCloudScene {"d", "cloud-model", std::nullopt});
    return std::make_shared<const ZenuCloudSnapshot>(snapshot.validated());
}

} // namespace

TEST_F(SpeechTranscriptionEntry, ASnapshotInstalledMidCallChangesNothingForThatCall)
{
    writeSetting("transcription-provider.txt", "doubao-file");
    writeSetting("doubao-base-url.txt", server.url("/api/v3/auc/bigmodel").toEncoded());
    writeSetting("doubao-api-key.txt", "local-key");
    server.setHandler([this](const LoopbackHttpRequest& request) {
        if (request.path().endsWith("/submit")) {
            store.replace(cloudTranscription());
            return LoopbackHttpReply::json(200, {});
        }
        return LoopbackHttpReply::json(200, {{"result", QJsonObject {{"text", "固定"}}}});
    });

    const auto outcome = transcribe(configuration(), audioPath);
    ASSERT_FALSE(outcome.failed()) << speechTranscriptionFailureMessage(outcome.error).toStdString();
    EXPECT_EQ(outcome.value->transcript, QStringLiteral("固定"));
    ASSERT_EQ(server.requestCount(), 2);
    for (const LoopbackHttpRequest& request : server.requests())
        EXPECT_EQ(request.header("X-Api-Key"), "local-key");
    EXPECT_EQ(server.requests()[1].path(), "/api/v3/auc/bigmodel/query");

    // The new snapshot is what the next run sees.
    const TranscriptionSettings next = TranscriptionSettings::resolve(configuration().withSnapshot());
    EXPECT_EQ(next.apiKey, QStringLiteral("cloud-key"));
    EXPECT_EQ(next.baseURL.host(), QStringLiteral("speech.example.invalid"));
}

TEST_F(SpeechTranscriptionEntry, APinnedProviderOverrideDecidesAndAMissingKeyFailsFirst)
{
    writeSetting("transcription-provider.txt", "doubao-flash");
    writeSetting("doubao-flash-base-url.txt", server.url("/flash").toEncoded());
    const AppConfiguration pinned = configuration().withContext(
        ZenuConfigurationContext(store).pinnedTo({nullptr, TranscriptionProvider::doubaoFile}));

    // No key for the overriding provider: nothing is read or sent.
    auto outcome = transcribe(pinned, root.filePath("missing.wav"));
    ASSERT_TRUE(outcome.failed());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const SpeechTranscriptionError& error) {
        EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::missingAPIKey);
        EXPECT_EQ(error.provider(), TranscriptionProvider::doubaoFile);
    }
    EXPECT_EQ(server.requestCount(), 0);

    writeSetting("doubao-api-key.txt", "local-key");
    writeSetting("doubao-base-url.txt", server.url("/api/v3/auc/bigmodel/recognize/flash").toEncoded());
    server.enqueue(LoopbackHttpReply::json(200, {{"text", "覆盖"}}));
    outcome = transcribe(pinned, audioPath);
    ASSERT_FALSE(outcome.failed()) << speechTranscriptionFailureMessage(outcome.error).toStdString();
    EXPECT_EQ(server.requests().at(0).path(), "/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_TRUE(outcome.value->stages[1].name == "build_request_payload");
}
