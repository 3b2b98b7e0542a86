/*
 * Runs whole transcriptions against a loopback HTTP server and checks what was sent, which
 * transcript or error came back, and which stages were reported. A test scripts the server's
 * replies, calls transcribe with settings that point at it, and then reads the Outcome together
 * with the recorded requests. The fixture shares one server, HTTP session and simulated clock
 * within a test, so Doubao's polling sleeps pass in simulated time. Tests that count requests per
 * case start a server of their own. The last test leaves the fixture aside and drives
 * SpeechHttpSession against a raw socket on a second thread.
 */
#include "llm/client/CancellationToken.h"
#include "platform/PrivateFiles.h"
#include "platform/simulated/SimulatedClock.h"
#include "speech/providers/DoubaoFileTranscription.h"
#include "speech/providers/GPTFileTranscription.h"
#include "TranscriptionOutcome.h"
#include "speech/SpeechTranscriptionError.h"
#include "speech/SpeechTranscriptionService.h"
#include "support/AwaitTask.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>
#include <QDeadlineTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace SpeechTranscriptionService;
using P = TranscriptionProvider;

namespace {

// A short 16 kHz mono recording.
QByteArray recording()
{
    QByteArray samples;
    // 160 samples at 16 kHz are 10 ms, or 320 bytes. The highest value is 159 * 37 = 5883, which
    // fits a signed 16-bit sample.
    for (int i = 0; i < 160; ++i) {
        char buffer[2];
        qToLittleEndian<qint16>(qint16(i * 37), buffer);
        samples.append(buffer, 2);
    }
    // The length 40 must be given because the literal holds zero bytes, and without it the text
    // would end right after "RIFF". The four size bytes appended below complete a 44-byte header.
    QByteArray header("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data", 40);
    char size[4];
    qToLittleEndian<quint32>(quint32(samples.size()), size);
    return header + QByteArray(size, 4) + samples;
}

// Holds the end of one transcription, as a result or as the exception that ended it. stageNames
// and detail dereference result unchecked, so a test must first assert that error is empty.
struct Outcome {
    std::optional<ProviderTranscriptionResult> result;
    std::exception_ptr error;

    QString failure() const { return error ? speechTranscriptionFailureMessage(error) : QString(); }
    QStringList stageNames() const
    {
        QStringList names;
        for (const auto& stage : result->stages)
            names.append(stage.name);
        return names;
    }
    QString detail(const QString& name) const
    {
        // A stage without a detail yields an empty string, while an absent stage yields
        // "<missing>", so a failed comparison shows which of the two happened.
        for (const auto& stage : result->stages) {
            if (stage.name == name)
                return stage.detail.value_or(QString());
        }
        return QStringLiteral("<missing>");
    }
};

// Waits for the task to end and keeps a thrown exception as a value, so tests can inspect a
// failure without a try block around the call.
Outcome run(QCoro::Task<ProviderTranscriptionResult> task)
{
    TaskOutcome<ProviderTranscriptionResult> outcome = awaitTask(std::move(task));
    return Outcome {std::move(outcome.value), outcome.error};
}

// The three fields surface in different places: the prompt goes out as text in the OpenAI request,
// the keywords become Doubao's hotwords, and the summary reappears in the detail of the context
// stage.
SpeechTranscriptionContext hotwordContext()
{
    SpeechTranscriptionContext context;
    context.prompt = QStringLiteral("热词提示：Orvane、Kubernetes");
    context.dictionaryKeywords = {QStringLiteral("Orvane"), QStringLiteral("Kubernetes")};
    context.debugSummary = QStringLiteral("source=dictionary terms=2 tokens=5");
    return context;
}

// Each HTTP exchange of the file services, reached after the answers ahead of it.
struct FileExchange {
    const char* name;
    P provider;
    const char* path;
    // Replies used up before the exchange under test. The standard query needs one: an empty JSON
    // object answers the submit without a transcript, which makes the service go on to query.
    QList<LoopbackHttpReply> before;
};

QList<FileExchange> fileExchanges()
{
    return {
        {"OpenAI file", P::gptTranscribe, "/v1/", {}},
        {"Doubao flash", P::doubaoFlash, "/api/v3/auc/bigmodel/recognize/flash", {}},
        {"Doubao standard submit", P::doubaoFile, "/api/v3/auc/bigmodel", {}},
        {"Doubao standard query", P::doubaoFile, "/api/v3/auc/bigmodel", {LoopbackHttpReply::json(200, {})}},
    };
}

// Gives each test a fresh recording on disk, a server and a clock. GoogleTest builds a new fixture
// object per test, so queued replies and recorded requests do not carry over from one test to the
// next.
class SpeechHttpTranscription : public ::testing::Test {
protected:
    void SetUp() override
    {
        audio = recording();
        // The upper-case extension is deliberate input: the request tests expect the format to be
        // sent as lower-case "wav".
        audioPath = root.filePath(QStringLiteral("voice-input-test.WAV"));
        ASSERT_TRUE(PrivateFiles::writeAtomically(audioPath, audio));
    }

    // Hands out pointers to fixture members, so the services must not be used after the fixture is
    // gone. Tests take a copy when they want to add a cancellation token.
    SpeechServices services() { return SpeechServices {&http, &clock}; }

