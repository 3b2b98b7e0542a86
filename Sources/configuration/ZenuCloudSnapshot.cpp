/*
 * Reads, writes, checks and looks up the cloud configuration document. Bytes pass through decode
 * and fromJson, which check the JSON types, and then validated, which checks the values and the
 * links between scenes and providers; toJson writes the same form back. The resolved functions
 * join a scene with a provider and its key, and apply conditions that validated does not, so a
 * valid document can still give no resolved scene. Shape errors and unresolved scenes come back as
 * an empty optional, while validated throws.
 */
#include "configuration/ZenuCloudSnapshot.h"

#include "configuration/ConfigurationText.h"
#include "configuration/OpenAIRequestScene.h"
#include "configuration/ZenuCloudError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <set>

namespace {

// Strict field readers: `ok` turns false on a missing key (when required), a null in a
// required key, or a value of the wrong JSON type.
struct Reader {
    // Only a reference, so the object must outlive the reader; the fromJson functions keep it in a
    // local or receive it as a parameter.
    const QJsonObject& object;
    bool ok = true;

    // An empty string is accepted; whether a text may be empty is for validated to decide.
    QString text(const char* key)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString()) {
            ok = false;
            return {};
        }
        return v.toString();
    }
    // A missing key and a null both mean "not set" and leave `ok` alone; only a value of another
    // type is an error.
    std::optional<QString> optionalText(const char* key)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString()) {
            ok = false;
            return std::nullopt;
        }
        return v.toString();
    }
    // A number counts as an integer by its value, not its spelling: 1.0 gives 1, while 1.5 and "1"
    // give none. The range test comes before the cast because converting an out-of-range double is
    // undefined.
    static std::optional<qint64> integer(const QJsonValue& v)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        // 2^63 is the first double out of range.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    qint64 requiredInteger(const char* key)
    {
        const auto value = integer(object.value(QLatin1String(key)));
        if (!value)
            ok = false;
        // The 0 after a failed read is no valid reading; `ok` is what tells the caller.
        return value.value_or(0);
    }
    std::optional<qint64> optionalInteger(const char* key)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        const auto value = integer(v);
        if (!value)
            ok = false;
        return value;
    }
    bool boolean(const char* key)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isBool()) {
            ok = false;
            return false;
        }
        return v.toBool();
    }
    // Keeps "not set" apart from false, so a setting that the document leaves out does not look
    // switched off.
    std::optional<bool> optionalBoolean(const char* key)
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isBool()) {
            ok = false;
            return std::nullopt;
        }
        return v.toBool();
    }
};

// An unset value leaves its key out instead of writing null. The optional readers take both as
// unset, so the value survives being written and read back.
template <typename T>
void putOptional(QJsonObject& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object.insert(QLatin1String(key), QJsonValue(*value));
}

// Both ends are included and an unset value passes: for 500 to 10000, 500 is accepted and 499 is
// not.
bool inRange(const std::optional<qint64>& value, qint64 low, qint64 high)
{
    return !value || (*value >= low && *value <= high);
}

} // namespace

// MARK: records

QJsonObject ZenuCloudProvider::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("protocol"), protocol},
                       {QStringLiteral("baseURL"), baseURL}};
    // The two optional keys appear only when set, so the output holds the provider's key whenever
    // there is one.
    putOptional(object, "resourceID", resourceID);
    putOptional(object, "apiKey", apiKey);
    return object;
}

std::optional<ZenuCloudProvider> ZenuCloudProvider::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r{object};
    // The values fill the fields by position. Fields of the same type follow one another, so a
    // swapped pair would still compile and has to be kept in the order of the declaration.
    ZenuCloudProvider provider{r.text("id"),       r.text("name"),           r.text("protocol"),
                               r.text("baseURL"), r.optionalText("resourceID"), r.optionalText("apiKey")};
    if (!r.ok)
        return std::nullopt;
    return provider;
}

QJsonObject ZenuCloudReasoning::toJson() const
{
    QJsonObject object{{QStringLiteral("enabled"), enabled}};
    putOptional(object, "effort", effort);
    return object;
}

std::optional<ZenuCloudReasoning> ZenuCloudReasoning::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r{object};
    // `enabled` is required once a reasoning object is present; the effort may be missing, and its
    // allowed names are checked in validated.
    ZenuCloudReasoning reasoning{r.boolean("enabled"), r.optionalText("effort")};
    if (!r.ok)
        return std::nullopt;
    return reasoning;
}

