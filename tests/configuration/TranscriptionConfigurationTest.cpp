/*
 * Exercises how the transcription settings are settled from environment variables, support files,
 * bundled files and a pinned cloud document. Most tests plant values through the fixture, ask for
 * a fresh configuration and compare the provider, model, base URL, resource id and key it reports.
 * The environment and the support files last from one step to the next within a test, so several
 * expectations depend on what an earlier step left behind. The later tests add the production
 * bundle identifier, which shuts out local secrets, and cloud documents with and without a
 * provider override.
 */
#include "ConfigurationFixture.h"

#include "platform/PrivateFiles.h"

using P = TranscriptionProvider;

class TranscriptionConfiguration : public ConfigurationFixture {};

TEST(TranscriptionProviderParse, RawValuesAndOlderNames)
{
    // The lenient parser trims white space, ignores case and maps older names to current
    // providers: " DOUBAO-STREAM \n" becomes doubaoStream and "apple" becomes doubaoFile. Plain
    // "doubao" is refused, since it is neither a current name nor an accepted older one.
    struct Case {
        const char* text;
        std::optional<P> provider;
    } cases[] = {
        {" DOUBAO-STREAM \n", P::doubaoStream}, {"OpenRouter", P::gptTranscribe}, {"apple", P::doubaoFile},
        {"apple-local", P::doubaoFile},         {"mac-local", P::doubaoFile},     {"system-speech", P::doubaoFile},
        {"openai-live", P::gptLiveTranscribe},  {"openai-realtime", P::gptLiveTranscribe},
        {"doubao-flash", P::doubaoFlash},       {"doubao-oneshot", P::doubaoOneShot},
        {"doubao", std::nullopt},               {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptionProviders::parse(QString::fromUtf8(c.text)), c.provider) << c.text;
    // toString() and the strict parser must stay inverse to each other for the listed providers,
    // because the support file holds the toString() form.
    for (P provider : allTranscriptionProviders)
        EXPECT_EQ(transcriptionProviderFromString(toString(provider)), provider);
    // The strict parser takes neither an older name nor another letter case, although parse()
    // above accepts both kinds.
    EXPECT_EQ(transcriptionProviderFromString(QStringLiteral("openrouter")), std::nullopt);
    EXPECT_EQ(transcriptionProviderFromString(QStringLiteral("Doubao-Stream")), std::nullopt);
}

TEST_F(TranscriptionConfiguration, DefaultsWithNothingConfigured)
{
    const AppConfiguration c = config();
    EXPECT_EQ(c.transcriptionProvider(), P::gptTranscribe);
    EXPECT_EQ(c.transcriptionModel(), QStringLiteral("openai/gpt-transcribe"));
    EXPECT_EQ(c.transcriptionBaseURL().toString(), QStringLiteral("https://openrouter.ai/api/v1"));
    EXPECT_EQ(c.transcriptionResourceID(), std::nullopt);
    EXPECT_EQ(c.transcriptionAPIKey(), std::nullopt);
}

TEST_F(TranscriptionConfiguration, LocalChoiceOfProvider)
{
    // These go through the support file rather than straight to the parser. "gpt-live-transcribe"
    // is a known name, yet as a local choice it ends as gptTranscribe, the same result as for the
    // unknown "whisper".
    struct Case {
        const char* file;
        P provider;
    } cases[] = {{"gpt-live-transcribe", P::gptTranscribe}, {" Apple ", P::doubaoFile},
                 {"doubao-stream\n", P::doubaoStream},      {"whisper", P::gptTranscribe}};
    for (const Case& c : cases) {
        writeSupportFile(QStringLiteral("transcription-provider.txt"), c.file);
        EXPECT_EQ(config().transcriptionProvider(), c.provider) << c.file;
    }
    // The file still holds "whisper" from the last pass, which would give gptTranscribe, so
    // doubaoFlash can only have come from the variable.
    setEnv("KORVELL_TRANSCRIPTION_PROVIDER", "doubao-flash");
    EXPECT_EQ(config().transcriptionProvider(), P::doubaoFlash);
}

TEST_F(TranscriptionConfiguration, StoringTheChoice)
{
    const QString file = root.orvaneFolder() + QStringLiteral("/transcription-provider.txt");
    setEnv("KORVELL_TRANSCRIPTION_PROVIDER", "doubao-file");
    // FAIL() records the failure and returns from the test, so a setter that does not throw never
    // reaches the checks on the file below.
    try {
        config().setTranscriptionProvider(P::doubaoStream);
        FAIL() << "the variable should refuse the write";
    } catch (const TranscriptionProviderError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("Orvane.TranscriptionProvider"));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("启动环境变量 KORVELL_TRANSCRIPTION_PROVIDER 正在覆盖此设置。"));
    }
    // The refusal has to come before any write; otherwise the stored choice would take effect
    // later, once the variable is gone.
    EXPECT_FALSE(QFileInfo::exists(file));

    // A variable of nothing but white space counts as unset, so it neither blocks the write nor
    // overrides the value read back.
    setEnv("KORVELL_TRANSCRIPTION_PROVIDER", " \n");
    config().setTranscriptionProvider(P::doubaoStream);
    // The stored form is the raw name with a line feed at its end, which reading trims again. The
    // file and its folder are open to the owner alone.
    EXPECT_EQ(TempDataRoot::readFile(file), QByteArray("doubao-stream\n"));
    EXPECT_EQ(TempDataRoot::mode(file), 0600);
    EXPECT_EQ(TempDataRoot::mode(root.orvaneFolder()), 0700);
    EXPECT_EQ(config().transcriptionProvider(), P::doubaoStream);

    // Storing the live provider does not throw, but the local choice reads back as gptTranscribe,
    // as in the table of the previous test.
    config().setTranscriptionProvider(P::gptLiveTranscribe);
    EXPECT_EQ(config().transcriptionProvider(), P::gptTranscribe);
}

