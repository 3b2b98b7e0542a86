// Model scene settings of AppConfiguration: key, model, base URL and reasoning per
// scene, the decision service, and the consistency check of keys and endpoints.
#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "configuration/ConfigurationText.h"
#include "configuration/ServiceHosts.h"

namespace {

using S = OpenAIRequestScene;

// The last local source of a scene's key, asked after the scene's own variable and file. What is
// found here is not filtered by prefix, so an OpenRouter key stored under these names does reach
// the caller.
const QStringList generalKeyVariables = {QStringLiteral("OPENAI_API_KEY")};
const QStringList generalKeyFiles = {QStringLiteral("openai-api-key.txt")};

QUrl gatewayURL()
{
    return QUrl(QString::fromLatin1(ServiceHosts::defaultGatewayURL));
}

// Drops an OpenRouter key so that the caller's chain goes on to its next source. It is applied to
// the scenes' own local keys only; a cloud key or the general key passes unfiltered, and a
// mismatch there shows up in openAIConfigurationIssue().
std::optional<QString> unlessOpenRouter(std::optional<QString> key)
{
    if (key && ConfigurationText::isOpenRouterKey(*key))
        return std::nullopt;
    return key;
}

} // namespace

// Gives the trimmed text as found: neither the OpenRouter rule nor the header check of
// usableCredential() has been applied yet.
std::optional<QString> AppConfiguration::ownKey(OpenAIRequestScene scene) const
{
    return readTrimmedValue({OpenAIRequestScenes::environmentKey(scene)}, {OpenAIRequestScenes::fileName(scene)});
}

std::optional<QString> AppConfiguration::ownBaseURLText(OpenAIRequestScene scene) const
{
    const auto variable = OpenAIRequestScenes::baseURLEnvironmentKey(scene);
    const auto file = OpenAIRequestScenes::baseURLFileName(scene);
    // Both names are needed. A scene that lacks either one has no address of its own and takes the
    // fallback of openAIBaseURL(scene).
    if (!variable || !file)
        return std::nullopt;
    return readTrimmedValue({*variable}, {*file});
}

std::optional<QUrl> AppConfiguration::ownBaseURL(OpenAIRequestScene scene) const
{
    const auto raw = ownBaseURLText(scene);
    // Text that normalizedBaseURL() rejects ends as none, just like absent text, so callers fall
    // back in both cases.
    return raw ? normalizedBaseURL(*raw, true) : std::nullopt;
}

QString AppConfiguration::generalModel() const
{
    return readTrimmedValue({QStringLiteral("KORVELL_OPENAI_MODEL")}, {QStringLiteral("openai-model.txt")})
        .value_or(QStringLiteral("deepseek-flash"));
}

std::optional<QString> AppConfiguration::openAIAPIKey(OpenAIRequestScene scene) const
{
    // The check runs on the outcome of the chain, not on each source. If a scene's own key
    // contains a space, the result is none; the general key is not tried in its place.
    return ConfigurationText::usableCredential(anyOpenAIAPIKey(scene));
}

std::optional<QString> AppConfiguration::anyOpenAIAPIKey(OpenAIRequestScene scene) const
{
    // The swap comes before the cloud lookup, so screen vision takes the assistant's key from the
    // cloud as well as locally. Model, address and reasoning swap at the same point, which keeps
    // all four settings on one scene.
    if (scene == S::screenVision)
        return anyOpenAIAPIKey(S::assistant);
    // A cloud scene settles the key. There is no way back to local keys from here, even if
    // usableCredential() then rejects the cloud's value.
    if (const auto cloud = cloudScene(toString(scene)))
        return cloud->apiKey;
    // With an account backend required and no cloud scene, the answer is none: local keys must not
    // stand in. This has to stay ahead of the local reads below.
    if (requiresAccountBackend())
        return std::nullopt;
    const AppConfiguration l = local();
    // A lambda, so the general variable and file are read only once a scene's own keys have
    // yielded nothing.
    const auto generalKey = [&] { return l.readTrimmedValue(generalKeyVariables, generalKeyFiles); };
    switch (scene) {
    case S::voiceTranslation:
        if (auto key = unlessOpenRouter(l.ownKey(S::voiceTranslation)))
            return key;
        if (auto key = unlessOpenRouter(l.ownKey(S::voiceTranscriptPolishing)))
            return key;
        return generalKey();
    case S::dictionaryReview:
        if (auto key = unlessOpenRouter(l.ownKey(S::dictionaryReview)))
            return key;
        // Joins the polishing chain instead of going straight to the general key. With an
        // OpenRouter key as the review's own and no polishing key, the steps are: own key dropped,
        // polishing key absent, then OPENAI_API_KEY.
        return l.anyOpenAIAPIKey(S::voiceTranscriptPolishing);
    default:
        if (auto key = unlessOpenRouter(l.ownKey(scene)))
            return key;
        return generalKey();
    }
}

