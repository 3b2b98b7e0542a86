// Speech transcription settings of AppConfiguration: the provider in effect and its
// key, model, endpoint and resource identifier, and the stored user choice.
#include "configuration/AppConfiguration.h"
#include "configuration/L10n.h"
#include "configuration/ConfigurationText.h"
#include "configuration/ServiceHosts.h"
#include "platform/PrivateFiles.h"

namespace {

using P = TranscriptionProvider;
namespace TP = TranscriptionProviders;

// Reader and setter share these two names, so a stored choice is found again by
// transcriptionProvider().
const QString providerVariable = QStringLiteral("KORVELL_TRANSCRIPTION_PROVIDER");
const QString providerFile = QStringLiteral("transcription-provider.txt");

const QStringList doubaoKeyVariables = {QStringLiteral("DOUBAO_API_KEY"), QStringLiteral("VOLCENGINE_API_KEY"),
                                        QStringLiteral("KORVELL_DOUBAO_API_KEY")};
const QStringList doubaoKeyFiles = {QStringLiteral("doubao-api-key.txt"), QStringLiteral("volcengine-api-key.txt")};
// Read in two places: as the first choice for Doubao file transcription, and on their own by
// doubaoLegacyAccessToken().
const QStringList legacyTokenVariables = {QStringLiteral("DOUBAO_ACCESS_TOKEN"), QStringLiteral("KORVELL_DOUBAO_ACCESS_TOKEN")};
const QStringList legacyTokenFiles = {QStringLiteral("doubao-access-token.txt")};

} // namespace

// The override of the context comes first, then the cloud scene, then the local choice, and GPT
// transcription when nothing usable is found. Key, model and address methods ask here only after
// transcriptionRemoteConfiguration() has given none.
TranscriptionProvider AppConfiguration::transcriptionProvider() const
{
    if (const auto override = m_context.transcriptionProviderOverride())
        return *override;
    if (const auto cloud = cloudScene(QStringLiteral("transcription"))) {
        // A cloud protocol that parse() does not know is skipped, and the local choice decides as
        // if the cloud had none.
        if (const auto provider = TP::parse(cloud->provider.protocol))
            return *provider;
    }
    const auto choice = readTrimmedValue({providerVariable}, {providerFile});
    if (!choice)
        return P::gptTranscribe;
    const auto parsed = TP::parse(*choice);
    // The live provider is not accepted from the variable or file; it can only come from the
    // override or the cloud above. Unknown text gets the same default.
    if (!parsed || *parsed == P::gptLiveTranscribe)
        return P::gptTranscribe;
    return *parsed;
}

// Stores the choice in the support folder, or throws with code 1 for a set variable, 2 for the
// folder and 3 for the write. It is const because only the file changes, no member.
void AppConfiguration::setTranscriptionProvider(TranscriptionProvider provider) const
{
    // While the variable is set, a stored choice would have no effect, so nothing is written. A
    // variable holding only white space counts as unset.
    if (ConfigurationText::nonEmptyTrimmed(qEnvironmentVariable(providerVariable.toLatin1().constData())))
        throw TranscriptionProviderError(QStringLiteral("Orvane.TranscriptionProvider"), 1,
                                         QStringLiteral(L10N_MARK("启动环境变量 KORVELL_TRANSCRIPTION_PROVIDER 正在覆盖此设置。")));
    const QString folder = applicationSupportFolder();
    QString error;
    if (!PrivateFiles::ensureFolder(folder, &error))
        throw TranscriptionProviderError(QStringLiteral("Orvane.FileSystem"), 2, error);
    // The folder must exist before this write. The line break at the end does no harm, as the
    // value is trimmed when read.
    if (!PrivateFiles::writeAtomically(folder + QLatin1Char('/') + providerFile, (toString(provider) + QLatin1Char('\n')).toUtf8(),
                                       &error))
        throw TranscriptionProviderError(QStringLiteral("Orvane.FileSystem"), 3, error);
}