TEST_F(TranscriptionConfiguration, LocalNamesPerProvider)
{
    setEnv("KORVELL_DOUBAO_FILE_MODEL", "file-model");
    setEnv("KORVELL_DOUBAO_STREAM_MODEL", "stream-model");
    setEnv("VOLCENGINE_ASR_RESOURCE_ID", "volc-resource");
    setEnv("DOUBAO_API_KEY", "doubao-key");
    // The file and flash providers share one model variable, the two streaming ones the other. The
    // resource variable reaches only doubaoFile and doubaoStream; doubaoFlash and doubaoOneShot
    // report fixed ids even though the variable is set.
    struct Case {
        P provider;
        const char* model;
        std::optional<QString> resource;
    } cases[] = {
        {P::doubaoFile, "file-model", QStringLiteral("volc-resource")},
        {P::doubaoFlash, "file-model", QStringLiteral("volc.bigasr.auc_turbo")},
        {P::doubaoOneShot, "stream-model", QStringLiteral("volc.seedasr.sauc.duration")},
        {P::doubaoStream, "stream-model", QStringLiteral("volc-resource")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.provider).toStdString());
        // The variable for the provider is left unset in this test, so the support file makes the
        // choice on each pass.
        writeSupportFile(QStringLiteral("transcription-provider.txt"), toString(c.provider).toUtf8());
        EXPECT_EQ(config().transcriptionModel(), QString::fromLatin1(c.model));
        EXPECT_EQ(config().transcriptionResourceID(), c.resource);
        EXPECT_EQ(config().transcriptionAPIKey(), QStringLiteral("doubao-key"));
    }

    // The legacy access token comes first for the file service.
    writeSupportFile(QStringLiteral("doubao-access-token.txt"), "legacy-token");
    writeSupportFile(QStringLiteral("doubao-app-id.txt"), "app-id");
    writeSupportFile(QStringLiteral("transcription-provider.txt"), "doubao-file");
    EXPECT_EQ(config().transcriptionAPIKey(), QStringLiteral("legacy-token"));
    EXPECT_EQ(config().doubaoLegacyAppID(), QStringLiteral("app-id"));
    // The legacy token file is still in place, so this shows that its precedence is limited to the
    // file service: flash goes back to DOUBAO_API_KEY.
    writeSupportFile(QStringLiteral("transcription-provider.txt"), "doubao-flash");
    EXPECT_EQ(config().transcriptionAPIKey(), QStringLiteral("doubao-key"));

    // A host without scheme gets https and no "/v1", also for WebSocket providers.
    setEnv("DOUBAO_STREAM_BASE_URL", "speech.example/ws/");
    writeSupportFile(QStringLiteral("transcription-provider.txt"), "doubao-stream");
    EXPECT_EQ(config().transcriptionBaseURL().toString(), QStringLiteral("https://speech.example/ws"));
    // The space makes the host invalid. The lookup then drops to the built-in streaming address
    // and does not keep the value that worked a moment ago.
    setEnv("DOUBAO_STREAM_BASE_URL", "wss://bad host/");
    EXPECT_EQ(config().transcriptionBaseURL().toString(), QStringLiteral("wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async"));
}