QJsonObject ZenuCloudScene::toJson() const
{
    QJsonObject object{{QStringLiteral("providerID"), providerID}, {QStringLiteral("model"), model}};
    if (reasoning)
        object.insert(QStringLiteral("reasoning"), reasoning->toJson());
    return object;
}

std::optional<ZenuCloudScene> ZenuCloudScene::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r{object};
    ZenuCloudScene scene{r.text("providerID"), r.text("model"), std::nullopt};
    const QJsonValue reasoning = object.value(QLatin1String("reasoning"));
    // A missing or null reasoning is allowed, but a malformed one refuses the whole scene instead
    // of being dropped unnoticed.
    if (!reasoning.isUndefined() && !reasoning.isNull()) {
        scene.reasoning = ZenuCloudReasoning::fromJson(reasoning);
        if (!scene.reasoning)
            return std::nullopt;
    }
    if (!r.ok)
        return std::nullopt;
    return scene;
}

QJsonObject ZenuCloudSettings::toJson() const
{
    // Starts empty, so settings without values become {}, which fromJson reads back as present
    // settings with nothing set.
    QJsonObject object;
    putOptional(object, "assistantStreamingEnabled", assistantStreamingEnabled);
    putOptional(object, "voiceTranscriptPolishingEnabled", voiceTranscriptPolishingEnabled);
    putOptional(object, "voiceTranscriptPolishingAutoDecisionEnabled", voiceTranscriptPolishingAutoDecisionEnabled);
    putOptional(object, "voiceTranscriptPolishingFirstContentTimeoutMs", voiceTranscriptPolishingFirstContentTimeoutMs);
    putOptional(object, "voiceTranscriptPolishingStreamInactivityTimeoutMs", voiceTranscriptPolishingStreamInactivityTimeoutMs);
    putOptional(object, "voiceTranscriptPolishingTotalTimeoutMs", voiceTranscriptPolishingTotalTimeoutMs);
    putOptional(object, "voiceSentContextEnabled", voiceSentContextEnabled);
    putOptional(object, "assistRoutingEnabled", assistRoutingEnabled);
    putOptional(object, "assistRoutingTimeoutMs", assistRoutingTimeoutMs);
    return object;
}

// The fields are all optional, but one of the wrong type refuses the whole object:
// "assistRoutingTimeoutMs": "800" fails although the other values are good. Unknown keys are
// ignored, and ranges are left to validated.
std::optional<ZenuCloudSettings> ZenuCloudSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r{object};
    ZenuCloudSettings settings;
    settings.assistantStreamingEnabled = r.optionalBoolean("assistantStreamingEnabled");
    settings.voiceTranscriptPolishingEnabled = r.optionalBoolean("voiceTranscriptPolishingEnabled");
    settings.voiceTranscriptPolishingAutoDecisionEnabled = r.optionalBoolean("voiceTranscriptPolishingAutoDecisionEnabled");
    settings.voiceTranscriptPolishingFirstContentTimeoutMs = r.optionalInteger("voiceTranscriptPolishingFirstContentTimeoutMs");
    settings.voiceTranscriptPolishingStreamInactivityTimeoutMs =
        r.optionalInteger("voiceTranscriptPolishingStreamInactivityTimeoutMs");
    settings.voiceTranscriptPolishingTotalTimeoutMs = r.optionalInteger("voiceTranscriptPolishingTotalTimeoutMs");
    settings.voiceSentContextEnabled = r.optionalBoolean("voiceSentContextEnabled");
    settings.assistRoutingEnabled = r.optionalBoolean("assistRoutingEnabled");
    settings.assistRoutingTimeoutMs = r.optionalInteger("assistRoutingTimeoutMs");
    if (!r.ok)
        return std::nullopt;
    return settings;
}

// MARK: document

const QStringList& ZenuCloudSnapshot::sceneNames()
{
    // The one list of known scenes: fromJson and validated skip other names, and both resolved
    // functions return none for them. A new scene has to be added here first.
    static const QStringList names = {
        QStringLiteral("transcription"),     QStringLiteral("vek"),          QStringLiteral("assistant"),
        QStringLiteral("needUnderstanding"), QStringLiteral("screenVision"), QStringLiteral("webSearch"),
        QStringLiteral("webSearchDeepseek"), QStringLiteral("voiceTranscriptPolishing"),
        QStringLiteral("voiceTranslation"),  QStringLiteral("dictionaryReview"),
    };
    return names;
}

