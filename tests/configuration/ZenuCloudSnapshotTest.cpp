/*
 * Checks the cloud document in the steps it passes through: decoding from JSON, validation of its
 * limits and joining a scene with its provider. Small builders start from a minimal valid document
 * and change one point, and accept() puts the result through decoding and validation together. The
 * decoding test calls fromJson() alone, to tell a wrong shape from a value out of range. The
 * joining tests build documents through the fixture's helpers instead, and the last test fixes the
 * error texts that the service's status lines begin with.
 */
#include "ConfigurationFixture.h"

#include "configuration/ZenuCloudError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject providerJson(const QString& id, const QString& protocol, const QString& baseURL, const QString& key = QStringLiteral("k"),
                         const QString& resourceID = QString())
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), id},
                       {QStringLiteral("protocol"), protocol},
                       {QStringLiteral("baseURL"), baseURL}};
    // A null string leaves the field out, while an empty but non-null one is written as empty
    // text, so the two cases can be told apart in a document.
    if (!key.isNull())
        object.insert(QStringLiteral("apiKey"), key);
    if (!resourceID.isNull())
        object.insert(QStringLiteral("resourceID"), resourceID);
    return object;
}

// The base of nearly all the cases below. It has to stay valid by itself, or the rows that expect
// a refusal would pass for the wrong reason.
QJsonObject minimalJson()
{
    return QJsonObject{{QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("revision"), 1},
                       {QStringLiteral("providers"), QJsonArray()},
                       {QStringLiteral("scenes"), QJsonObject()},
                       {QStringLiteral("prompts"), QJsonObject()},
                       {QStringLiteral("webSearchBackend"), QStringLiteral("auto")}};
}

// Decodes and validates; none when either step refuses the document.
std::optional<ZenuCloudSnapshot> accept(const QJsonObject& object)
{
    // fromJson() signals a wrong shape with an empty result, while validated() throws. Both become
    // an empty result here, so a refusal seen through this helper does not tell which step made
    // it.
    const auto decoded = ZenuCloudSnapshot::fromJson(object);
    if (!decoded)
        return std::nullopt;
    try {
        return decoded->validated();
    } catch (const ZenuCloudError& error) {
        // Runs inside the calling test, so an error of another kind fails that test even though
        // the document was refused as expected.
        EXPECT_EQ(error.kind(), ZenuCloudError::Kind::invalidConfiguration);
        return std::nullopt;
    }
}

// Works on its own copy, and insert() replaces a key that already exists. The same call therefore
// adds a field or overrides one of the base document.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

QJsonObject withSettings(const QString& key, const QJsonValue& value)
{
    return with(minimalJson(), QStringLiteral("settings"), QJsonObject{{key, value}});
}

// Holds exactly one provider and one scene. The scene objects from sceneJson() refer to id "p", so
// a provider with another id makes the reference dangle.
QJsonObject withScene(const QString& scene, const QJsonObject& provider, const QJsonObject& sceneObject)
{
    QJsonObject object = minimalJson();
    object.insert(QStringLiteral("providers"), QJsonArray{provider});
    object.insert(QStringLiteral("scenes"), QJsonObject{{scene, sceneObject}});
    return object;
}

// Undefined stands for no reasoning field at all, which is not the same as a field holding JSON
// null.
QJsonObject sceneJson(const QString& model, const QJsonValue& reasoning = QJsonValue::Undefined)
{
    QJsonObject object{{QStringLiteral("providerID"), QStringLiteral("p")}, {QStringLiteral("model"), model}};
    if (!reasoning.isUndefined())
        object.insert(QStringLiteral("reasoning"), reasoning);
    return object;
}

// With distinct set to false the entries all get the id "p", which gives duplicates while the rest
// of each entry stays valid.
QJsonObject providers(int count, bool distinct = true)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(providerJson(distinct ? QStringLiteral("p%1").arg(i) : QStringLiteral("p"), QStringLiteral("openai"),
                                  QStringLiteral("https://h.example/v1")));
    return with(minimalJson(), QStringLiteral("providers"), array);
}