TEST_F(TranscriptionConfiguration, AnOpenAIKeyNeverGoesToTheBuiltInOpenRouterEndpoint)
{
    // This is the only key present, and the endpoint is still the built-in one, so the result must
    // be no key at all rather than a key meant for a different service.
    setEnv("OPENAI_API_KEY", "openai-key");
    EXPECT_EQ(config().transcriptionAPIKey(), std::nullopt);
    // With an endpoint of its own the OpenAI key becomes usable. The address has no path and gains
    // "/v1" here, unlike the Doubao address in the test above.
    setEnv("OPENROUTER_BASE_URL", "https://gateway.example");
    EXPECT_EQ(config().transcriptionBaseURL().toString(), QStringLiteral("https://gateway.example/v1"));
    EXPECT_EQ(config().transcriptionAPIKey(), QStringLiteral("openai-key"));
    // Going back to the built-in endpoint makes the OpenAI variable refused again, though it is
    // still set.
    unsetEnv("OPENROUTER_BASE_URL");
    writeSupportFile(QStringLiteral("openrouter-api-key.txt"), "sk-or-v1-file");
    // The refused variable is passed over and the lookup goes on to the file.
    EXPECT_EQ(config().transcriptionAPIKey(), QStringLiteral("sk-or-v1-file"));
}

TEST_F(TranscriptionConfiguration, RefusedOpenAIKeySourcesAreSkippedInLookupOrder)
{
    // Sources in lookup order; "" leaves one unset (an empty file counts as none).
    struct Case {
        // The label is printed with a failure through SCOPED_TRACE, since the rows differ in
        // little else that a message would show.
        const char* label;
        const char* openRouterVariable;
        const char* openAIVariable;
        const char* openRouterFile;
        const char* openAIFile;
        const char* bundledOpenRouterFile;
        const char* bundledOpenAIFile;
        // True sets OPENROUTER_BASE_URL, which makes OpenAI sources acceptable; false leaves the
        // built-in endpoint, where they are skipped.
        bool ownEndpoint;
        const char* expected; // nullptr: no key
    };
    // In the third row the OpenAI variable and the OpenAI support file are both refused, so the
    // lookup carries on to the bundled OpenRouter file and gives "or-bundled". In the fifth row
    // the endpoint is the user's own, so "oa-var" is taken and the support file is not reached.
    const Case cases[] = {
        {"variables keep their order", "or-var", "oa-var", "or-file", "", "", "", false, "or-var"},
        {"refused variable, support file next", "", "oa-var", "or-file", "", "", "", false, "or-file"},
        {"refused variable and file, bundled file next", "", "oa-var", "", "oa-file", "or-bundled", "", false, "or-bundled"},
        {"every source refused", "", "oa-var", "", "oa-file", "", "oa-bundled", false, nullptr},
        {"own endpoint takes the OpenAI variable first", "", "oa-var", "or-file", "", "", "", true, "oa-var"},
        {"own endpoint, variables before files", "", "oa-var", "or-file", "oa-file", "", "", true, "oa-var"},
        {"own endpoint, support file before bundle", "", "", "", "oa-file", "or-bundled", "", true, "oa-file"},
    };
    // An empty entry removes the variable, so a value from the previous row cannot leak into this
    // one.
    const auto setVariable = [&](const char* name, const char* value) {
        if (*value)
            setEnv(name, value);
        else
            unsetEnv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setVariable("OPENROUTER_API_KEY", c.openRouterVariable);
        setVariable("OPENAI_API_KEY", c.openAIVariable);
        setVariable("OPENROUTER_BASE_URL", c.ownEndpoint ? "https://gateway.example" : "");
        // The four files are rewritten on each pass, even with empty text, for the same reason: an
        // earlier row's key would otherwise still be found.
        writeSupportFile(QStringLiteral("openrouter-api-key.txt"), c.openRouterFile);
        writeSupportFile(QStringLiteral("openai-api-key.txt"), c.openAIFile);
        writeBundledFile(QStringLiteral("openrouter-api-key.txt"), c.bundledOpenRouterFile);
        writeBundledFile(QStringLiteral("openai-api-key.txt"), c.bundledOpenAIFile);
        const std::optional<QString> expected = c.expected ? std::optional(QString::fromLatin1(c.expected)) : std::nullopt;
        EXPECT_EQ(config().transcriptionAPIKey(), expected);
    }
}

TEST_F(TranscriptionConfiguration, ProductionBuildHasNoLocalSecrets)
{
    // Under this identifier the key, app id and access token from the environment are ignored,
    // while the model variable still applies. Only secrets are shut out, not local settings as a
    // whole.
    setBundleIdentifier(QStringLiteral("com.kestrion.orvane"));
    setEnv("OPENROUTER_API_KEY", "sk-or-v1-x");
    setEnv("DOUBAO_APP_ID", "app");
    setEnv("DOUBAO_ACCESS_TOKEN", "token");
    setEnv("KORVELL_TRANSCRIPTION_MODEL", "local-model");
    EXPECT_EQ(config().transcriptionAPIKey(), std::nullopt);
    EXPECT_EQ(config().doubaoLegacyAppID(), std::nullopt);
    EXPECT_EQ(config().doubaoLegacyAccessToken(), std::nullopt);
    EXPECT_EQ(config().transcriptionModel(), QStringLiteral("local-model"));
}