// Which provider protocols a scene can work with. An unknown scene gets an empty list, so no
// provider fits it.
QStringList ZenuCloudSnapshot::acceptedProtocols(const QString& sceneName)
{
    if (sceneName == QLatin1String("transcription"))
        return {QStringLiteral("gpt-transcribe"), QStringLiteral("doubao-file"), QStringLiteral("doubao-flash"),
                QStringLiteral("doubao-oneshot"), QStringLiteral("doubao-stream")};
    if (sceneName == QLatin1String("vek"))
        return {QStringLiteral("vek")};
    // Has to follow the two special scenes, which are in the list as well and would otherwise be
    // given "openai".
    if (sceneNames().contains(sceneName))
        return {QStringLiteral("openai")};
    return {};
}

// The union of what acceptedProtocols returns over the known scenes. A new protocol has to be
// added in both places, or validated refuses each document whose scenes use it.
const QStringList& ZenuCloudSnapshot::providerProtocols()
{
    static const QStringList protocols = {QStringLiteral("openai"),       QStringLiteral("vek"),
                                          QStringLiteral("gpt-transcribe"), QStringLiteral("doubao-file"),
                                          QStringLiteral("doubao-flash"), QStringLiteral("doubao-oneshot"),
                                          QStringLiteral("doubao-stream")};
    return protocols;
}

// Writes the form that fromJson reads. Scenes and prompts become objects keyed by name, while
// providers stay an array and so keep their order, which matters to the lookup by protocol.
QJsonObject ZenuCloudSnapshot::toJson() const
{
    QJsonArray providerArray;
    for (const ZenuCloudProvider& provider : providers)
        providerArray.append(provider.toJson());
    QJsonObject sceneObject;
    for (auto it = scenes.cbegin(); it != scenes.cend(); ++it)
        sceneObject.insert(it.key(), it.value().toJson());
    QJsonObject promptObject;
    for (auto it = prompts.cbegin(); it != prompts.cend(); ++it)
        promptObject.insert(it.key(), it.value());
    QJsonObject object{{QStringLiteral("schemaVersion"), schemaVersion},
                       {QStringLiteral("revision"), revision},
                       {QStringLiteral("providers"), providerArray},
                       {QStringLiteral("scenes"), sceneObject},
                       {QStringLiteral("prompts"), promptObject},
                       {QStringLiteral("webSearchBackend"), webSearchBackend}};
    // Left out when there are no settings, which reads back as none.
    if (settings)
        object.insert(QStringLiteral("settings"), settings->toJson());
    return object;
}

// All or nothing: the first field of the wrong shape refuses the document, so no half-filled
// snapshot gets out. Scenes with unknown names are the exception and are skipped. Values are not
// judged here; a schemaVersion of 7 passes and is refused in validated.
std::optional<ZenuCloudSnapshot> ZenuCloudSnapshot::fromJson(const QJsonObject& object)
{
    Reader r{object};
    ZenuCloudSnapshot snapshot;
    snapshot.schemaVersion = r.requiredInteger("schemaVersion");
    snapshot.revision = r.requiredInteger("revision");
    snapshot.webSearchBackend = r.text("webSearchBackend");
    if (!r.ok)
        return std::nullopt;

    const QJsonValue providers = object.value(QLatin1String("providers"));
    if (!providers.isArray())
        return std::nullopt;
    for (const QJsonValue& entry : providers.toArray()) {
        auto provider = ZenuCloudProvider::fromJson(entry);
        if (!provider)
            return std::nullopt;
        snapshot.providers.push_back(std::move(*provider));
    }

    const QJsonValue scenes = object.value(QLatin1String("scenes"));
    if (!scenes.isObject())
        return std::nullopt;
    const QJsonObject sceneObject = scenes.toObject();
    for (auto it = sceneObject.begin(); it != sceneObject.end(); ++it) {
        // Tested before the entry is parsed, so a scene unknown to this program may have another
        // shape without spoiling the rest. It is then missing from toJson too.
        if (!sceneNames().contains(it.key()))
            continue;
        auto scene = ZenuCloudScene::fromJson(it.value());
        if (!scene)
            return std::nullopt;
        snapshot.scenes.insert(it.key(), *scene);
    }

    const QJsonValue prompts = object.value(QLatin1String("prompts"));
    if (!prompts.isObject())
        return std::nullopt;
    const QJsonObject promptObject = prompts.toObject();
    // Prompts are kept whatever their name, unlike scenes, but one value that is not a string
    // refuses the document.
    for (auto it = promptObject.begin(); it != promptObject.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        snapshot.prompts.insert(it.key(), it.value().toString());
    }

    const QJsonValue settings = object.value(QLatin1String("settings"));
    if (!settings.isUndefined() && !settings.isNull()) {
        snapshot.settings = ZenuCloudSettings::fromJson(settings);
        if (!snapshot.settings)
            return std::nullopt;
    }
    return snapshot;
}

