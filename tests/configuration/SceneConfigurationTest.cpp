/*
 * Checks which key, model, base URL and reasoning each request scene ends up with. Values come
 * from environment variables, files in the support folder or a pinned cloud snapshot, and a scene
 * without its own value borrows along a fixed chain. The chains differ between keys, models and
 * URLs, so each kind has its own test that adds one source at a time and looks again. Since
 * settings pile up within a test, the order of its steps matters. The last tests cover provider
 * names and keys that do not fit into a header.
 */
#include "ConfigurationFixture.h"

#include <functional>

using S = OpenAIRequestScene;

class SceneConfiguration : public ConfigurationFixture {};

TEST_F(SceneConfiguration, SceneNamesFollowTheConvention)
{
    // Names are derived from the scene's camel-case name: upper case with underscores for
    // variables, lower case with hyphens for files.
    EXPECT_EQ(OpenAIRequestScenes::environmentKey(S::voiceTranscriptPolishing),
              QStringLiteral("KORVELL_OPENAI_API_KEY_VOICE_TRANSCRIPT_POLISHING"));
    EXPECT_EQ(OpenAIRequestScenes::fileName(S::needUnderstanding), QStringLiteral("openai-api-key-need-understanding.txt"));
    EXPECT_EQ(OpenAIRequestScenes::baseURLFileName(S::screenVision), QStringLiteral("openai-base-url-screen-vision.txt"));
    // Dictionary review has no base URL variable of its own; its URL comes from the chain shown in
    // BaseURLFallbackGraph.
    EXPECT_EQ(OpenAIRequestScenes::baseURLEnvironmentKey(S::dictionaryReview), std::nullopt);
    EXPECT_EQ(openAIRequestSceneFromString(QStringLiteral("webSearch")), S::webSearch);
    EXPECT_EQ(openAIRequestSceneFromString(QStringLiteral("transcription")), std::nullopt);
}

TEST_F(SceneConfiguration, KeyChains)
{
    EXPECT_EQ(config().openAIAPIKey(S::assistant), std::nullopt);
    // The general key is the end of each scene's chain, so alone it serves them all.
    setEnv("OPENAI_API_KEY", "general");
    for (S scene : allOpenAIRequestScenes)
        EXPECT_EQ(config().openAIAPIKey(scene), QStringLiteral("general")) << toString(scene).toStdString();

    setEnv("KORVELL_OPENAI_API_KEY_ASSISTANT", "assistant");
    EXPECT_EQ(config().openAIAPIKey(S::assistant), QStringLiteral("assistant"));
    // Screen vision borrows the assistant's key, while web search goes straight to the general
    // one.
    EXPECT_EQ(config().openAIAPIKey(S::screenVision), QStringLiteral("assistant"));
    EXPECT_EQ(config().openAIAPIKey(S::webSearch), QStringLiteral("general"));

    // Translation: own, polishing's own, general. Dictionary review: own, polishing chain.
    writeSupportFile(QStringLiteral("openai-api-key-voice-transcript-polishing.txt"), "polishing");
    EXPECT_EQ(config().openAIAPIKey(S::voiceTranslation), QStringLiteral("polishing"));
    EXPECT_EQ(config().openAIAPIKey(S::dictionaryReview), QStringLiteral("polishing"));
    setEnv("KORVELL_OPENAI_API_KEY_VOICE_TRANSLATION", "translation");
    EXPECT_EQ(config().openAIAPIKey(S::voiceTranslation), QStringLiteral("translation"));
    // Translation's own key stays with translation; dictionary review goes on using polishing's.
    EXPECT_EQ(config().openAIAPIKey(S::dictionaryReview), QStringLiteral("polishing"));
}