TEST_F(TranscriptionConfiguration, CloudSceneAndOverrides)
{
    const QString nostream = QStringLiteral("wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_nostream");
    // The first provider has a key padded with spaces, to show that it is trimmed. The second has
    // a blank key, which matters for the GPT override at the end: it must not count as keyed.
    const auto doc = document({provider(QStringLiteral("d"), QStringLiteral("doubao-oneshot"), nostream,
                                        QStringLiteral(" cloud-key "), QStringLiteral("res-1")),
                               provider(QStringLiteral("g"), QStringLiteral("gpt-transcribe"), QStringLiteral("https://g.example/v1"),
                                        QStringLiteral(" "))},
                              {{QStringLiteral("transcription"),
                                ZenuCloudScene{QStringLiteral("d"), QStringLiteral("cloud-model"), std::nullopt}}});
    // Local legacy credentials are set on purpose. The cloud configuration must report none of
    // them, or its key could be mixed with credentials of another account.
    setEnv("DOUBAO_APP_ID", "app");
    setEnv("DOUBAO_ACCESS_TOKEN", "token");

    const AppConfiguration cloud = pinned(doc);
    EXPECT_EQ(cloud.transcriptionProvider(), P::doubaoOneShot);
    EXPECT_EQ(cloud.transcriptionAPIKey(), QStringLiteral("cloud-key"));
    EXPECT_EQ(cloud.transcriptionModel(), QStringLiteral("cloud-model"));
    EXPECT_EQ(cloud.transcriptionBaseURL().toString(), nostream);
    EXPECT_EQ(cloud.transcriptionResourceID(), QStringLiteral("res-1"));
    EXPECT_EQ(cloud.doubaoLegacyAppID(), std::nullopt);
    EXPECT_EQ(cloud.doubaoLegacyAccessToken(), std::nullopt);

    // The other streaming mode of the same service is derived from the cloud's entry.
    const AppConfiguration stream = pinned(doc, P::doubaoStream);
    EXPECT_EQ(stream.transcriptionProvider(), P::doubaoStream);
    const auto derived = stream.transcriptionRemoteConfiguration();
    // The expectations below dereference the result, so the test has to stop here when nothing was
    // derived.
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->provider.protocol, QStringLiteral("doubao-stream"));
    EXPECT_EQ(derived->provider.name, QStringLiteral("豆包流式 2.0 实时语音识别"));
    EXPECT_EQ(stream.transcriptionBaseURL().toString(),
              QStringLiteral("wss://openspeech.bytedance.com/api/v3/sauc/bigmodel_async"));
    EXPECT_EQ(stream.transcriptionModel(), QStringLiteral("cloud-model"));
    EXPECT_EQ(stream.transcriptionAPIKey(), QStringLiteral("cloud-key"));
    EXPECT_EQ(stream.transcriptionResourceID(), QStringLiteral("res-1"));

    // On another host nothing is derived: the local Doubao stream settings apply.
    const auto elsewhere = document({provider(QStringLiteral("d"), QStringLiteral("doubao-oneshot"),
                                              QStringLiteral("wss://speech.example/api/v3/sauc/bigmodel_nostream"),
                                              QStringLiteral("cloud-key"), QStringLiteral("res-1"))},
                                    {{QStringLiteral("transcription"),
                                      ZenuCloudScene{QStringLiteral("d"), QStringLiteral("cloud-model"), std::nullopt}}});
    // With the override left without a cloud entry, the resource id comes from this variable, and
    // the model from the default, as no local model is set.
    setEnv("DOUBAO_STREAM_RESOURCE_ID", "local-res");
    const AppConfiguration other = pinned(elsewhere, P::doubaoStream);
    EXPECT_EQ(other.transcriptionRemoteConfiguration(), std::nullopt);
    EXPECT_EQ(other.transcriptionResourceID(), QStringLiteral("local-res"));
    EXPECT_EQ(other.transcriptionModel(), QStringLiteral("bigmodel"));

    // A GPT override without a keyed GPT provider falls back to the local GPT chain.
    const AppConfiguration gpt = pinned(doc, P::gptTranscribe);
    EXPECT_EQ(gpt.transcriptionRemoteConfiguration(), std::nullopt);
    EXPECT_EQ(gpt.transcriptionBaseURL().toString(), QStringLiteral("https://openrouter.ai/api/v1"));
    // Both the production identifier and the key are put in place after gpt was built, and it
    // still reports no key.
    setBundleIdentifier(QStringLiteral("com.kestrion.orvane"));
    setEnv("OPENROUTER_API_KEY", "sk-or-v1-local");
    EXPECT_EQ(gpt.transcriptionAPIKey(), std::nullopt);
}
