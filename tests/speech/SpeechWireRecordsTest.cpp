#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechWireRecords.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject parsed(const QByteArray& encoded)
{
    EXPECT_FALSE(encoded.contains('\n'));
    return QJsonDocument::fromJson(encoded).object();
}

QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace

TEST(SpeechWireRecords, FileTranscriptionRequestLeavesOutAnAbsentPrompt)
{
    GPTFileTranscriptionRequest request {"gpt-4o-transcribe", std::nullopt, {"UklGRg==", "wav"}};
    const QJsonObject without = parsed(request.encoded());
    EXPECT_EQ(sortedKeys(without), (QStringList {"input_audio", "model"}));
    EXPECT_EQ(without["input_audio"].toObject()["format"].toString(), "wav");

    request.prompt = QString();
    EXPECT_EQ(parsed(request.encoded())["prompt"], QJsonValue(""));
}

// The body is written by hand for speed; it must stay what Qt's JSON writer makes of the
// same record, whatever the texts hold.
TEST(SpeechWireRecords, FileTranscriptionRequestIsTheCompactJsonOfItsRecord)
{
    const struct {
        const char* name;
        QString model;
        std::optional<QString> prompt;
        QString format;
    } cases[] = {
        {"no prompt", "gpt-4o-transcribe", std::nullopt, "wav"},
        {"empty prompt", "gpt-4o-transcribe", QString(), "wav"},
        {"quotes, backslashes, controls", R"(m"o\del)", QStringLiteral("a \"b\" \\ c\n\t\u0001 </x>"), "w\"av"},
        {"beyond ASCII", "模型", QStringLiteral("术语：Orvane，😀"), "m4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GPTFileTranscriptionRequest request {c.model, c.prompt, {QByteArray("UklGRiQAAABXQVZF+/8="), c.format}};
        EXPECT_EQ(request.encoded(), QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact));
        EXPECT_EQ(parsed(request.encoded()).value(QStringLiteral("prompt")), c.prompt ? QJsonValue(*c.prompt) : QJsonValue(QJsonValue::Undefined));
    }
}

TEST(SpeechWireRecords, FileTranscriptionResponseNeedsAStringText)
{
    EXPECT_EQ(GPTFileTranscriptionResponse::decode(R"({"text": " hi ", "usage": {}})").text, " hi ");
    for (const char* body : {R"({"other": 1})", R"({"text": null})", R"({"text": 3})", "not json", "[]"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(GPTFileTranscriptionResponse::decode(body), SpeechSystemError);
    }
}

TEST(SpeechWireRecords, RealtimeEvents)
{
    const QJsonObject update = parsed(GPTLiveUpdateEvent::forModel("gpt-realtime").encoded());
    EXPECT_EQ(update["type"].toString(), "session.update");
    const QJsonObject session = update["session"].toObject();
    EXPECT_EQ(session["type"].toString(), "transcription");
    const QJsonObject input = session["audio"].toObject()["input"].toObject();
    EXPECT_EQ(input["format"].toObject()["type"].toString(), "audio/pcm");
    EXPECT_TRUE(input["format"].toObject()["rate"].isDouble());
    EXPECT_EQ(input["format"].toObject()["rate"].toInt(), 24000);
    EXPECT_EQ(input["transcription"].toObject(), (QJsonObject {{"model", "gpt-realtime"}, {"delay", "low"}}));

    EXPECT_EQ(parsed(GPTLiveAppendEvent {.audio = "AAA="}.encoded()),
              (QJsonObject {{"type", "input_audio_buffer.append"}, {"audio", "AAA="}}));
    EXPECT_EQ(parsed(GPTSimpleRealtimeEvent {"input_audio_buffer.commit"}.encoded()),
              (QJsonObject {{"type", "input_audio_buffer.commit"}}));
}

TEST(SpeechWireRecords, DoubaoFileAndQueryBodies)
{
    DoubaoFileTranscriptionRequest request;
    request.user.uid = "ID-1";
    request.audio.data = "UklGRg==";
    request.audio.format = "wav";
    const QJsonObject body = parsed(request.encoded());
    EXPECT_EQ(body["user"].toObject(), (QJsonObject {{"uid", "ID-1"}}));
    EXPECT_EQ(body["audio"].toObject(),
              (QJsonObject {{"data", "UklGRg=="}, {"format", "wav"}, {"rate", 16000}, {"bits", 16}, {"channel", 1},
                            {"language", "zh-CN"}}));
    const QJsonObject model = body["request"].toObject();
    EXPECT_EQ(model, (QJsonObject {{"model_name", "bigmodel"}, {"enable_itn", true}, {"enable_punc", true},
                                   {"enable_ddc", true}, {"show_utterances", true}}));

    request.request.corpus = DoubaoRequestCorpus {R"({"hotwords":[{"word":"A"}],"context_type":"dialog_ctx","context_data":[]})"};
    const QJsonValue context = parsed(request.encoded())["request"].toObject()["corpus"].toObject()["context"];
    EXPECT_TRUE(context.isString());

    EXPECT_EQ(parsed(DoubaoQueryRequest::forRequest("R-9").encoded()),
              (QJsonObject {{"request_id", "R-9"}, {"task_id", "R-9"}, {"id", "R-9"}}));

    DoubaoDialogContext dialog;
    dialog.context_data.append(DoubaoDialogContextItem {});
    EXPECT_EQ(parsed(dialog.encoded()),
              (QJsonObject {{"context_type", "dialog_ctx"}, {"context_data", QJsonArray {QJsonObject {}}}}));
}

TEST(SpeechWireRecords, StreamRequestFlagsDependOnTheProvider)
{
    const QJsonObject oneShot = parsed(
        DoubaoStreamInitialRequest::make("U", TranscriptionProvider::doubaoOneShot, "bigmodel", std::nullopt).encoded());
    const QJsonObject oneShotModel = oneShot["request"].toObject();
    EXPECT_EQ(oneShotModel["enable_auto_lang"], QJsonValue(true));
    for (const char* key : {"enable_lid", "enable_nonstream", "ssd_version", "corpus"})
        EXPECT_FALSE(oneShotModel.contains(key)) << key;
    EXPECT_EQ(oneShot["audio"].toObject(),
              (QJsonObject {{"format", "pcm"}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}}));

    const QJsonObject stream = parsed(DoubaoStreamInitialRequest::make("U", TranscriptionProvider::doubaoStream,
                                                                       "model-x", DoubaoRequestCorpus {"{}"})
                                          .encoded());
    const QJsonObject streamModel = stream["request"].toObject();
    EXPECT_EQ(streamModel["model_name"].toString(), "model-x");
    EXPECT_EQ(streamModel["enable_lid"], QJsonValue(true));
    EXPECT_EQ(streamModel["enable_nonstream"], QJsonValue(true));
    EXPECT_EQ(streamModel["ssd_version"], QJsonValue("200"));
    EXPECT_FALSE(streamModel.contains("enable_auto_lang"));
    EXPECT_EQ(streamModel["corpus"].toObject()["context"], QJsonValue("{}"));
    EXPECT_EQ(stream["user"].toObject()["uid"].toString(), "U");
}