// Unlike the key, the model has no account backend check: without a cloud scene the local value or
// a built-in default is returned, so the result alone does not tell whether the scene can be used.
QString AppConfiguration::openAIModel(OpenAIRequestScene scene) const
{
    if (scene == S::screenVision)
        return openAIModel(S::assistant);
    if (const auto cloud = cloudScene(toString(scene)))
        return cloud->model;
    const AppConfiguration l = local();
    switch (scene) {
    case S::assistant:
        return l.readTrimmedValue({QStringLiteral("KORVELL_OPENAI_MODEL_ASSISTANT")}, {QStringLiteral("openai-model-assistant.txt")})
            .value_or(l.generalModel());
    case S::webSearch: {
        const auto model = l.readTrimmedValue({QStringLiteral("KORVELL_OPENAI_MODEL_WEB_SEARCH")},
                                              {QStringLiteral("openai-model-web-search.txt")});
        // A DeepSeek model is refused for web search in any letter case: "DeepSeek-Chat" gives the
        // built-in model below. The general model is not consulted either, as its own default is a
        // DeepSeek name.
        if (model && !model->contains(QLatin1String("deepseek"), Qt::CaseInsensitive))
            return *model;
        return QStringLiteral("gpt-5.6-terra");
    }
    case S::voiceTranslation:
        if (auto model = l.readTrimmedValue({QStringLiteral("KORVELL_OPENAI_MODEL_VOICE_TRANSLATION")},
                                            {QStringLiteral("openai-model-voice-translation.txt")}))
            return *model;
        return l.voiceTranscriptPolishingModel();
    // Polishing and dictionary review also land here when no cloud scene exists. Their own model
    // variables are read by voiceTranscriptPolishingModel() and dictionaryReviewModel(), not by
    // this method.
    default:
        return l.generalModel();
    }
}

QString AppConfiguration::voiceTranscriptPolishingModel() const
{
    if (const auto cloud = cloudScene(QStringLiteral("voiceTranscriptPolishing")))
        return cloud->model;
    return local()
        .readTrimmedValue({QStringLiteral("KORVELL_VOICE_TRANSCRIPT_POLISHING_MODEL")},
                          {QStringLiteral("voice-transcript-polishing-model.txt")})
        .value_or(QStringLiteral("deepseek-flash"));
}

QString AppConfiguration::dictionaryReviewModel() const
{
    if (const auto cloud = cloudScene(QStringLiteral("dictionaryReview")))
        return cloud->model;
    const AppConfiguration l = local();
    if (auto model = l.readTrimmedValue({QStringLiteral("KORVELL_DICTIONARY_REVIEW_MODEL")},
                                        {QStringLiteral("dictionary-review-model.txt")}))
        return *model;
    return l.voiceTranscriptPolishingModel();
}

// Scenes form a chain of addresses. With only OPENAI_BASE_URL set, dictionary review goes to
// polishing, polishing to the assistant, and the assistant to the general address, which finds the
// variable. Changing one link therefore moves every scene that leans on it.
QUrl AppConfiguration::openAIBaseURL(OpenAIRequestScene scene) const
{
    if (scene == S::screenVision)
        return openAIBaseURL(S::assistant);
    if (const auto cloud = cloudScene(toString(scene)))
        return cloud->baseURL;
    const AppConfiguration l = local();
    switch (scene) {
    case S::assistant: return l.ownBaseURL(S::assistant).value_or(l.openAIBaseURL());
    case S::needUnderstanding: return l.openAIBaseURL();
    // Web search leaves the chain: without an address of its own it uses the gateway, even when
    // OPENAI_BASE_URL is set.
    case S::webSearch: return l.ownBaseURL(S::webSearch).value_or(gatewayURL());
    case S::voiceTranscriptPolishing:
        if (auto url = l.ownBaseURL(S::voiceTranscriptPolishing))
            return *url;
        return l.openAIBaseURL(S::assistant);
    default: return l.openAIBaseURL(S::voiceTranscriptPolishing);
    }
}

QUrl AppConfiguration::openAIBaseURL() const
{
    const auto raw = readTrimmedValue({QStringLiteral("OPENAI_BASE_URL")}, {QStringLiteral("openai-base-url.txt")});
    // Unusable text is treated like missing text and gives the gateway, so the caller gets no sign
    // that the stored address was passed over.
    if (raw) {
        if (auto url = normalizedBaseURL(*raw, true))
            return *url;
    }
    return gatewayURL();
}

std::optional<ZenuCloudReasoning> AppConfiguration::reasoning(OpenAIRequestScene scene) const
{
    const S asked = scene == S::screenVision ? S::assistant : scene;
    if (const auto cloud = cloudScene(toString(asked)))
        return cloud->reasoning;
    // Reasoning has no local source, so without a cloud scene there is none.
    return std::nullopt;
}