TEST_F(SceneConfiguration, OpenRouterKeysAreRefusedAsSceneKeysButNotAsTheGeneralKey)
{
    setEnv("OPENAI_API_KEY", "general");
    setEnv("KORVELL_OPENAI_API_KEY_WEB_SEARCH", "sk-or-v1-scene");
    // The scene's own key is skipped because of its OpenRouter prefix, and the chain goes on to
    // the general key.
    EXPECT_EQ(config().openAIAPIKey(S::webSearch), QStringLiteral("general"));
    // This query still answers yes for the key that was just passed over, so it does not tell
    // which key will be sent.
    EXPECT_TRUE(config().hasSceneSpecificOpenAIAPIKey(S::webSearch));

    // As the general key the same kind of key is returned. The mismatch with the default OpenAI
    // address is then reported by openAIConfigurationIssue, which recognises the prefix in upper
    // case too.
    setEnv("OPENAI_API_KEY", "SK-OR-v1-general");
    EXPECT_EQ(config().openAIAPIKey(S::webSearch), QStringLiteral("SK-OR-v1-general"));
    EXPECT_EQ(config().openAIConfigurationIssue(S::webSearch, QStringLiteral("gpt-5.6-terra")),
              QStringLiteral("webSearch 配置不匹配：OpenRouter Key 不能用于 api.openai.com。"));
}

TEST_F(SceneConfiguration, ConfigurationIssueTexts)
{
    setEnv("OPENAI_API_KEY", "plain");
    // With an OpenRouter address the model needs a slash: "deepseek-flash" is reported,
    // "vendor/model" is not.
    setEnv("OPENAI_BASE_URL", "https://openrouter.ai/api");
    EXPECT_EQ(config().openAIConfigurationIssue(S::needUnderstanding, QStringLiteral("deepseek-flash")),
              QStringLiteral("needUnderstanding 模型配置不匹配：OpenRouter 模型必须使用 provider/model 格式。"));
    EXPECT_EQ(config().openAIConfigurationIssue(S::needUnderstanding, QStringLiteral("vendor/model")), std::nullopt);
    // Screen vision is named by its own raw value, with the assistant's key and URL.
    EXPECT_EQ(config().openAIConfigurationIssue(S::screenVision, QStringLiteral("m")),
              QStringLiteral("screenVision 模型配置不匹配：OpenRouter 模型必须使用 provider/model 格式。"));
    // Without a key there is no issue to report, even though the model name "m" would still be
    // refused.
    unsetEnv("OPENAI_API_KEY");
    EXPECT_EQ(config().openAIConfigurationIssue(S::needUnderstanding, QStringLiteral("m")), std::nullopt);
}

TEST_F(SceneConfiguration, ModelChains)
{
    // With nothing set, built-in defaults apply, and web search has a different one from the
    // assistant.
    EXPECT_EQ(config().openAIModel(S::assistant), QStringLiteral("deepseek-flash"));
    EXPECT_EQ(config().openAIModel(S::webSearch), QStringLiteral("gpt-5.6-terra"));
    EXPECT_EQ(config().vekModel(), QStringLiteral("vek-latest"));

    setEnv("KORVELL_OPENAI_MODEL", "general-model");
    setEnv("KORVELL_VOICE_TRANSCRIPT_POLISHING_MODEL", "polish-model");
    EXPECT_EQ(config().openAIModel(S::assistant), QStringLiteral("general-model"));
    EXPECT_EQ(config().openAIModel(S::screenVision), QStringLiteral("general-model"));
    // Web search does not take the general model; it keeps its default until its own variable is
    // set.
    EXPECT_EQ(config().openAIModel(S::webSearch), QStringLiteral("gpt-5.6-terra"));
    // The polishing variable is not read here, even for the polishing scene. It takes effect
    // through voiceTranscriptPolishingModel, dictionaryReviewModel and the translation scene.
    EXPECT_EQ(config().openAIModel(S::voiceTranscriptPolishing), QStringLiteral("general-model"));
    EXPECT_EQ(config().openAIModel(S::voiceTranslation), QStringLiteral("polish-model"));
    EXPECT_EQ(config().voiceTranscriptPolishingModel(), QStringLiteral("polish-model"));
    EXPECT_EQ(config().dictionaryReviewModel(), QStringLiteral("polish-model"));

    // A DeepSeek model is not accepted for web search, whatever its case, so the default comes
    // back.
    setEnv("KORVELL_OPENAI_MODEL_WEB_SEARCH", "DeepSeek-Chat");
    EXPECT_EQ(config().openAIModel(S::webSearch), QStringLiteral("gpt-5.6-terra"));
    setEnv("KORVELL_OPENAI_MODEL_WEB_SEARCH", "search-model");
    EXPECT_EQ(config().openAIModel(S::webSearch), QStringLiteral("search-model"));
}