    TranscriptionSettings gptSettings()
    {
        TranscriptionSettings settings;
        settings.provider = P::gptTranscribe;
        settings.apiKey = QStringLiteral("sk-test");
        settings.model = QStringLiteral("gpt-4o-transcribe");
        // The trailing slash matters to the request test, which expects "/v1/audio/transcriptions"
        // with no doubled slash.
        settings.baseURL = server.url(QStringLiteral("/v1/"));
        return settings;
    }

    TranscriptionSettings doubaoSettings(P provider, const QString& path)
    {
        TranscriptionSettings settings;
        settings.provider = provider;
        settings.apiKey = QStringLiteral("volc-key");
        settings.model = QStringLiteral("bigmodel-x");
        settings.baseURL = server.url(path);
        return settings;
    }

    // The exchange's settings against `service`, which answers the replies ahead of it,
    // then `reply`.
    TranscriptionSettings serve(LoopbackHttpServer& service, const FileExchange& exchange, const LoopbackHttpReply& reply)
    {
        // Queued replies are consumed first, one per request. The default then answers whatever
        // follows, so an unexpected extra request also gets an answer and shows up in the count.
        for (const LoopbackHttpReply& ahead : exchange.before)
            service.enqueue(ahead);
        service.setDefaultReply(reply);
        TranscriptionSettings settings
            = exchange.provider == P::gptTranscribe ? gptSettings() : doubaoSettings(exchange.provider, {});
        // The settings helpers point at the fixture's own server, so the address is replaced with
        // that of the service passed in.
        settings.baseURL = service.url(QString::fromLatin1(exchange.path));
        return settings;
    }

    // Transcribes the recording written in SetUp and returns once the task has ended. Without a
    // context argument no hotwords or prompt are passed on.
    Outcome transcribe(const TranscriptionSettings& settings,
                       std::optional<SpeechTranscriptionContext> context = std::nullopt)
    {
        return run(SpeechTranscriptionService::transcribe(settings, audioPath, std::move(context), services()));
    }

    TempDataRoot root;
    LoopbackHttpServer server;
    SimulatedClock clock;
    // Declared after the server and the clock, so it is destroyed before them.
    SpeechHttpSession http;
    QByteArray audio;
    QString audioPath;
};

// A failure to reach the loopback peer names its address.
bool namesUnreachablePeer(const QString& failure)
{
    // The port follows this prefix and is left open. A successful run gives an empty failure text,
    // which does not match, so the check also proves that the call failed.
    return failure.startsWith(QStringLiteral("无法连接语音识别服务 http://127.0.0.1:"));
}

} // namespace

// ---- OpenAI file transcription -------------------------------------------------------

TEST_F(SpeechHttpTranscription, GPTFileRequestCarriesTheRecordingAndTrimsTheText)
{
    // The text is padded with spaces and a newline to show the trimming, while the empty usage
    // object stands for a reply field the transcript does not depend on.
    server.enqueue(LoopbackHttpReply::json(200, {{"text", "  你好，世界 \n"}, {"usage", QJsonObject {}}}));
    const Outcome outcome = transcribe(gptSettings());
    ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
    EXPECT_EQ(outcome.result->transcript, QStringLiteral("你好，世界"));
    EXPECT_EQ(outcome.stageNames(), (QStringList {"read_audio_file", "build_request_payload", "encode_request_json",
                                                  "http_audio_transcriptions", "decode_response_json"}));
    EXPECT_EQ(outcome.detail("read_audio_file"), QStringLiteral("bytes=%1").arg(audio.size()));

    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Compares the reported size with the body the server received, which ties the stage detail to
    // the bytes actually sent.
    EXPECT_EQ(outcome.detail("encode_request_json"), QStringLiteral("bytes=%1").arg(request.body.size()));
    const QJsonObject body = request.json();
    EXPECT_EQ(body["model"].toString(), "gpt-4o-transcribe");
    // Without a context the key is absent altogether, not present with an empty value.
    EXPECT_FALSE(body.contains("prompt"));
    EXPECT_EQ(body["input_audio"].toObject()["data"].toString().toLatin1(), audio.toBase64());
    EXPECT_EQ(body["input_audio"].toObject()["format"].toString(), "wav");
}

TEST_F(SpeechHttpTranscription, GPTFileWithContextSendsThePromptAndReportsIt)
{
    server.enqueue(LoopbackHttpReply::json(200, {{"text", "ok"}}));
    const Outcome outcome = transcribe(gptSettings(), hotwordContext());
    ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
    // Compared with a run without context, exactly one stage is added, between building the
    // payload and encoding it, because the prompt has to be in the payload before it becomes JSON.
    EXPECT_EQ(outcome.stageNames(),
              (QStringList {"read_audio_file", "build_request_payload", "attach_transcription_context",
                            "encode_request_json", "http_audio_transcriptions", "decode_response_json"}));
    EXPECT_EQ(outcome.detail("attach_transcription_context"), "source=dictionary terms=2 tokens=5");
    EXPECT_EQ(server.requests()[0].json()["prompt"].toString(), "热词提示：Orvane、Kubernetes");
}