// Finds the cloud configuration that fits the provider in effect. Without an override it is the
// snapshot's own scene. With one, it is that scene if the protocol agrees, else the snapshot's
// entry for the wanted protocol, else one derived from the other Doubao streaming mode. None sends
// the callers on to their local settings.
std::optional<ZenuCloudResolvedScene> AppConfiguration::transcriptionRemoteConfiguration() const
{
    const ZenuCloudSnapshotPtr snapshot = m_context.snapshot();
    if (!snapshot)
        return std::nullopt;
    const QString scene = QStringLiteral("transcription");
    auto resolved = snapshot->resolved(scene);
    const auto override = m_context.transcriptionProviderOverride();
    if (!override)
        return resolved;
    const QString overrideProtocol = toString(*override);
    if (resolved && resolved->provider.protocol == overrideProtocol)
        return resolved;
    if (auto alternative = snapshot->resolved(scene, overrideProtocol))
        return alternative;

    // The other Doubao streaming mode of the same service: reuse the cloud's credentials
    // on the matching endpoint.
    if (!resolved)
        return std::nullopt;
    const QString protocol = resolved->provider.protocol;
    const bool streamingProtocol = protocol == QLatin1String("doubao-stream") || protocol == QLatin1String("doubao-oneshot");
    const bool streamingOverride = *override == P::doubaoStream || *override == P::doubaoOneShot;
    const QString path = resolved->baseURL.path();
    // All conditions must hold before the cloud's key is reused: both modes are Doubao streaming
    // modes, the host is exactly the speech service, and the path is one of the two known ones. On
    // a custom path or a proxy host the sibling endpoint cannot be inferred, so the answer is
    // none.
    if (!streamingProtocol || !streamingOverride || resolved->baseURL.host() != QLatin1String(ServiceHosts::doubaoSpeech)
        || (path != QLatin1String("/api/v3/sauc/bigmodel_async") && path != QLatin1String("/api/v3/sauc/bigmodel_nostream")))
        return std::nullopt;
    const bool stream = *override == P::doubaoStream;
    QUrl url = resolved->baseURL;
    // Only the last path segment changes. In "/api/v3/sauc/bigmodel_async" the last slash is at
    // index 12, so the first 13 characters, "/api/v3/sauc/", are kept and "bigmodel_nostream" is
    // added for the one-shot mode.
    url.setPath(path.left(path.lastIndexOf(QLatin1Char('/')) + 1)
                + QLatin1String(stream ? "bigmodel_async" : "bigmodel_nostream"));
    // Starting from a copy keeps the model, resource identifier and other fields of the cloud
    // scene. The address is held twice, as text in the provider and as a URL, and both have to be
    // replaced together.
    ZenuCloudResolvedScene derived = *resolved;
    derived.provider.name = stream ? QStringLiteral("豆包流式 2.0 实时语音识别") : QStringLiteral("豆包流式 2.0 一句话识别");
    derived.provider.protocol = overrideProtocol;
    derived.provider.baseURL = url.toString();
    derived.provider.apiKey = resolved->apiKey;
    derived.baseURL = url;
    return derived;
}

std::optional<QString> AppConfiguration::localTranscriptionAPIKey(TranscriptionProvider provider) const
{
    switch (provider) {
    case P::gptTranscribe: {
        // An OpenAI key never goes to OpenRouter's built-in endpoint: without an
        // endpoint of the user's own, its sources are passed over.
        const bool builtInEndpoint = localTranscriptionBaseURL(provider) == QUrl(TP::defaultBaseURL(provider));
        // With OPENAI_API_KEY alone and no address set, the result is none; with an address of the
        // user's own the same key is returned. Endpoints are compared by value, so a typed address
        // equal to the default still counts as built in.
        const auto found = findTrimmedValue(
            {QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("OPENAI_API_KEY")},
            {QStringLiteral("openrouter-api-key.txt"), QStringLiteral("openai-api-key.txt")}, [&](const FoundValue& value) {
                // `source` is the name of the variable or file that supplied the value. A further
                // OpenAI source in the lists above would have to be named here too, or the rule
                // would not cover it.
                const bool openAIKey = value.source == QLatin1String("OPENAI_API_KEY")
                    || value.source == QLatin1String("openai-api-key.txt");
                return !(openAIKey && builtInEndpoint);
            });
        if (!found)
            return std::nullopt;
        return found->value;
    }
    // Live transcription has a key of its own and does not borrow the general OpenAI key.
    case P::gptLiveTranscribe:
        return readTrimmedValue({QStringLiteral("KORVELL_GPT_LIVE_API_KEY")}, {QStringLiteral("gpt-live-api-key.txt")});
    // File transcription prefers the legacy access token over an API key. The streaming modes, in
    // the default branch, do not look at the token.
    case P::doubaoFile:
        if (auto token = readTrimmedValue(legacyTokenVariables, legacyTokenFiles))
            return token;
        return readTrimmedValue(doubaoKeyVariables, doubaoKeyFiles);
    default:
        return readTrimmedValue(doubaoKeyVariables, doubaoKeyFiles);
    }
}