bool AppConfiguration::hasSceneSpecificOpenAIAPIKey(OpenAIRequestScene scene) const
{
    if (cloudScene(toString(scene)))
        return true;
    // Presence is what counts: an own OpenRouter key answers true here although anyOpenAIAPIKey()
    // passes it over.
    return ownKey(scene).has_value();
}

bool AppConfiguration::hasSceneSpecificOpenAIBaseURL(OpenAIRequestScene scene) const
{
    if (cloudScene(toString(scene)))
        return true;
    // Any text counts, even one that is not a usable address.
    return ownBaseURLText(scene).has_value();
}

// Looks for a key, address and model that cannot work together, and returns the text to show or
// none. A missing key is not reported here. The model comes from the caller and must be the one it
// will send.
std::optional<QString> AppConfiguration::openAIConfigurationIssue(OpenAIRequestScene scene, const QString& model) const
{
    const auto key = openAIAPIKey(scene);
    if (!key)
        return std::nullopt;
    const QString host = openAIBaseURL(scene).host().toLower();
    const bool openRouterHost = ConfigurationText::isOpenRouterHost(host);
    if (ConfigurationText::isOpenRouterKey(*key) && !openRouterHost)
        return QStringLiteral(L10N_MARK("{0} 配置不匹配：OpenRouter Key 不能用于 {1}。"))
            .replace(QStringLiteral("{0}"), toString(scene))
            .replace(QStringLiteral("{1}"), host.isEmpty() ? QStringLiteral(L10N_MARK("当前地址")) : host);
    // On an OpenRouter host the default "deepseek-flash" is reported, since it has no slash, while
    // a name such as "deepseek/deepseek-flash" passes.
    if (openRouterHost && !model.contains(QLatin1Char('/')))
        return QStringLiteral(L10N_MARK("{0} 模型配置不匹配：OpenRouter 模型必须使用 provider/model 格式。"))
            .replace(QStringLiteral("{0}"), toString(scene));
    return std::nullopt;
}

std::optional<QString> AppConfiguration::vekAPIKey() const
{
    if (const auto cloud = cloudScene(QStringLiteral("vek")))
        return ConfigurationText::usableCredential(cloud->apiKey);
    // The same order as for the other scenes' keys: the cloud decides, then a required account
    // backend rules out local keys.
    if (requiresAccountBackend())
        return std::nullopt;
    return ConfigurationText::usableCredential(
        local().readTrimmedValue({QStringLiteral("KORVELL_VEK_API_KEY")}, {QStringLiteral("vek-api-key.txt")}));
}

QUrl AppConfiguration::vekBaseURL() const
{
    if (const auto cloud = cloudScene(QStringLiteral("vek")))
        return cloud->baseURL;
    const auto raw = local().readTrimmedValue({QStringLiteral("KORVELL_VEK_BASE_URL")}, {QStringLiteral("vek-base-url.txt")});
    if (raw) {
        if (auto url = normalizedBaseURL(*raw, true))
            return *url;
    }
    return QUrl(QString::fromLatin1(ServiceHosts::defaultDecisionServiceURL));
}

QString AppConfiguration::vekModel() const
{
    if (const auto cloud = cloudScene(QStringLiteral("vek")))
        return cloud->model;
    return local()
        .readTrimmedValue({QStringLiteral("KORVELL_VEK_MODEL")}, {QStringLiteral("vek-model.txt")})
        .value_or(QStringLiteral("vek-latest"));
}

QString AppConfiguration::providerName(const std::optional<QUrl>& url)
{
    if (!url)
        return QStringLiteral("unknown");
    const QString host = url->host().toLower();
    if (host.isEmpty())
        return QStringLiteral("unknown");
    const QString openRouter = QString::fromLatin1(ServiceHosts::openRouterAPI);
    // The added dot limits the suffix match to true subdomains: "eu." before the host matches,
    // "my" glued to it does not. isOpenRouterHost() is stricter and accepts the exact host only.
    if (host == openRouter || host.endsWith(QLatin1Char('.') + openRouter))
        return QStringLiteral("OpenRouter");
    if (host == QLatin1String(ServiceHosts::openAIAPI)
        || host.endsWith(QLatin1Char('.') + QString::fromLatin1(ServiceHosts::openAIDomain)))
        return QStringLiteral("OpenAI");
    if (host.contains(QLatin1String("deepseek")))
        return QStringLiteral("DeepSeek");
    if (host.contains(QLatin1String("volcengine")) || host.contains(QLatin1String(ServiceHosts::doubaoSpeechName)))
        return QStringLiteral("Volcengine");
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1"))
        return QStringLiteral("Local");
    // A host without a label is shown as it is, in lower case, so the result is never empty.
    return host;
}