TEST_F(SpeechHttpTranscription, GPTFileFailureTexts)
{
    const struct {
        const char* name;
        // A case without a reply also has a null failure text, since the message then contains a
        // port and can only be checked by its beginning.
        std::optional<LoopbackHttpReply> reply;  // none: nothing listens
        const char* failure;
    } cases[] = {
        {"500 with an error message", LoopbackHttpReply::json(500, {{"error", QJsonObject {{"message", "upstream down"}}}}),
         "语音转写失败：服务返回：upstream down"},
        {"401 with an error message", LoopbackHttpReply::json(401, {{"error", QJsonObject {{"message", "Incorrect API key"}}}}),
         "语音转写失败：语音识别服务拒绝了服务配置中的密钥，请联系管理员检查后台语音 ASR 凭据。"},
        {"404 with an HTML body", LoopbackHttpReply::text(404, "<html>nope</html>", "text/html"),
         "语音转写失败：语音转写请求失败：HTTP 404"},
        {"blank text", LoopbackHttpReply::json(200, {{"text", " \n "}}), "语音转写失败：GPT 文件转写没有返回内容。"},
        {"refused connection", std::nullopt, nullptr},
    };
    // The cases share the fixture's server. Each queued reply is used up by its own request, and
    // the refused case queues nothing, so no reply is left over for a later case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptionSettings settings = gptSettings();
        if (c.reply)
            server.enqueue(*c.reply);
        else
            settings.baseURL = LoopbackHttpServer::refusingUrl(QStringLiteral("/v1"));
        const Outcome outcome = transcribe(settings);
        if (c.failure)
            EXPECT_EQ(outcome.failure(), QString::fromUtf8(c.failure));
        else
            EXPECT_TRUE(namesUnreachablePeer(outcome.failure())) << outcome.failure().toStdString();
    }

    // A missing text key is not the same as blank text. Blank text ends in the "no content"
    // message above, while a reply without the key cannot be decoded and surfaces as
    // SpeechSystemError.
    server.enqueue(LoopbackHttpReply::json(200, {{"transcript", "not the text key"}}));
    const Outcome undecodable = transcribe(gptSettings());
    ASSERT_TRUE(undecodable.error);
    EXPECT_THROW(std::rethrow_exception(undecodable.error), SpeechSystemError);
}

TEST_F(SpeechHttpTranscription, MissingKeyFailsBeforeTheFileIsRead)
{
    for (P provider : {P::gptTranscribe, P::doubaoFlash, P::doubaoFile}) {
        SCOPED_TRACE(toString(provider).toStdString());
        // One address serves all three providers, because the key is checked before any request is
        // made.
        TranscriptionSettings settings = doubaoSettings(provider, "/api/v3/auc/bigmodel/recognize/flash");
        settings.apiKey.reset();
        // The path names no existing file. If the file were read first, the error would be about
        // reading and not of kind missingAPIKey.
        const Outcome outcome = run(SpeechTranscriptionService::transcribe(
            settings, root.filePath("does-not-exist.wav"), std::nullopt, services()));
        ASSERT_TRUE(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const SpeechTranscriptionError& error) {
            EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::missingAPIKey);
            EXPECT_EQ(error.provider(), provider);
        } catch (...) {
            ADD_FAILURE() << "not missingAPIKey";
        }
    }
    EXPECT_EQ(server.requestCount(), 0);
}

// ---- Transport hardening -----------------------------------------------------------