// Empty input and broken JSON fail with a parse error; a well-formed array at the top level is
// refused by the object test.
std::optional<ZenuCloudSnapshot> ZenuCloudSnapshot::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

// Checks the values and the references between them, and returns an unchanged copy. The first
// broken rule throws invalidConfiguration, without telling which one it was. Rules are applied to
// providers that no scene uses as well.
ZenuCloudSnapshot ZenuCloudSnapshot::validated() const
{
    const auto fail = [] { return ZenuCloudError::invalidConfiguration(); };
    if (settings) {
        // The limits are in milliseconds and apply to values that are present: a routing timeout
        // of 450 refuses the document, a missing one does not.
        if (!inRange(settings->assistRoutingTimeoutMs, 500, 10000)
            || !inRange(settings->voiceTranscriptPolishingFirstContentTimeoutMs, 500, 9000)
            || !inRange(settings->voiceTranscriptPolishingStreamInactivityTimeoutMs, 500, 10000)
            || !inRange(settings->voiceTranscriptPolishingTotalTimeoutMs, 1000, 30000))
            throw fail();
    }
    // Exactly 50 providers are still accepted, and the revision starts at 1.
    if (schemaVersion != 1 || revision < 1 || providers.size() > 50)
        throw fail();
    std::set<QString> ids;
    for (const ZenuCloudProvider& provider : providers) {
        // insert reports false for an ID already seen. Scenes name their provider by ID, so a
        // duplicate would make the reference ambiguous.
        if (!ids.insert(provider.id).second)
            throw fail();
    }
    // The parsed value is not kept; the call only proves that the name is known.
    if (!webSearchBackendFromString(webSearchBackend))
        throw fail();

    for (const ZenuCloudProvider& provider : providers) {
        if (!providerProtocols().contains(provider.protocol))
            throw fail();
        const auto url = ConfigurationText::parseURL(provider.baseURL);
        if (!url)
            throw fail();
        // These two protocols run over a WebSocket and need wss; a doubao-file address must be
        // https, although it belongs to the same family.
        const bool streaming = provider.protocol == QLatin1String("doubao-stream")
            || provider.protocol == QLatin1String("doubao-oneshot");
        if (url->scheme() != QLatin1String(streaming ? "wss" : "https"))
            throw fail();
        if (url->host().isEmpty())
            throw fail();
        // A base address may consist only of scheme, host, port and path; credentials have their
        // own field, apiKey.
        if (!url->userName().isEmpty() || !url->password().isEmpty() || url->hasQuery() || url->hasFragment())
            throw fail();
    }

    for (auto it = scenes.cbegin(); it != scenes.cend(); ++it) {
        // fromJson has dropped such entries already, but a snapshot filled in another way may hold
        // them.
        if (!sceneNames().contains(it.key()))
            continue;
        const ZenuCloudScene& scene = it.value();
        const auto provider = std::find_if(providers.begin(), providers.end(),
                                           [&](const ZenuCloudProvider& p) { return p.id == scene.providerID; });
        // The scene names a provider ID that the document does not define.
        if (provider == providers.end())
            throw fail();
        // Blank is judged after trimming, but the length counts the model as written, outer spaces
        // included.
        if (scene.model.trimmed().isEmpty() || ConfigurationText::characterCount(scene.model) > 200)
            throw fail();
        if (scene.reasoning) {
            static const QStringList efforts = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                                QStringLiteral("max")};
            // An effort that is given must be one of the four, even with reasoning off. Without
            // one, reasoning must be off: enabled=false alone passes, enabled=true alone fails.
            if (scene.reasoning->effort ? !efforts.contains(*scene.reasoning->effort) : scene.reasoning->enabled)
                throw fail();
        }
        // The protocol must also suit the scene: the transcription scene cannot point at an
        // "openai" provider, valid as that provider is in itself.
        if (!acceptedProtocols(it.key()).contains(provider->protocol))
            throw fail();
    }

    for (auto it = prompts.cbegin(); it != prompts.cend(); ++it) {
        const QString& text = it.value();
        // Cheap bound first: a character is at least one UTF-16 unit.
        if (text.size() > 100000 && ConfigurationText::characterCount(text) > 100000)
            throw fail();
        // A prompt may be absent, but one that is present must hold text.
        if (text.trimmed().isEmpty())
            throw fail();
        // These two prompts must contain the marker letter for letter; a spelling with spaces
        // inside the braces fails.
        if ((it.key() == QLatin1String("screen_answer") || it.key() == QLatin1String("screen_placement"))
            && !text.contains(QLatin1String("{{userInstruction}}")))
            throw fail();
    }
    return *this;
}