TEST_F(SceneConfiguration, BaseURLFallbackGraph)
{
    // The default for all scenes, and the address web search keeps while the general URL changes.
    const QString gateway = QStringLiteral("https://api.openai.com/v1");
    for (S scene : allOpenAIRequestScenes)
        EXPECT_EQ(config().openAIBaseURL(scene).toString(), gateway);
    EXPECT_EQ(config().vekBaseURL().path(), QStringLiteral("/v1"));

    setEnv("OPENAI_BASE_URL", "general.example");
    EXPECT_EQ(config().openAIBaseURL().toString(), QStringLiteral("https://general.example/v1"));
    EXPECT_EQ(config().openAIBaseURL(S::needUnderstanding).toString(), QStringLiteral("https://general.example/v1"));
    EXPECT_EQ(config().openAIBaseURL(S::dictionaryReview).toString(), QStringLiteral("https://general.example/v1"));
    // Web search does not follow the general URL.
    EXPECT_EQ(config().openAIBaseURL(S::webSearch).toString(), gateway);

    setEnv("KORVELL_OPENAI_BASE_URL_ASSISTANT", "https://assistant.example");
    // Screen vision and translation follow the assistant's URL, whereas need understanding stays
    // with the general one.
    EXPECT_EQ(config().openAIBaseURL(S::screenVision).toString(), QStringLiteral("https://assistant.example/v1"));
    EXPECT_EQ(config().openAIBaseURL(S::voiceTranslation).toString(), QStringLiteral("https://assistant.example/v1"));
    EXPECT_EQ(config().openAIBaseURL(S::needUnderstanding).toString(), QStringLiteral("https://general.example/v1"));

    // The trailing slash and line feed are removed, and /v1 is not added a second time.
    writeSupportFile(QStringLiteral("openai-base-url-voice-transcript-polishing.txt"), "https://polish.example/v1/\n");
    EXPECT_EQ(config().openAIBaseURL(S::dictionaryReview).toString(), QStringLiteral("https://polish.example/v1"));

    // Translation's own base URL only marks the scene as having one.
    setEnv("KORVELL_OPENAI_BASE_URL_VOICE_TRANSLATION", "https://translation.example");
    // Polishing's URL now comes before the assistant's for translation, which used the assistant's
    // a moment ago.
    EXPECT_EQ(config().openAIBaseURL(S::voiceTranslation).toString(), QStringLiteral("https://polish.example/v1"));
    EXPECT_TRUE(config().hasSceneSpecificOpenAIBaseURL(S::voiceTranslation));
    EXPECT_FALSE(config().hasSceneSpecificOpenAIBaseURL(S::needUnderstanding));

    // An own value that is no URL falls through.
    setEnv("KORVELL_OPENAI_BASE_URL_WEB_SEARCH", "https://bad host");
    EXPECT_EQ(config().openAIBaseURL(S::webSearch).toString(), gateway);
}