TEST_F(SpeechHttpTranscription, CredentialsNeverFollowARedirectToAnotherOrigin)
{
    // A second server on the same host has another port, which already makes it another origin. It
    // would answer with a valid transcript, so a followed redirect would turn the expected failure
    // into a success.
    LoopbackHttpServer elsewhere;
    elsewhere.setDefaultReply(LoopbackHttpReply::json(200, {{"text", "stolen"}}));
    // 307 asks the client to repeat the same method and body at the new address, so following it
    // would hand over the recording along with the key.
    server.enqueue(LoopbackHttpReply::redirect(elsewhere.url("/v1/audio/transcriptions"), 307));
    const Outcome outcome = transcribe(gptSettings());
    EXPECT_EQ(outcome.failure(), QStringLiteral("语音转写失败：语音转写请求失败：HTTP 307"));
    EXPECT_EQ(elsewhere.requestCount(), 0);

    // 302 covers the other common redirect, with Doubao's own key headers. The queue is empty
    // again here, since the first request used the 307.
    server.enqueue(LoopbackHttpReply::redirect(elsewhere.url("/flash"), 302));
    const Outcome doubao = transcribe(doubaoSettings(P::doubaoFlash, "/api/v3/auc/bigmodel/recognize/flash"));
    EXPECT_EQ(doubao.failure(), QStringLiteral("语音转写失败：语音转写请求失败：HTTP 302"));
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(SpeechHttpTranscription, PlainHttpToARemoteHostIsRefusedBeforeSending)
{
    TranscriptionSettings settings = gptSettings();
    // The .invalid domain is reserved and never resolves. The expected text starts with the
    // configured address and not with the connection failure wording, which shows that the refusal
    // comes from checking the address.
    settings.baseURL = QUrl(QStringLiteral("http://speech.example.invalid/v1"));
    const Outcome outcome = transcribe(settings);
    EXPECT_TRUE(outcome.failure().startsWith(QStringLiteral("语音转写失败：语音识别服务地址 http://speech.example.invalid/v1")))
        << outcome.failure().toStdString();
}

TEST_F(SpeechHttpTranscription, SilentAndCutRepliesReadAsConnectionFailures)
{
    // The one test that runs a deadline for real: a short one.
    SpeechHttpSession impatient(std::chrono::milliseconds(300));
    // The server takes the request and never answers, so only the session's 300 ms limit can end
    // the call.
    server.enqueue(LoopbackHttpReply::silence());
    Outcome outcome = run(SpeechTranscriptionService::transcribe(gptSettings(), audioPath, std::nullopt,
                                                                 SpeechServices {&impatient, &clock}));
    EXPECT_TRUE(namesUnreachablePeer(outcome.failure())) << outcome.failure().toStdString();

    // The text alone is 400 characters, so a cut after 150 bytes ends the reply early. Such a
    // partial reply has to count as a connection failure, not as undecodable JSON.
    LoopbackHttpReply cut = LoopbackHttpReply::json(200, {{"text", QString(400, QChar(u'x'))}});
    cut.cutAfterBytes = 150;
    server.enqueue(cut);
    outcome = transcribe(gptSettings());
    EXPECT_TRUE(namesUnreachablePeer(outcome.failure())) << outcome.failure().toStdString();
}

// ---- Doubao flash --------------------------------------------------------------------

TEST_F(SpeechHttpTranscription, DoubaoFlashHeadersBodyAndStages)
{
    server.enqueue(LoopbackHttpReply::json(200, {{"audio_info", QJsonObject {{"duration", 320}}},
                                                 {"result", QJsonObject {{"text", " 转写结果 "}}}}));
    TranscriptionSettings settings = doubaoSettings(P::doubaoFlash, "/api/v3/auc/bigmodel/recognize/flash");
    settings.resourceID = QStringLiteral("volc.bigasr.auc_turbo");
    const Outcome outcome = transcribe(settings, hotwordContext());
    ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
    EXPECT_EQ(outcome.result->transcript, QStringLiteral("转写结果"));
    EXPECT_EQ(outcome.stageNames(),
              (QStringList {"read_audio_file", "transcription_context_prepared", "build_request_payload",
                            "flash_encode_request_json", "flash_http_request", "extract_transcript"}));
    // The detail is the provider and an active flag, followed by the context's debugSummary
    // unchanged.
    EXPECT_EQ(outcome.detail("transcription_context_prepared"),
              "provider=doubao-flash active=true source=dictionary terms=2 tokens=5");
    EXPECT_EQ(outcome.detail("extract_transcript"), "source=flash_response result=hit");

    const LoopbackHttpRequest& request = server.requests().at(0);
    EXPECT_EQ(request.path(), "/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(request.header("X-Api-Key"), "volc-key");
    EXPECT_EQ(request.header("X-Api-Resource-Id"), "volc.bigasr.auc_turbo");
    EXPECT_EQ(request.header("X-Api-Sequence"), "-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonObject body = request.json();
    const QByteArray requestID = request.header("X-Api-Request-Id");
    // 36 characters is the length of a UUID with its hyphens, 32 hex digits and 4 separators.
    // Comparing it with its own upper-case form rules out lower-case letters.
    EXPECT_EQ(requestID.size(), 36);
    EXPECT_EQ(requestID, requestID.toUpper());
    // The same id serves as request header and as user id, so both have to come from one generated
    // value.
    EXPECT_EQ(body["user"].toObject()["uid"].toString().toLatin1(), requestID);
    EXPECT_EQ(outcome.detail("flash_encode_request_json"), QStringLiteral("bytes=%1").arg(request.body.size()));

    const QJsonObject audioObject = body["audio"].toObject();
    EXPECT_EQ(audioObject["data"].toString().toLatin1(), audio.toBase64());
    EXPECT_EQ(audioObject["format"].toString(), "wav");
    const QJsonObject model = body["request"].toObject();
    // The body carries the fixed name "bigmodel" even though the settings say "bigmodel-x": the
    // configured model does not reach this field.
    EXPECT_EQ(model["model_name"].toString(), "bigmodel");
    // The context is a string that itself contains a JSON document, not a nested object, so it has
    // to be parsed a second time to reach the hotwords.
    const QJsonValue context = model["corpus"].toObject()["context"];
    ASSERT_TRUE(context.isString());
    const QJsonArray words = QJsonDocument::fromJson(context.toString().toUtf8()).object()["hotwords"].toArray();
    EXPECT_EQ(words, (QJsonArray {QJsonObject {{"word", "Orvane"}}, QJsonObject {{"word", "Kubernetes"}}}));
}

TEST_F(SpeechHttpTranscription, DoubaoFlashWithoutResourceOrContextAndWithoutTranscript)
{
    server.enqueue(LoopbackHttpReply::json(200, {{"result", QJsonObject {{"text", "ok"}}}}));
    TranscriptionSettings settings = doubaoSettings(P::doubaoFlash, "/flash");
    settings.resourceID = QString();
    const Outcome plain = transcribe(settings);
    ASSERT_FALSE(plain.error);
    // Only the first two stages are compared: without a context, payload building follows directly
    // on reading the file.
    EXPECT_EQ(plain.stageNames().mid(0, 2), (QStringList {"read_audio_file", "build_request_payload"}));
    EXPECT_FALSE(server.requests()[0].hasHeader("X-Api-Resource-Id"));
    EXPECT_FALSE(server.requests()[0].json()["request"].toObject().contains("corpus"));

    // An empty object, blank text and 600 bytes that are not JSON all end in the same message.
    // Unlike the OpenAI path, an unreadable reply here counts as a missing transcript and not as a
    // decoding error.
    for (const QByteArray& reply : {QByteArray("{}"), QByteArray(R"({"result": {"text": "  "}})"),
                                    QByteArray(600, 'z')}) {
        SCOPED_TRACE(reply.left(20).toStdString());
        server.enqueue(LoopbackHttpReply::text(200, reply, "application/json"));
        EXPECT_EQ(transcribe(settings).failure(), QStringLiteral("语音转写失败：豆包录音文件识别没有返回内容。"));
    }
}

TEST_F(SpeechHttpTranscription, DoubaoFileChoosesFlashByPathAndUsesTheLegacyPair)
{
    // Echoes the request path back as the transcript, so the result tells which endpoint was
    // called. Text in a submit reply also ends the standard flow at once, so no query needs an
    // answer.
    server.setHandler([](const LoopbackHttpRequest& request) {
        return LoopbackHttpReply::json(200, {{"text", QString::fromLatin1(request.path())}});
    });
    TranscriptionSettings settings = doubaoSettings(P::doubaoFile, "/api/v3/auc/bigmodel/recognize/flash");
    // With both legacy values present, the pair replaces the API key: X-Api-Key must not be sent,
    // although the settings still hold one.
    settings.doubaoLegacyAppID = QStringLiteral("app-7");
    settings.doubaoLegacyAccessToken = QStringLiteral("token-7");
    const Outcome flash = transcribe(settings, hotwordContext());
    ASSERT_FALSE(flash.error) << flash.failure().toStdString();
    EXPECT_EQ(flash.result->transcript, "/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_TRUE(flash.detail("transcription_context_prepared").startsWith("provider=doubao-file active=true"));
    EXPECT_EQ(server.requests()[0].header("X-Api-App-Key"), "app-7");
    EXPECT_EQ(server.requests()[0].header("X-Api-Access-Key"), "token-7");
    EXPECT_FALSE(server.requests()[0].hasHeader("X-Api-Key"));

    // Only the path decides: "/recognize/flash" in the query runs the standard flow.
    settings.baseURL = server.url("/api/v3/auc/bigmodel?mode=/recognize/flash");
    const Outcome standard = transcribe(settings);
    ASSERT_FALSE(standard.error) << standard.failure().toStdString();
    // The suffix "/submit" lands on the path and not behind the query string.
    EXPECT_EQ(standard.result->transcript, "/api/v3/auc/bigmodel/submit");
}

// ---- Doubao standard -----------------------------------------------------------------

TEST_F(SpeechHttpTranscription, DoubaoStandardSubmitHitNeedsNoQuery)
{
    // The submit reply already contains the text, so the flow ends there: no poll stages appear
    // and the server sees a single request.
    server.enqueue(LoopbackHttpReply::json(200, {{"result", QJsonObject {{"text", "马上就好"}}}}));
    const Outcome outcome = transcribe(doubaoSettings(P::doubaoFile, "/api/v3/auc/bigmodel"), hotwordContext());
    ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
    EXPECT_EQ(outcome.result->transcript, "马上就好");
    EXPECT_EQ(outcome.stageNames(),
              (QStringList {"read_audio_file", "transcription_context_prepared", "build_request_payload",
                            "submit_encode_request_json", "submit_http_request", "extract_submit_response"}));
    EXPECT_EQ(outcome.detail("extract_submit_response"), "result=hit");
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(SpeechHttpTranscription, DoubaoStandardPollsOnTheScheduleUntilAHit)
{
    // The first reply answers the submit and the other three answer queries. A pending status and
    // a body that is not JSON both count as a miss, so polling continues until the last reply
    // brings text.
    server.enqueue(LoopbackHttpReply::json(200, {}));
    server.enqueue(LoopbackHttpReply::json(200, {{"status", "processing"}}));
    server.enqueue(LoopbackHttpReply::text(200, "not json"));
    server.enqueue(LoopbackHttpReply::json(200, {{"result", QJsonObject {{"text", "第三次"}}}}));
    const Outcome outcome = transcribe(doubaoSettings(P::doubaoFile, "/api/v3/auc/bigmodel"));
    ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
    EXPECT_EQ(outcome.result->transcript, "第三次");
    QStringList expected {"read_audio_file", "build_request_payload", "submit_encode_request_json",
                          "submit_http_request", "extract_submit_response"};
    // Each attempt adds four stages numbered from 1. Three attempts after the five submit stages
    // make 17 in total.
    for (int k = 1; k <= 3; ++k) {
        for (const char* name : {"poll_sleep_", "query_encode_request_json_", "query_http_request_", "extract_query_response_"})
            expected.append(QString::fromLatin1(name) + QString::number(k));
    }
    EXPECT_EQ(outcome.stageNames(), expected);
    EXPECT_EQ(outcome.detail("extract_submit_response"), "result=miss");
    EXPECT_EQ(outcome.detail("poll_sleep_1"), "plannedMs=60 cumulativePlannedMs=60");
    EXPECT_EQ(outcome.detail("poll_sleep_2"), "plannedMs=80 cumulativePlannedMs=140");
    EXPECT_EQ(outcome.detail("poll_sleep_3"), "plannedMs=100 cumulativePlannedMs=240");
    EXPECT_EQ(outcome.detail("extract_query_response_2"), "result=miss");
    EXPECT_EQ(outcome.detail("extract_query_response_3"), "result=hit totalPollingSleepMs=240 attempts=3");
    // Index 5 is poll_sleep_1, the first stage after the five of the submit. Its duration equals
    // the planned 60 ms because the sleep passes on the simulated clock.
    EXPECT_EQ(outcome.result->stages[5].durationMs, 60);

    ASSERT_EQ(server.requestCount(), 4);
    // The id made for the submit identifies the task from then on. The queries must repeat it in
    // the header and under three names in the body, as a new id would not refer to the submitted
    // task.
    const QByteArray requestID = server.requests()[0].header("X-Api-Request-Id");
    EXPECT_EQ(server.requests()[0].path(), "/api/v3/auc/bigmodel/submit");
    for (int i = 1; i < 4; ++i) {
        const LoopbackHttpRequest& query = server.requests()[i];
        EXPECT_EQ(query.path(), "/api/v3/auc/bigmodel/query");
        EXPECT_EQ(query.header("X-Api-Request-Id"), requestID);
        EXPECT_EQ(query.header("X-Api-Sequence"), "-1");
        const QString id = QString::fromLatin1(requestID);
        EXPECT_EQ(query.json(), (QJsonObject {{"request_id", id}, {"task_id", id}, {"id", id}}));
    }
}

TEST_F(SpeechHttpTranscription, DoubaoPollingScheduleTable)
{
    // Planned sleeps in milliseconds before query 1, 2 and so on. They grow until they stay at
    // 3000, and attempts count from 1, hence the k - 1 in the lookups.
    const qint64 sleeps[] = {60, 80, 100, 140, 180, 240, 340, 400, 1000, 1400, 1800, 2200, 2600, 3000, 3000};
    qint64 cumulative = 0;
    for (int k = 1; k <= 15; ++k) {
        SCOPED_TRACE(k);
        cumulative += sleeps[k - 1];
        EXPECT_EQ(DoubaoPollingSchedule::plannedSleepMs(k), sleeps[k - 1]);
        EXPECT_EQ(DoubaoPollingSchedule::cumulativePlannedMs(k), cumulative);
    }
    // Fixes two sums independently of the loop: the first eight sleeps add up to 1540, the ninth
    // brings 2540 and the tenth 3940.
    EXPECT_EQ(DoubaoPollingSchedule::cumulativePlannedMs(9), 2540);
    EXPECT_EQ(DoubaoPollingSchedule::cumulativePlannedMs(10), 3940);
}

TEST_F(SpeechHttpTranscription, DoubaoStandardStopsOnAFailedTaskOrAFailedQuery)
{
    // The ways a query can report a failed task: a status word in mixed or upper case, a nested
    // state, a flag, or an error key whose mere presence counts even when it holds null. A message
    // in the reply is shown to the user, otherwise a general text is.
    const struct {
        const char* name;
        LoopbackHttpReply reply;
        const char* failure;
    } cases[] = {
        {"FAILED with a message", LoopbackHttpReply::json(200, {{"status", "FAILED"}, {"message", "音频格式错误"}}),
         "语音转写失败：音频格式错误"},
        {"an error key holding null", LoopbackHttpReply::text(200, R"({"error": null})"),
         "语音转写失败：豆包录音文件识别任务失败。"},
        {"failed flag", LoopbackHttpReply::json(200, {{"failed", true}}), "语音转写失败：豆包录音文件识别任务失败。"},
        {"rejected state", LoopbackHttpReply::json(200, {{"task", QJsonObject {{"state", "Rejected"}}}}),
         "语音转写失败：豆包录音文件识别任务失败。"},
        {"HTTP 500", LoopbackHttpReply::json(500, {{"message", "server busy"}}), "语音转写失败：服务返回：server busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case, because the third reply must stay unused. On a shared server it would
        // answer the submit of the next case.
        LoopbackHttpServer service;
        service.enqueue(LoopbackHttpReply::json(200, {}));
        service.enqueue(c.reply);
        service.enqueue(LoopbackHttpReply::json(200, {{"text", "too late"}}));
        TranscriptionSettings settings = doubaoSettings(P::doubaoFile, {});
        settings.baseURL = service.url("/api/v3/auc/bigmodel");
        const Outcome outcome = transcribe(settings);
        EXPECT_EQ(outcome.failure(), QString::fromUtf8(c.failure));
        // One submit and one query: the failure ends polling at once, and the waiting "too late"
        // transcript is never fetched.
        EXPECT_EQ(service.requestCount(), 2);
    }
}

TEST_F(SpeechHttpTranscription, DoubaoStandardGivesUpAfterNinetySeconds)
{
    // No reply ever brings text or a failure, so only the time limit can end the polling.
    server.setDefaultReply(LoopbackHttpReply::json(200, {{"status", "processing"}}));
    const double start = clock.uptime();
    const Outcome outcome = transcribe(doubaoSettings(P::doubaoFile, "/api/v3/auc/bigmodel"));
    EXPECT_EQ(outcome.failure(), QStringLiteral("语音转写失败：豆包录音文件识别超时。"));
    // The first 14 sleeps add up to 13,540 ms and each later one adds 3,000. After sleep 39 the
    // total is 88,540 ms, still below 90 s, so a fortieth follows and brings it to 91,540. Its
    // query is the last one, and the submit makes 41 requests.
    EXPECT_EQ(server.requestCount(), 1 + 40);
    // The last query starts after the 90 s mark at the latest.
    EXPECT_EQ(std::llround((clock.uptime() - start) * 1000), 91'540);
    try {
        std::rethrow_exception(outcome.error);
    } catch (const SpeechTranscriptionError& error) {
        EXPECT_EQ(error.provider(), P::doubaoFile);
    }
}

// ---- Hardening ------------------------------------------------------------------------

// Qt reports 400, 418 and others as errors of its own; each is still the service's answer.
TEST_F(SpeechHttpTranscription, HttpErrorStatusesCarryTheServicesMessage)
{
    // The same error body is used for all combinations, so the expected text does not depend on
    // the provider or the status.
    const QJsonObject body {{"error", QJsonObject {{"message", "bad audio format"}}}};
    const struct {
        const char* name;
        P provider;
        const char* path;
    } paths[] = {
        {"OpenAI file", P::gptTranscribe, "/v1/"},
        {"Doubao flash", P::doubaoFlash, "/api/v3/auc/bigmodel/recognize/flash"},
        {"Doubao standard submit", P::doubaoFile, "/api/v3/auc/bigmodel"},
    };
    for (const auto& path : paths) {
        // 401 is left out because its message is replaced by a fixed text about credentials, as
        // GPTFileFailureTexts shows.
        for (int status : {400, 404, 418, 429, 500, 503}) {
            SCOPED_TRACE(::testing::Message() << path.name << " HTTP " << status);
            LoopbackHttpServer service;
            // As a default reply it would answer repeated requests too, so a retry after 429 or
            // 503 would raise the count above one.
            service.setDefaultReply(LoopbackHttpReply::json(status, body));
            TranscriptionSettings settings = path.provider == P::gptTranscribe
                ? gptSettings()
                : doubaoSettings(path.provider, {});
            settings.baseURL = service.url(QString::fromLatin1(path.path));
            const Outcome outcome = transcribe(settings);
            EXPECT_EQ(outcome.failure(), QStringLiteral("语音转写失败：服务返回：bad audio format"));
            EXPECT_EQ(service.requestCount(), 1);
        }
    }
}

// A peer that reads the request and closes without answering sees it once: nothing in the
// speech requests is retried, by us or by the network layer.
TEST_F(SpeechHttpTranscription, APeerThatClosesBeforeAnsweringGetsEachRequestOnce)
{
    for (const FileExchange& c : fileExchanges()) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer service;
        const TranscriptionSettings settings = serve(service, c, LoopbackHttpReply::cut());
        const Outcome outcome = transcribe(settings);
        EXPECT_TRUE(namesUnreachablePeer(outcome.failure())) << outcome.failure().toStdString();
        // Qt resends before it gives up, so a resend would be counted here.
        EXPECT_EQ(service.requestCount(), c.before.size() + 1);
        // For the query exchange, confirms that the closed connection really hit the query and not
        // the submit before it.
        if (!c.before.isEmpty()) {
            EXPECT_EQ(service.requests().last().path(), "/api/v3/auc/bigmodel/query");
        }
    }
}

// The run's cancel while the service is still silent: the transfer is aborted (the peer
// sees its connection closed), the call ends as cancelled and asks nothing more.
TEST_F(SpeechHttpTranscription, ACancelAbortsTheRequestInFlight)
{
    for (const FileExchange& c : fileExchanges()) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer service;
        const TranscriptionSettings settings = serve(service, c, LoopbackHttpReply::silence());
        // The number of the request that stays unanswered: 1 for the exchanges without earlier
        // replies, 2 for the standard query.
        const qsizetype cancelAt = c.before.size() + 1;
        const std::shared_ptr<CancellationToken> cancellation = CancellationToken::make();
        // Cancels from inside the server's signal, once the request has arrived, so the cancel is
        // sure to meet a transfer in progress. With the query, the first signal belongs to the
        // submit and is passed over.
        QObject::connect(&service, &LoopbackHttpServer::requestReceived, cancellation.get(), [&] {
            if (service.requestCount() == cancelAt)
                cancellation->cancel();
        });
        SpeechServices cancellable = services();
        cancellable.cancellation = cancellation;
        const Outcome outcome = run(SpeechTranscriptionService::transcribe(settings, audioPath, std::nullopt, cancellable));
        ASSERT_TRUE(outcome.error);
        // Cancelling has its own error kind, which keeps it apart from the connection failure that
        // the aborted transfer could otherwise look like.
        EXPECT_EQ(speechInputErrorKind(outcome.error), SpeechInputError::Kind::cancelled) << outcome.failure().toStdString();
        EXPECT_EQ(service.requestCount(), cancelAt);
        // The server may learn of the closed connection only after the call has returned, so this
        // waits for it instead of checking once.
        EXPECT_TRUE(waitUntil([&] { return service.closedConnections() >= 1; }));
    }
}

// A key that would break out of its header line counts as missing; nothing is sent.
TEST_F(SpeechHttpTranscription, KeysWithControlOrNonAsciiCharactersCountAsMissing)
{
    // Covers line breaks, a zero byte, a tab, non-ASCII letters and a space. The key with the zero
    // byte is built with an explicit length of 3, as it would otherwise end after "a".
    const QString keys[] = {
        QStringLiteral("sk-one\nX-Injected: yes"), QStringLiteral("a\r\nb"), QString::fromUtf8("a\0b", 3),
        QStringLiteral("a\tb"), QStringLiteral("sk-ключ"), QStringLiteral("sk one"),
    };
    for (const QString& key : keys) {
        // The live and streaming providers are included too. They can share the plain HTTP address
        // because the key is rejected before any connection is opened.
        for (P provider : {P::gptTranscribe, P::gptLiveTranscribe, P::doubaoFlash, P::doubaoFile, P::doubaoStream}) {
            SCOPED_TRACE(::testing::Message() << toString(provider).toStdString() << " " << key.toStdString());
            TranscriptionSettings settings = doubaoSettings(provider, "/api/v3/auc/bigmodel/recognize/flash");
            settings.apiKey = key;
            const Outcome outcome = transcribe(settings);
            ASSERT_TRUE(outcome.error);
            try {
                std::rethrow_exception(outcome.error);
            } catch (const SpeechTranscriptionError& error) {
                EXPECT_EQ(error.kind(), SpeechTranscriptionError::Kind::missingAPIKey);
            } catch (...) {
                ADD_FAILURE() << "not missingAPIKey";
            }
        }
    }
    // One check after the loops covers all combinations, since no reply was queued and no request
    // is expected from any of them.
    EXPECT_EQ(server.requestCount(), 0);

    // A legacy Doubao pair that could not be a header counts as absent: the key is sent.
    server.setDefaultReply(LoopbackHttpReply::json(200, {{"text", "ok"}}));
    // Only the token is malformed while the app id is fine. The pair still counts as a whole, so
    // neither of its headers may be sent.
    for (const QString& bad : keys) {
        SCOPED_TRACE(bad.toStdString());
        TranscriptionSettings settings = doubaoSettings(P::doubaoFile, "/api/v3/auc/bigmodel/recognize/flash");
        settings.doubaoLegacyAppID = QStringLiteral("app-7");
        settings.doubaoLegacyAccessToken = bad;
        // The server is shared by the loop, so the count is compared with its value just before
        // this call.
        const qsizetype before = server.requestCount();
        const Outcome outcome = transcribe(settings);
        ASSERT_FALSE(outcome.error) << outcome.failure().toStdString();
        ASSERT_EQ(server.requestCount(), before + 1);
        const LoopbackHttpRequest& request = server.requests().last();
        EXPECT_FALSE(request.hasHeader("X-Api-App-Key"));
        EXPECT_FALSE(request.hasHeader("X-Api-Access-Key"));
        EXPECT_FALSE(request.hasHeader("X-Injected"));
        EXPECT_EQ(request.header("X-Api-Key"), "volc-key");
    }
}

// The whole body reaches the peer while the thread that asked is busy and runs no events:
// the upload never waits for the caller's thread.
TEST(SpeechHttpSession, AnUploadGoesOutWhileTheCallingThreadIsBusy)
{
    // The peer uses plain sockets on its own thread because the calling thread processes no events
    // during the upload, and a server relying on that thread's event loop could not read anything.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    // The port stays zero from the initialisation, so the system picks a free one at bind, and
    // getsockname below reads it back for the request's address.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening begins before the client starts, so the connection can be queued even if the peer
    // thread has not reached accept yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    // A peer on a thread of its own, which reads the request to its end and answers.
    const QByteArray body(600 * 1024, 'a');
    // Set by the peer thread and polled by the test thread, hence atomic.
    std::atomic<bool> received {false};
    // From here on the checks are EXPECT. An ASSERT would return from the test with the thread
    // still joinable, and destroying such a std::thread terminates the program.
    std::thread peer([&] {
        // The polls in this thread wait 10 seconds at most, so it ends by itself when nothing
        // arrives and the join below cannot wait forever.
        pollfd waiting {listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1)
            return;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray request;
        char buffer[65536];
        for (;;) {
            pollfd readable {connection, POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1)
                break;
            // The body is 614,400 bytes and the buffer holds 65,536, so at least ten reads are
            // needed. A result of zero means the client closed, and a negative one is an error.
            const ssize_t count = ::read(connection, buffer, sizeof buffer);
            if (count <= 0)
                break;
            request.append(buffer, count);
            const qsizetype head = request.indexOf("\r\n\r\n");
            // The body begins four bytes after the start of the blank-line marker. Counting from
            // there keeps the header's length from being mistaken for body bytes.
            if (head >= 0 && request.size() - head - 4 >= body.size()) {
                received = true;
                // The array includes a closing zero byte, which the write leaves out with sizeof
                // answer - 1, so the body is exactly the two bytes announced.
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
                (void)!::write(connection, answer, sizeof answer - 1);
                break;
            }
        }
        ::close(connection);
    });

    // The limit of 20 seconds is longer than the 10 seconds of busy waiting below, so the session
    // does not give up while the test is still holding the thread.
    SpeechHttpSession http(std::chrono::seconds(20));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(ntohs(address.sin_port))));
    // A QCoro task starts running when it is called, so the request is already under way here, and
    // the task is only awaited after the busy phase.
    QCoro::Task<SpeechHttpReply> posting = http.post(request, body);
    const QDeadlineTimer busy(std::chrono::seconds(10));
    // Sleeps without running an event loop, which is what makes the thread busy from Qt's point of
    // view. The deadline ends the wait if the body never arrives.
    while (!received && !busy.hasExpired())
        QThread::msleep(5);
    EXPECT_TRUE(received) << "the body waited for the calling thread";
    // Only now does the calling thread wait on the task and receive the reply.
    EXPECT_EQ(awaitValue(std::move(posting)).status, 200);
    // The peer uses the listener, so it has to finish before that socket is closed.
    peer.join();
    ::close(listener);
}