namespace {

// The last checks shared by both lookups, on a key that the callers have already trimmed and found
// non-empty. It returns none rather than throwing, so one unusable scene does not affect the
// others.
std::optional<ZenuCloudResolvedScene> join(const ZenuCloudProvider& provider, const QString& key, const ZenuCloudScene& scene,
                                           bool requireVendorModelOnOpenRouter)
{
    // Parsed again because a snapshot need not have gone through validated; the parsed address is
    // also handed on in the result.
    const auto url = ConfigurationText::parseURL(provider.baseURL);
    if (!url)
        return std::nullopt;
    // validated does not ask for the resource ID, so a Doubao provider without one passes there
    // and first drops out here.
    if (provider.protocol.startsWith(QLatin1String("doubao-")) && (!provider.resourceID || provider.resourceID->isEmpty()))
        return std::nullopt;
    const bool openRouterHost = ConfigurationText::isOpenRouterHost(url->host());
    // Keeps an OpenRouter key from being sent to another host. The test works one way only: a key
    // without that prefix is let through to an OpenRouter host.
    if (ConfigurationText::isOpenRouterKey(key) && !openRouterHost)
        return std::nullopt;
    // On an OpenRouter host an "openai" provider needs a model with its vendor, so "vendor/name"
    // passes and "name" gives none. Other protocols are not held to this.
    if (requireVendorModelOnOpenRouter && provider.protocol == QLatin1String("openai") && openRouterHost
        && !scene.model.contains(QLatin1Char('/')))
        return std::nullopt;
    return ZenuCloudResolvedScene{provider, scene.model, *url, key, scene.reasoning};
}

} // namespace

// Looks the scene up with the provider it names itself, and holds the model to the vendor rule on
// OpenRouter.
std::optional<ZenuCloudResolvedScene> ZenuCloudSnapshot::resolved(const QString& sceneName) const
{
    if (!sceneNames().contains(sceneName))
        return std::nullopt;
    const auto scene = scenes.constFind(sceneName);
    if (scene == scenes.cend())
        return std::nullopt;
    const auto provider = std::find_if(providers.begin(), providers.end(),
                                       [&](const ZenuCloudProvider& p) { return p.id == scene->providerID; });
    if (provider == providers.end())
        return std::nullopt;
    // A missing key and one of only spaces both end up as none, so the scene counts as not
    // configured.
    const auto key = ConfigurationText::nonEmptyTrimmed(provider->apiKey.value_or(QString()));
    if (!key)
        return std::nullopt;
    return join(*provider, *key, *scene, true);
}

// Takes the model and reasoning from the scene but picks the provider by protocol, ignoring the
// scene's own providerID. Document order decides among several.
std::optional<ZenuCloudResolvedScene> ZenuCloudSnapshot::resolved(const QString& sceneName,
                                                                  const QString& providerProtocol) const
{
    if (!sceneNames().contains(sceneName))
        return std::nullopt;
    const auto scene = scenes.constFind(sceneName);
    if (scene == scenes.cend())
        return std::nullopt;
    for (const ZenuCloudProvider& provider : providers) {
        if (provider.protocol != providerProtocol)
            continue;
        const auto key = ConfigurationText::nonEmptyTrimmed(provider.apiKey.value_or(QString()));
        // A provider without a key does not end the search; a later one with the same protocol may
        // have one.
        if (!key)
            continue;
        // The first provider with a key settles the result. If join refuses it, say for a missing
        // resource ID, the answer is none and later providers are not tried. The false turns off
        // the vendor rule for the model.
        return join(provider, *key, *scene, false);
    }
    return std::nullopt;
}