std::optional<QString> AppConfiguration::transcriptionAPIKey() const
{
    // A remote configuration is final: if its key is unusable the result is none, not a local key.
    if (const auto remote = transcriptionRemoteConfiguration())
        return ConfigurationText::usableCredential(remote->apiKey);
    // Placed between remote and local, so that a required account backend yields no key instead of
    // a local one.
    if (requiresAccountBackend())
        return std::nullopt;
    const TranscriptionProvider provider = transcriptionProvider();
    return ConfigurationText::usableCredential(local().localTranscriptionAPIKey(provider));
}

QString AppConfiguration::transcriptionModel() const
{
    if (const auto remote = transcriptionRemoteConfiguration())
        return remote->model;
    const TranscriptionProvider provider = transcriptionProvider();
    return local()
        .readTrimmedValue(TP::modelEnvironmentKeys(provider), TP::modelFileNames(provider))
        .value_or(TP::defaultModel(provider));
}

QUrl AppConfiguration::localTranscriptionBaseURL(TranscriptionProvider provider) const
{
    const auto raw = readTrimmedValue(TP::baseURLEnvironmentKeys(provider), TP::baseURLFileNames(provider));
    if (raw) {
        // Whether a version segment is added to the address depends on the provider, unlike for
        // the model scenes, where it is fixed.
        if (auto url = normalizedBaseURL(*raw, TP::appendsV1(provider)))
            return *url;
    }
    return QUrl(TP::defaultBaseURL(provider));
}

QUrl AppConfiguration::transcriptionBaseURL() const
{
    if (const auto remote = transcriptionRemoteConfiguration())
        return remote->baseURL;
    const TranscriptionProvider provider = transcriptionProvider();
    return local().localTranscriptionBaseURL(provider);
}

std::optional<QString> AppConfiguration::transcriptionResourceID() const
{
    // The remote value is handed on as it is; an absent identifier there is not filled from local
    // settings or the default.
    if (const auto remote = transcriptionRemoteConfiguration())
        return remote->provider.resourceID;
    const TranscriptionProvider provider = transcriptionProvider();
    if (!TP::isDoubao(provider))
        return std::nullopt;
    if (auto value = local().readTrimmedValue(TP::resourceIDEnvironmentKeys(provider), TP::resourceIDFileNames(provider)))
        return value;
    return TP::defaultResourceID(provider);
}

std::optional<QString> AppConfiguration::doubaoLegacyAppID() const
{
    // Any cloud transcription scene hides the local legacy pair, whatever the override says, so it
    // does not mix with cloud credentials. doubaoLegacyAccessToken() has the same condition; keep
    // the two alike, or one half of the pair could appear without the other.
    if (requiresAccountBackend() || cloudScene(QStringLiteral("transcription")))
        return std::nullopt;
    return ConfigurationText::usableCredential(readTrimmedValue(
        {QStringLiteral("DOUBAO_APP_ID"), QStringLiteral("KORVELL_DOUBAO_APP_ID")}, {QStringLiteral("doubao-app-id.txt")}));
}

std::optional<QString> AppConfiguration::doubaoLegacyAccessToken() const
{
    if (requiresAccountBackend() || cloudScene(QStringLiteral("transcription")))
        return std::nullopt;
    return ConfigurationText::usableCredential(readTrimmedValue(legacyTokenVariables, legacyTokenFiles));
}