TEST_F(SceneConfiguration, ProductionBuildTakesKeysFromTheCloudOnly)
{
    // This bundle identifier selects the production rules, under which local keys are ignored.
    setBundleIdentifier(QStringLiteral("com.kestrion.orvane"));
    setEnv("OPENAI_API_KEY", "general");
    setEnv("KORVELL_VEK_API_KEY", "vek");
    setEnv("KORVELL_OPENAI_MODEL", "local-model");
    for (S scene : allOpenAIRequestScenes)
        EXPECT_EQ(config().openAIAPIKey(scene), std::nullopt);
    EXPECT_EQ(config().vekAPIKey(), std::nullopt);
    // The restriction covers keys; a local model name still counts.
    EXPECT_EQ(config().openAIModel(S::assistant), QStringLiteral("local-model"));

    const auto doc = document({provider(QStringLiteral("p"), QStringLiteral("openai"), QStringLiteral("https://llm.example/v1"))},
                              {{QStringLiteral("assistant"), ZenuCloudScene{QStringLiteral("p"), QStringLiteral("cloud-model"), std::nullopt}}});
    // The document has no entry for screen vision. It uses the assistant's entry and, through it,
    // the key of provider "p".
    EXPECT_EQ(pinned(doc).openAIAPIKey(S::screenVision), QStringLiteral("cloud-key"));
}

TEST_F(SceneConfiguration, CloudScenesWinAndScreenVisionFollowsTheAssistant)
{
    setEnv("OPENAI_API_KEY", "general");
    const ZenuCloudReasoning reasoning{true, QStringLiteral("high")};
    // Both scenes have an entry with a provider of its own, so a value taken from "v" instead of
    // "a" would be seen at once.
    const auto doc = document(
        {provider(QStringLiteral("a"), QStringLiteral("openai"), QStringLiteral("https://a.example/v1"), QStringLiteral(" key-a \n")),
         provider(QStringLiteral("v"), QStringLiteral("openai"), QStringLiteral("https://v.example/v1"), QStringLiteral("key-v"))},
        {{QStringLiteral("assistant"), {QStringLiteral("a"), QStringLiteral(" model-a "), reasoning}},
         {QStringLiteral("screenVision"), ZenuCloudScene{QStringLiteral("v"), QStringLiteral("model-v"), std::nullopt}}});
    const AppConfiguration c = pinned(doc);
    // Screen vision gets the assistant's key, not "key-v". The blanks and the line feed around the
    // key are removed.
    EXPECT_EQ(c.openAIAPIKey(S::screenVision), QStringLiteral("key-a"));
    // The model name, unlike the key, keeps its blanks.
    EXPECT_EQ(c.openAIModel(S::screenVision), QStringLiteral(" model-a "));
    EXPECT_EQ(c.openAIBaseURL(S::screenVision).toString(), QStringLiteral("https://a.example/v1"));
    EXPECT_EQ(c.reasoning(S::screenVision), reasoning);
    // The assistant's cloud entry counts as screen vision's own key; web search has no entry and
    // so has none.
    EXPECT_TRUE(c.hasSceneSpecificOpenAIAPIKey(S::screenVision));
    EXPECT_FALSE(c.hasSceneSpecificOpenAIAPIKey(S::webSearch));
    EXPECT_EQ(c.reasoning(S::webSearch), std::nullopt);
    // Scenes without a cloud entry take their local chains, not the cloud's neighbours.
    EXPECT_EQ(c.openAIAPIKey(S::voiceTranscriptPolishing), QStringLiteral("general"));
    EXPECT_EQ(c.openAIBaseURL(S::voiceTranscriptPolishing).toString(), QStringLiteral("https://api.openai.com/v1"));
    // Without a pinned snapshot there is no reasoning setting, as it has no local source here.
    EXPECT_EQ(config().reasoning(S::assistant), std::nullopt);
}

