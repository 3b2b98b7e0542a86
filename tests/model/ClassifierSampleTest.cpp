/*
 * Checks the JSON forms of the records kept about classification, speech transcription and model
 * requests. Most tests start from a complete JSON object, decode it, then change or remove one key
 * and compare the exact error text. Optional members are left out when they have no value, while
 * required ones fail by name when they are missing. One routing snapshot serves several tests,
 * among them the conversion into the flat sample.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AssistantImageRoutingSample.h"
#include "model/assistant/IntentTrainingSample.h"
#include "model/assistant/ModelRequestAssemblySnapshot.h"
#include "model/SpeechTranscriptionContext.h"

namespace {

// Leaves out actualDisposition and windowTitle, both optional. The member count in the flat sample
// test depends on this, so adding either key here changes that number.
const char* const routingSnapshotJson = R"({
    "sampleID": "0F6C1A4E-3B8D-4C2A-9E51-7D2B6A8C4F10",
    "routingEnabled": true,
    "predictedDisposition": "send_text_plus_image",
    "executedDisposition": "send_text_plus_image",
    "includedImage": true,
    "confidence": 0.82,
    "reason": "screen_reference",
    "evidence": ["这个"],
    "classifierContext": {
        "frontmostAppName": "WeChat", "bundleIdentifier": "com.tencent.xinWeChat",
        "isChatApp": true, "hasFocusedTextInput": true, "hasSelectedText": false,
        "hasClipboardText": false, "recentUserTexts": ["上一句"], "currentTaskHint": "chat"
    }
})";

// The classifier flags sit beside the other members here and not in a nested object. The text is
// compared whole with what toJson() writes, so it may hold only keys that the encoder also writes,
// in the same value form.
const char* const intentSampleJson = R"({
    "id": "6A1E2C3D-4B5F-4A6B-8C7D-9E0F1A2B3C4D",
    "capturedAt": "2025-03-07T06:05:09Z",
    "rawText": "帮我看看这个报错",
    "predictedPrimaryMode": "ai_assistant",
    "predictedIntent": "screenUnderstanding",
    "confidence": 0.7,
    "reason": "question",
    "evidence": [],
    "isChatApp": false,
    "hasFocusedTextInput": true,
    "hasSelectedText": false,
    "hasClipboardText": true,
    "recentUserTexts": [],
    "currentTaskHint": ""
})";

} // namespace

// An actual disposition that is absent decodes to no value and is not written back as null.
TEST(AssistantImageRoutingSnapshot, ActualDispositionIsOptionalAndOnlyStringValuesDecode)
{
    QJsonObject object = jsonObject(routingSnapshotJson);
    const auto snapshot = AssistantImageRoutingSnapshot::fromJson(object);
    EXPECT_EQ(snapshot.actualDisposition, std::nullopt);
    EXPECT_FALSE(snapshot.toJson().contains(QLatin1String("actualDisposition")));
    EXPECT_EQ(roundTrip(snapshot), snapshot);

    object.insert(QLatin1String("actualDisposition"), QStringLiteral("send_text_plus_image"));
    EXPECT_EQ(AssistantImageRoutingSnapshot::fromJson(object).actualDisposition,
              AssistantImageDisposition::sendTextAndImage);

    // The JSON uses send_text_plus_image, not the C++ enumerator's name, so sendTextAndImage is
    // refused even though it looks like the same choice.
    object.insert(QLatin1String("predictedDisposition"), QStringLiteral("sendTextAndImage"));
    EXPECT_EQ(decodingError<AssistantImageRoutingSnapshot>(object),
              QStringLiteral("predictedDisposition: unknown AssistantImageDisposition value \"sendTextAndImage\""));
}

TEST(AssistantImageRoutingSnapshot, ClassifierContextRequiresItsFlags)
{
    QJsonObject object = jsonObject(routingSnapshotJson);
    // toObject() returns a separate copy, so removing the key does not touch the outer object
    // until the context is inserted again. The error then names the key with its parent in front.
    QJsonObject context = object.value(QLatin1String("classifierContext")).toObject();
    context.remove(QLatin1String("hasClipboardText"));
    object.insert(QLatin1String("classifierContext"), context);
    EXPECT_EQ(decodingError<AssistantImageRoutingSnapshot>(object),
              QStringLiteral("classifierContext.hasClipboardText: missing key"));
}

TEST(AssistantImageRoutingSnapshot, DebugSummaryWritesNilForMissingTexts)
{
    AssistantImageClassifierContextSnapshot context;
    // Only one flag and the hint are set, so the expected line shows how the rest prints: nil for
    // a missing text and false for an unset flag.
    context.hasSelectedText = true;
    context.currentTaskHint = QStringLiteral("reply");
    EXPECT_EQ(context.debugSummary(), QStringLiteral("app=nil bundle=nil window=nil chat=false focusedInput=false "
                                                     "selected=true clipboard=false taskHint=reply"));
    context.frontmostAppName = QStringLiteral("Slack");
    context.windowTitle = QStringLiteral("general");
    // The bundle is still missing and prints nil between two texts that are set, so every text is
    // judged by itself.
    EXPECT_TRUE(context.debugSummary().startsWith(QStringLiteral("app=Slack bundle=nil window=general ")));
}

TEST(AssistantImageRoutingSample, IsTheSnapshotMadeFlat)
{
    const auto snapshot = AssistantImageRoutingSnapshot::fromJson(jsonObject(routingSnapshotJson));
    // The user's text and the capture time are not part of the snapshot, so they are passed in
    // separately. The sample takes its id from the snapshot's sampleID.
    const auto sample = AssistantImageRoutingSample::fromSnapshot(snapshot, QStringLiteral("这是什么"),
                                                                  utc(2025, 3, 7, 6, 5, 9));
    EXPECT_EQ(sample.id, snapshot.sampleID);
    EXPECT_EQ(sample.frontmostAppName, QStringLiteral("WeChat"));
    EXPECT_EQ(sample.currentTaskHint, QStringLiteral("chat"));
    const QJsonObject line = sample.toJson();
    // Two of the 19 fields have no value and are left out, hence 17. The recent user texts are not
    // among the fields, although the snapshot's context holds them.
    EXPECT_EQ(line.size(), 17); // 19 fields, no window title, no actual disposition yet
    EXPECT_FALSE(line.contains(QLatin1String("recentUserTexts")));
    EXPECT_EQ(line.value(QLatin1String("capturedAt")).toString(), QStringLiteral("2025-03-07T06:05:09Z"));
    EXPECT_EQ(line.value(QLatin1String("executedDisposition")).toString(), QStringLiteral("send_text_plus_image"));
    EXPECT_EQ(AssistantImageRoutingSample::fromJson(line), sample);
    EXPECT_EQ(title(AssistantImageDisposition::sendTextOnly), QStringLiteral("不带图"));
    EXPECT_EQ(decisionTitle(AssistantImageDisposition::sendTextAndImage), QStringLiteral("需要带图"));
}

// Comparing the re-encoded object with the input shows that absent optionals stay absent and that
// nothing is added or renamed.
TEST(IntentTrainingSample, OptionalTextsMayBeMissingRequiredOnesMayNot)
{
    QJsonObject object = jsonObject(intentSampleJson);
    const auto sample = IntentTrainingSample::fromJson(object);
    EXPECT_EQ(sample.context.recentMode, std::nullopt);
    EXPECT_TRUE(sample.context.hasClipboardText);
    EXPECT_EQ(sample.actualPrimaryMode, std::nullopt);
    EXPECT_EQ(sample.toJson(), object);

    // The hint is an empty string in the fixture and decodes without complaint. Removing the key
    // is an error, so empty and missing are not the same for a required text.
    object.remove(QLatin1String("currentTaskHint"));
    EXPECT_EQ(decodingError<IntentTrainingSample>(object), QStringLiteral("currentTaskHint: missing key"));
}

// The unknown key is ignored, and recentMode may be missing. A required flag does not fall back to
// false: without isChatApp the decode fails.
TEST(IntentClassifierContextSnapshot, RecentModeOptionalIsChatAppRequired)
{
    const char* const json = R"({"isChatApp": true, "hasFocusedTextInput": false, "hasSelectedText": false,
        "hasClipboardText": false, "recentUserTexts": [], "currentTaskHint": "", "unknownKey": 1})";
    QJsonObject object = jsonObject(json);
    EXPECT_EQ(IntentClassifierContextSnapshot::fromJson(object).recentMode, std::nullopt);
    object.remove(QLatin1String("isChatApp"));
    EXPECT_EQ(decodingError<IntentClassifierContextSnapshot>(object), QStringLiteral("isChatApp: missing key"));
}

// Decoding accepts any text for the mode and reads it as textOnly, so writing the context again
// replaces the original text. A value of another type still fails, as the number 1 shows.
TEST(SpeechTranscriptionContext, AnyModeStringReadsAsTextOnly)
{
    const char* const json = R"({"mode": "audioAndText", "dictionaryKeywords": [], "dictionaryEntryIDs": [],
        "debugSummary": "source=dictionary terms=0 tokens=0", "assembledAt": "2025-03-07T06:05:09Z"})";
    QJsonObject object = jsonObject(json);
    const auto context = SpeechTranscriptionContext::fromJson(object);
    EXPECT_EQ(context.mode, TranscriptionContextMode::textOnly);
    EXPECT_EQ(context.prompt, std::nullopt);
    const QJsonObject written = context.toJson();
    EXPECT_EQ(written.value(QLatin1String("mode")).toString(), QStringLiteral("textOnly"));
    EXPECT_FALSE(written.contains(QLatin1String("prompt")));

    object.insert(QLatin1String("mode"), 1);
    EXPECT_EQ(decodingError<SpeechTranscriptionContext>(object), QStringLiteral("mode: expected a string, found a number"));
    // The enum conversion itself is strict and gives no value for this text. The tolerance lies in
    // decoding the context, not in fromString().
    EXPECT_EQ(fromString<TranscriptionContextMode>(u"audioAndText"), std::nullopt);
}

TEST(SpeechTranscriptionContext, FullContextSurvivesARoundTrip)
{
    // The assembly time is in whole seconds, because the text form keeps no fraction and the round
    // trip would not be equal otherwise.
    const SpeechTranscriptionContext context {
        .prompt = QStringLiteral("热词提示：张三丰、Kubernetes"),
        .dictionaryKeywords = {"张三丰", "Kubernetes"},
        .dictionaryEntryIDs = {QUuid::createUuid(), QUuid::createUuid()},
        .debugSummary = QStringLiteral("source=dictionary terms=2 tokens=7"),
        .assembledAt = utc(2025, 3, 7, 6, 5, 9),
    };
    EXPECT_EQ(roundTrip(context), context);
    EXPECT_EQ(decodingError<DictionaryReviewTextState>(jsonObject(R"({"text": "x"})")),
              QStringLiteral("label: missing key"));
}

TEST(ModelRequestAssemblySnapshot, OptionalSessionIsLeftOutAndFieldRowsNeedTheirId)
{
    // The conversation session is left unset so that its absence from the written object can be
    // checked. The field row sets no id of its own, and the round trip shows that the one it holds
    // is stored and read back.
    const ModelRequestAssemblySnapshot snapshot {
        .capturedAt = utc(2025, 3, 7, 6, 5, 9),
        .route = QStringLiteral("multimodal"),
        .model = QStringLiteral("gpt-4.1"),
        .fields = {{.name = "taskFrame.rawText", .sentToModel = true, .summary = "用户原话", .value = "这是什么"}},
    };
    const QJsonObject written = snapshot.toJson();
    EXPECT_FALSE(written.contains(QLatin1String("conversationSessionID")));
    EXPECT_EQ(written.value(QLatin1String("currentImagePaths")).toArray(), QJsonArray());
    EXPECT_EQ(written.value(QLatin1String("systemPrompt")).toString(), QString());
    EXPECT_EQ(roundTrip(snapshot), snapshot);
    // All other members of the row are given, with empty texts allowed, so the missing id is the
    // only possible cause of the error. Reading does not make up a new one.
    EXPECT_EQ(decodingError<ModelRequestAssemblyField>(
                  jsonObject(R"({"name": "a", "sentToModel": false, "summary": "", "value": ""})")),
              QStringLiteral("id: missing key"));
}