QJsonObject withPrompt(const QString& key, const QString& text)
{
    return with(minimalJson(), QStringLiteral("prompts"), QJsonObject{{key, text}});
}

} // namespace

TEST(CloudDocument, MinimalDocumentValidatesAndJoinsNothing)
{
    const auto snapshot = accept(minimalJson());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->settings, std::nullopt);
    // The document has no scenes, so none of the known names may resolve; that is an empty result
    // and not an error.
    for (const QString& scene : ZenuCloudSnapshot::sceneNames())
        EXPECT_FALSE(snapshot->resolved(scene));
    // Round trip; settings are left out when none.
    EXPECT_FALSE(snapshot->toJson().contains(QStringLiteral("settings")));
    // Compares whole snapshots, so a field lost or altered on the way through toJson() and back
    // shows up here.
    EXPECT_EQ(ZenuCloudSnapshot::fromJson(snapshot->toJson()), snapshot);
}

TEST(CloudDocument, DecodingTolerance)
{
    // These rows look at decoding alone. Missing settings may be given as null, but a null
    // revision is refused, and so is 1.5, since the revision must be a whole number. Unknown keys
    // are ignored at the top level, while a known setting of the wrong type refuses the whole
    // document.
    struct Case {
        const char* name;
        QJsonObject json;
        bool decodes;
    } cases[] = {
        {"settings null", with(minimalJson(), QStringLiteral("settings"), QJsonValue::Null), true},
        {"settings empty", with(minimalJson(), QStringLiteral("settings"), QJsonObject()), true},
        {"unknown keys", with(minimalJson(), QStringLiteral("extra"), 5), true},
        {"no prompts", [] { auto o = minimalJson(); o.remove(QStringLiteral("prompts")); return o; }(), false},
        {"revision as text", with(minimalJson(), QStringLiteral("revision"), QStringLiteral("1")), false},
        {"revision fractional", with(minimalJson(), QStringLiteral("revision"), 1.5), false},
        {"revision null", with(minimalJson(), QStringLiteral("revision"), QJsonValue::Null), false},
        {"setting of wrong type", withSettings(QStringLiteral("assistantStreamingEnabled"), 1), false},
        {"prompt not text", with(minimalJson(), QStringLiteral("prompts"), QJsonObject{{QStringLiteral("a"), 1}}), false},
        {"provider without baseURL",
         with(minimalJson(), QStringLiteral("providers"),
              QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p")},
                                     {QStringLiteral("name"), QStringLiteral("p")},
                                     {QStringLiteral("protocol"), QStringLiteral("openai")}}}),
         false},
        {"reasoning without enabled",
         withScene(QStringLiteral("assistant"), providerJson(QStringLiteral("p"), QStringLiteral("openai"), QStringLiteral("https://h/v1")),
                   sceneJson(QStringLiteral("m"), QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")}})),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZenuCloudSnapshot::fromJson(c.json).has_value(), c.decodes) << c.name;

    // An unknown scene name is dropped and the rest of the document kept, in contrast to the
    // malformed entries above.
    const auto dropped = ZenuCloudSnapshot::fromJson(
        withScene(QStringLiteral("translation"), providerJson(QStringLiteral("p"), QStringLiteral("openai"), QStringLiteral("https://h/v1")),
                  sceneJson(QStringLiteral("m"))));
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dropped->scenes.isEmpty());
    // decode() takes the raw bytes. Text that is not JSON and JSON whose top level is not an
    // object both give an empty result.
    EXPECT_FALSE(ZenuCloudSnapshot::decode("not json"));
    EXPECT_FALSE(ZenuCloudSnapshot::decode("[1]"));
}

TEST(CloudDocument, ValidationBoundaries)
{
    const QString https = QStringLiteral("https://h.example/v1");
    const QString wss = QStringLiteral("wss://h.example/ws");
    // Makes a document with a single provider and no scene, so a row using it is judged by the
    // protocol and address alone.
    const auto one = [](const QString& protocol, const QString& url) {
        return with(minimalJson(), QStringLiteral("providers"), QJsonArray{providerJson(QStringLiteral("p"), protocol, url)});
    };
    // Keeps the provider valid and varies only the scene, which isolates the rules for model and
    // reasoning.
    const auto assistant = [&](const QJsonObject& scene) {
        return withScene(QStringLiteral("assistant"), providerJson(QStringLiteral("p"), QStringLiteral("openai"), https), scene);
    };
    const QString thumbs = QStringLiteral("👍🏽"); // one character, four UTF-16 units
    // Limits are tested on both sides of the edge. The first content timeout accepts 500 to 9000,
    // so 499 and 9001 fail; the total accepts 1000 to 30000, so 999 and 30001 fail. Lengths are
    // counted in visible characters: 200 thumbs are 800 UTF-16 units and still fit a model name,
    // while 201 do not.
    struct Case {
        const char* name;
        // For addresses, the protocol decides the scheme: streaming needs wss, openai needs https.
        // Query, fragment, user and password are refused, even a bare "?" with nothing after it,
        // which a check for a non-empty query would miss.
        QJsonObject json;
        // Expected result of decoding and validation together. Several rows differ by one detail
        // only: an effort is required when reasoning is on but not when it is off, and a prompt
        // needs a placeholder under screen_answer but not under reply_agent_system.
        bool valid;
    } cases[] = {
        {"schema 2", with(minimalJson(), QStringLiteral("schemaVersion"), 2), false},
        {"revision 0", with(minimalJson(), QStringLiteral("revision"), 0), false},
        {"50 providers", providers(50), true},
        {"51 providers", providers(51), false},
        {"duplicate ids", providers(2, false), false},
        {"unknown back end", with(minimalJson(), QStringLiteral("webSearchBackend"), QStringLiteral("Auto")), false},
        {"compare back end", with(minimalJson(), QStringLiteral("webSearchBackend"), QStringLiteral("compare")), true},

        {"first content 500", withSettings(QStringLiteral("voiceTranscriptPolishingFirstContentTimeoutMs"), 500), true},
        {"first content 499", withSettings(QStringLiteral("voiceTranscriptPolishingFirstContentTimeoutMs"), 499), false},
        {"first content 9000", withSettings(QStringLiteral("voiceTranscriptPolishingFirstContentTimeoutMs"), 9000), true},
        {"first content 9001", withSettings(QStringLiteral("voiceTranscriptPolishingFirstContentTimeoutMs"), 9001), false},
        {"inactivity 10000", withSettings(QStringLiteral("voiceTranscriptPolishingStreamInactivityTimeoutMs"), 10000), true},
        {"inactivity 10001", withSettings(QStringLiteral("voiceTranscriptPolishingStreamInactivityTimeoutMs"), 10001), false},
        {"total 1000", withSettings(QStringLiteral("voiceTranscriptPolishingTotalTimeoutMs"), 1000), true},
        {"total 999", withSettings(QStringLiteral("voiceTranscriptPolishingTotalTimeoutMs"), 999), false},
        {"total 30000", withSettings(QStringLiteral("voiceTranscriptPolishingTotalTimeoutMs"), 30000), true},
        {"total 30001", withSettings(QStringLiteral("voiceTranscriptPolishingTotalTimeoutMs"), 30001), false},
        {"routing 500", withSettings(QStringLiteral("assistRoutingTimeoutMs"), 500), true},
        {"routing -1", withSettings(QStringLiteral("assistRoutingTimeoutMs"), -1), false},

        {"stream over https", one(QStringLiteral("doubao-stream"), https), false},
        {"stream over wss", one(QStringLiteral("doubao-stream"), wss), true},
        {"oneshot over wss", one(QStringLiteral("doubao-oneshot"), wss), true},
        {"openai over wss", one(QStringLiteral("openai"), wss), false},
        {"openai over http", one(QStringLiteral("openai"), QStringLiteral("http://h.example/v1")), false},
        {"unknown protocol", one(QStringLiteral("gpt-live-transcribe"), wss), false},
        {"query", one(QStringLiteral("openai"), QStringLiteral("https://h.example/v1?x=1")), false},
        {"empty query", one(QStringLiteral("openai"), QStringLiteral("https://h.example/v1?")), false},
        {"fragment", one(QStringLiteral("openai"), QStringLiteral("https://h.example/v1#f")), false},
        {"user", one(QStringLiteral("openai"), QStringLiteral("https://u@h.example/v1")), false},
        {"password", one(QStringLiteral("openai"), QStringLiteral("https://u:p@h.example/v1")), false},
        {"no host", one(QStringLiteral("openai"), QStringLiteral("https:/v1")), false},
        {"not a URL", one(QStringLiteral("openai"), QStringLiteral("h.example/v1")), false},

        {"scene joins", assistant(sceneJson(QStringLiteral("m"))), true},
        {"scene names no provider",
         withScene(QStringLiteral("assistant"), providerJson(QStringLiteral("q"), QStringLiteral("openai"), https),
                   sceneJson(QStringLiteral("m"))),
         false},
        {"transcription on openai",
         withScene(QStringLiteral("transcription"), providerJson(QStringLiteral("p"), QStringLiteral("openai"), https),
                   sceneJson(QStringLiteral("m"))),
         false},
        {"vek on vek",
         withScene(QStringLiteral("vek"), providerJson(QStringLiteral("p"), QStringLiteral("vek"), https), sceneJson(QStringLiteral("m"))),
         true},
        {"model of spaces", assistant(sceneJson(QStringLiteral(" \n "))), false},
        {"model of 200", assistant(sceneJson(QString(200, QLatin1Char('m')))), true},
        {"model of 201", assistant(sceneJson(QString(201, QLatin1Char('m')))), false},
        {"model of 200 clusters", assistant(sceneJson(thumbs.repeated(200))), true},
        {"model of 201 clusters", assistant(sceneJson(thumbs.repeated(201))), false},
        {"reasoning off without effort", assistant(sceneJson(QStringLiteral("m"), QJsonObject{{QStringLiteral("enabled"), false}})), true},
        {"reasoning on without effort", assistant(sceneJson(QStringLiteral("m"), QJsonObject{{QStringLiteral("enabled"), true}})), false},
        {"reasoning off with max",
         assistant(sceneJson(QStringLiteral("m"), QJsonObject{{QStringLiteral("enabled"), false}, {QStringLiteral("effort"), QStringLiteral("max")}})),
         true},
        {"effort outside the four",
         assistant(sceneJson(QStringLiteral("m"), QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("effort"), QStringLiteral("minimal")}})),
         false},

        {"prompt of 100000", withPrompt(QStringLiteral("x"), QString(100000, QLatin1Char('a'))), true},
        {"prompt of 100001", withPrompt(QStringLiteral("x"), QString(100001, QLatin1Char('a'))), false},
        {"prompt of 100000 clusters", withPrompt(QStringLiteral("x"), thumbs.repeated(100000)), true},
        {"prompt of line breaks", withPrompt(QStringLiteral("x"), QStringLiteral("\n\r\n")), false},
        {"screen answer without placeholder", withPrompt(QStringLiteral("screen_answer"), QStringLiteral("look")), false},
        {"screen placement with placeholder", withPrompt(QStringLiteral("screen_placement"), QStringLiteral("{{userInstruction}}")), true},
        {"other key without placeholder", withPrompt(QStringLiteral("reply_agent_system"), QStringLiteral("reply")), true},
    };
    // The name goes into the message, because a failing row would otherwise print just two truth
    // values.
    for (const Case& c : cases)
        EXPECT_EQ(accept(c.json).has_value(), c.valid) << c.name;
}