// The name depends on the host, compared without regard to case, and subdomains count for their
// parent: "eu.openrouter.ai" gives "OpenRouter". An unlisted host is returned in lower case, and a
// URL without a host gives "unknown".
TEST(ProviderName, Table)
{
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://openrouter.ai/api/v1", "OpenRouter"},   {"https://eu.openrouter.ai/v1", "OpenRouter"},
        {"https://api.openai.com/v1", "OpenAI"},          {"https://x.openai.com", "OpenAI"},
        {"https://api.DeepSeek.com", "DeepSeek"},         {"https://ark.volcengine.com", "Volcengine"},
        {"wss://openspeech.bytedance.com/api", "Volcengine"}, {"http://127.0.0.1:8080", "Local"},
        {"http://localhost", "Local"},                    {"https://Models.Example.org/v1", "models.example.org"},
        {"file:///tmp/x", "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppConfiguration::providerName(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.name)) << c.url;
    EXPECT_EQ(AppConfiguration::providerName(std::nullopt), QStringLiteral("unknown"));
}

// A key with a second line would become a header line of its own in every request.
TEST_F(SceneConfiguration, KeysThatWouldBreakARequestHeaderCountAsMissing)
{
    const QByteArray injected = "sk-one\nX-Injected: yes";
    // Each case pairs a support file with the accessor that should read it. The accessors differ
    // in name and arguments, so they are wrapped in functions; the live GPT case ignores the
    // configuration it is given and pins one with its own provider.
    struct Case {
        const char* name;
        QString file;
        QByteArray provider; // transcription provider in effect, if any
        std::function<std::optional<QString>(const AppConfiguration&)> read;
    } cases[] = {
        {"polishing", QStringLiteral("openai-api-key.txt"), {}, [](const AppConfiguration& c) { return c.openAIAPIKey(S::voiceTranscriptPolishing); }},
        {"translation", QStringLiteral("openai-api-key.txt"), {}, [](const AppConfiguration& c) { return c.openAIAPIKey(S::voiceTranslation); }},
        {"dictionary review", QStringLiteral("openai-api-key.txt"), {}, [](const AppConfiguration& c) { return c.openAIAPIKey(S::dictionaryReview); }},
        {"screen vision", QStringLiteral("openai-api-key-assistant.txt"), {}, [](const AppConfiguration& c) { return c.openAIAPIKey(S::screenVision); }},
        {"decision service", QStringLiteral("vek-api-key.txt"), {}, [](const AppConfiguration& c) { return c.vekAPIKey(); }},
        {"live GPT", QStringLiteral("gpt-live-api-key.txt"), {},
         [this](const AppConfiguration&) { return pinned(nullptr, TranscriptionProvider::gptLiveTranscribe).transcriptionAPIKey(); }},
        {"live Doubao", QStringLiteral("doubao-api-key.txt"), "doubao-stream", [](const AppConfiguration& c) { return c.transcriptionAPIKey(); }},
        {"legacy token", QStringLiteral("doubao-access-token.txt"), {}, [](const AppConfiguration& c) { return c.doubaoLegacyAccessToken(); }},
        {"legacy app", QStringLiteral("doubao-app-id.txt"), {}, [](const AppConfiguration& c) { return c.doubaoLegacyAppID(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.provider.isEmpty())
            writeSupportFile(QStringLiteral("transcription-provider.txt"), c.provider);
        // A good key comes first to show that the accessor reads this file. Otherwise the missing
        // values below could simply mean that it looks elsewhere.
        writeSupportFile(c.file, "sk-one");
        EXPECT_EQ(c.read(config()), QStringLiteral("sk-one"));
        // Covers a line feed, a lone carriage return, a tab and a letter outside ASCII. The whole
        // key is refused; it is not cut at the bad character, or "sk-one" would come back here.
        for (const QByteArray& bad : {injected, QByteArray("sk-one\rX: y"), QByteArray("sk\tone"), QByteArray("sk-\xc3\xa9")}) {
            writeSupportFile(c.file, bad);
            EXPECT_EQ(c.read(config()), std::nullopt) << bad.toStdString();
        }
        // The file is emptied so that no key stays behind for the cases that follow.
        writeSupportFile(c.file, "");
    }

    // The cloud's keys too.
    const auto doc = document({provider(QStringLiteral("p"), QStringLiteral("openai"), QStringLiteral("https://llm.example/v1"),
                                        QString::fromLatin1(injected))},
                              {{QStringLiteral("assistant"), ZenuCloudScene{QStringLiteral("p"), QStringLiteral("m"), std::nullopt}}});
    // A bad key from the cloud is refused as well, and with no other key set the result is
    // missing.
    EXPECT_EQ(pinned(doc).openAIAPIKey(S::assistant), std::nullopt);
}