TEST(CloudDocument, Joins)
{
    const QString https = QStringLiteral("https://h.example/v1");
    const QString openRouter = QStringLiteral("https://openrouter.ai/api/v1");
    // Refers to provider "p" in each case, so the join depends on what the test puts under that
    // id.
    const auto scene = [](const QString& model) { return ZenuCloudScene{QStringLiteral("p"), model, std::nullopt}; };
    const auto resolvedAssistant = [&](const ZenuCloudProvider& p, const QString& model) {
        return document({p}, {{QStringLiteral("assistant"), scene(model)}})->resolved(QStringLiteral("assistant"));
    };

    // The key is trimmed before use, but the model is passed on exactly as written, with its
    // spaces.
    const auto good = resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), https, QStringLiteral(" key\n")),
                                        QStringLiteral(" model "));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->apiKey, QStringLiteral("key"));
    EXPECT_EQ(good->model, QStringLiteral(" model "));
    EXPECT_EQ(good->baseURL.toString(), https);

    // A blank key is treated like a missing one: the document may contain such a provider, but the
    // scene does not resolve.
    EXPECT_FALSE(resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), https, QStringLiteral(" \n")), QStringLiteral("m")));
    EXPECT_FALSE(resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), https, std::nullopt), QStringLiteral("m")));
    // A key with the OpenRouter prefix is not handed to a different host, even though the model
    // has the vendor/model form.
    EXPECT_FALSE(resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), https, QStringLiteral("sk-or-v1-x")),
                                   QStringLiteral("a/b")));
    // On the OpenRouter address the model has to name a vendor, so "plain" does not resolve. The
    // next case has the vendor part and a key prefix in capitals, and does.
    EXPECT_FALSE(resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), openRouter), QStringLiteral("plain")));
    EXPECT_TRUE(resolvedAssistant(provider(QStringLiteral("p"), QStringLiteral("openai"), openRouter, QStringLiteral("SK-OR-v1-x")),
                                  QStringLiteral("vendor/model")));
    // Key and address are usable here; the resource id is empty, and the file protocol cannot be
    // joined without one.
    EXPECT_FALSE(document({provider(QStringLiteral("p"), QStringLiteral("doubao-file"), https, QStringLiteral("k"), QString())},
                          {{QStringLiteral("transcription"), scene(QStringLiteral("m"))}})
                     ->resolved(QStringLiteral("transcription")));
    EXPECT_FALSE(document({}, {})->resolved(QStringLiteral("translation")));

    // By protocol: the first keyed provider of that protocol, whatever the scene names.
    const auto doc = document({provider(QStringLiteral("p"), QStringLiteral("doubao-file"), https, QStringLiteral("k0"), QStringLiteral("r")),
                               provider(QStringLiteral("g1"), QStringLiteral("gpt-transcribe"), https, QStringLiteral(" ")),
                               provider(QStringLiteral("g2"), QStringLiteral("gpt-transcribe"), openRouter, QStringLiteral("k2"))},
                              {{QStringLiteral("transcription"), scene(QStringLiteral("plain-model"))}});
    // Provider "p" is the one named by the scene but speaks another protocol, and "g1" has a blank
    // key, so the search ends at "g2". The scene still supplies the model.
    const auto byProtocol = doc->resolved(QStringLiteral("transcription"), QStringLiteral("gpt-transcribe"));
    ASSERT_TRUE(byProtocol);
    EXPECT_EQ(byProtocol->provider.id, QStringLiteral("g2"));
    EXPECT_EQ(byProtocol->model, QStringLiteral("plain-model")); // no vendor/model rule here
    // No provider has this protocol. The result is empty and does not fall back to the provider
    // the scene names.
    EXPECT_FALSE(doc->resolved(QStringLiteral("transcription"), QStringLiteral("doubao-stream")));
}

TEST(CloudDocument, ErrorTexts)
{
    // 401 and 403 share the text about credentials, and 502 gets the one about an unavailable
    // service. The service adds a second sentence after these, so a change here also changes the
    // status texts its tests expect.
    EXPECT_EQ(ZenuCloudError::http(401).errorDescription(), QStringLiteral("云端接口鉴权失败（401）。"));
    EXPECT_EQ(ZenuCloudError::http(403).errorDescription(), QStringLiteral("云端接口鉴权失败（403）。"));
    EXPECT_EQ(ZenuCloudError::http(502).errorDescription(), QStringLiteral("配置服务暂不可用（502）。"));
    EXPECT_EQ(ZenuCloudError::invalidConfiguration().errorDescription(), QStringLiteral("云端配置格式不兼容。"));
    EXPECT_EQ(ZenuCloudError::missingClientKey().errorDescription(), QStringLiteral("未配置云端接口访问凭据。"));
}
