/*
 * Checks the functions that pull transcripts, end-of-stream signals and error texts out of JSON
 * replies of many shapes. Most tests are tables: json() turns a literal into a value, a reader
 * runs on it, and the result is compared with a text or with none. The last two tests wrap small
 * values in many levels with nestedUnder, to hold the readers to the same answers at depth and to
 * a limit on how deep they walk.
 */
#include "speech/RecognitionResultReaders.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace SpeechTranscriptionService;

namespace {

// The text is parsed inside a one-element array, because a JSON document may otherwise be limited
// to an object or array at the top; this lets "42", "null" and bare strings serve as cases.
// Malformed text fails the test and yields an undefined value.
QJsonValue json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    EXPECT_FALSE(document.isNull()) << text;
    return document.array().at(0);
}

// Builds an engaged optional, so a table can tell a found text from std::nullopt.
std::optional<QString> some(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Texts come back trimmed, and a blank one counts as missing: in the second case "text" holds
// spaces, so the search goes on into "result" and gives "nested". When several utterances have
// text the first wins, here "一". A string under an unknown key is a last resort, and numbers are
// never turned into text.
TEST(RecognitionResultReaders, ExtractTranscriptSearchesKeysThenContainersThenEverything)
{
    const struct {
        const char* value;
        std::optional<QString> transcript;
    } cases[] = {
        {R"("  hi  ")", some("hi")},
        {R"({"text": "   ", "result": {"text": " nested "}})", some("nested")},
        {R"({"choices": [{"index": 0}, {"content": "second"}]})", some("second")},
        {R"({"utterances": [{"text": "一"}, {"text": "二"}]})", some("一")},
        {R"({"text": {"sentence": "deep"}})", some("deep")},
        {R"({"zzz": {"other": "anywhere"}})", some("anywhere")},
        {R"({"result": {"text": ""}, "audio_info": {"duration": 120}})", std::nullopt},
        // Status and error texts are not transcripts; objects under those keys are still searched.
        {R"({"status": "processing"})", std::nullopt},
        {R"({"status": "FAILED", "message": "音频格式错误", "error": "E1", "type": "x", "detail": "d"})", std::nullopt},
        {R"({"choices": [{"message": {"content": "chat shape"}}]})", some("chat shape")},
        {"42", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(extractTranscript(json(c.value)), c.transcript);
    }
}

// Utterance texts are trimmed and joined without a separator: "你好" and " 世界 " give "你好世界", and the
// entry with just a start time adds nothing. Joined utterances take precedence over a "text"
// beside them, but when they come out empty the search moves on to the other keys. A plain string
// under "result" or at the top is not accepted, and a top-level array gives its first text rather
// than a join.
TEST(RecognitionResultReaders, DoubaoStreamTranscriptJoinsUtterances)
{
    const struct {
        const char* value;
        std::optional<QString> transcript;
    } cases[] = {
        {R"({"utterances": [{"text": "你好"}, {"text": " 世界 "}, {"start_time": 5}]})", some("你好世界")},
        {R"({"result": {"utterances": [{"text": "a"}, {"transcript": "b"}], "text": "ignored"}})", some("ab")},
        {R"({"utterances": [], "result": {"text": "from result"}})", some("from result")},
        {R"({"utterances": [{"text": " "}], "text": "top"})", some("top")},
        {R"({"utterances": ["not an object"], "text": "top"})", some("top")},
        {R"({"result": "plain string", "sentence": "top"})", some("top")},
        {R"({"result": "plain string"})", std::nullopt},
        {R"([{"text": "first"}, {"text": "second"}])", some("first")},
        {R"("bare")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(extractDoubaoStreamTranscript(json(c.value)), c.transcript);
    }
}

// Words are compared without regard to case and are split at separators, so "TASK_DONE" and a type
// ending in ".completed" count while "incomplete" does not. A flag must be a JSON boolean: the
// string "true" ends nothing. A false "is_final" does not veto a true "final".
TEST(RecognitionResultReaders, TerminalSuccessReadsOnlyStatusKeysAndWholeWords)
{
    const struct {
        const char* value;
        bool terminal;
    } cases[] = {
        {R"({"status": "Completed"})", true},
        {R"({"state": "FINAL"})", true},
        {R"({"phase": "done"})", true},
        {R"({"status": "Success"})", true},
        {R"({"type": "conversation.item.input_audio_transcription.completed"})", true},
        {R"({"payload": {"status": "TASK_DONE"}})", true},
        {R"({"status": "running"})", false},
        // Mended: partial words and transcripts never end a stream.
        {R"({"status": "incomplete"})", false},
        {R"({"status": "finalizing"})", false},
        {R"({"result": {"text": "we are done here"}})", false},
        {R"({"text": "finally"})", false},
        {R"({"type": "conversation.item.input_audio_transcription.delta", "delta": "done"})", false},
        // Flags.
        {R"({"is_final": true})", true},
        {R"({"is_final": false, "final": true})", true},
        {R"({"is_final": false})", false},
        {R"({"final": false, "status": "running"})", false},
        {R"({"is_final": "true", "final": "true"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(isTerminalSuccess(json(c.value)), c.terminal);
    }
}

TEST(RecognitionResultReaders, KeyReadersDifferOnlyInStringsOutsideTheKeys)
{
    // With this one key, the first case has a blank message: the fallback reader goes on to "E42",
    // while the keys-only reader gives none. Both find the key inside nested objects and arrays.
    const QStringList message {"message"};
    const struct {
        const char* value;
        std::optional<QString> withFallback;
        std::optional<QString> keysOnly;
    } cases[] = {
        {R"({"message": "  ", "code": "E42"})", some("E42"), std::nullopt},
        {R"({"error": {"message": " bad key "}})", some("bad key"), some("bad key")},
        {R"([{"x": 1}, {"inner": [{"message": "listed"}]}])", some("listed"), some("listed")},
        {R"("bare")", some("bare"), std::nullopt},
        {R"({"count": 3})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(extractStringValue(json(c.value), message), c.withFallback);
        EXPECT_EQ(extractErrorStringValue(json(c.value), message), c.keysOnly);
    }
}

TEST(RecognitionResultReaders, ErrorMessageFromBodiesAndEvents)
{
    // A body that is not JSON gives no message, so raw HTML is not passed on as an error text.
    EXPECT_EQ(extractErrorMessage(QByteArray("<html>oops</html>")), std::nullopt);
    EXPECT_EQ(extractErrorMessage(QByteArray(R"({"detail": "  Not allowed \n"})")), some("Not allowed"));
    EXPECT_EQ(extractErrorMessage(QByteArray(R"({"message": " ", "error": "quota"})")), some("quota"));
    EXPECT_EQ(extractErrorMessage(json(R"({"type": "error", "error": {"message": "bad audio"}})")), some("bad audio"));
    // An event's type is a string too, but it must not be reported as an error message.
    EXPECT_EQ(extractErrorMessage(json(R"({"type": "session.created"})")), std::nullopt);
}

namespace {

// `inner` wrapped `depth` times as {"<key>": ..., "pad": 0}: a walk that visits a key twice
// per level takes 2^depth steps to answer.
QJsonValue nestedUnder(const QString& key, QJsonValue inner, int depth)
{
    // Each pass adds one level around the last, so depth 1 gives {key: inner, "pad": 0} and depth
    // 0 would give the inner value itself.
    for (int level = 0; level < depth; ++level)
        inner = QJsonObject {{key, inner}, {QStringLiteral("pad"), 0}};
    return inner;
}

} // namespace

// Deeply nested replies read the same as shallow ones, and a missing answer does not
// cost time doubling with each level (this test would never end).
TEST(RecognitionResultReaders, DeeplyNestedValuesGiveTheShallowAnswers)
{
    using Reader = std::function<std::optional<QString>(const QJsonValue&)>;
    // The lambdas bring readers with different signatures and overloads under one type, so a
    // single table can drive them.
    const Reader transcript = [](const QJsonValue& v) { return extractTranscript(v); };
    const Reader stream = [](const QJsonValue& v) { return extractDoubaoStreamTranscript(v); };
    // The yes-or-no answer becomes "terminal" or none to fit the shared result type.
    const Reader terminal = [](const QJsonValue& v) {
        return isTerminalSuccess(v) ? std::optional<QString>(QStringLiteral("terminal")) : std::nullopt;
    };
    const Reader anyError = [](const QJsonValue& v) { return extractStringValue(v, errorTextKeys()); };
    const Reader eventError = [](const QJsonValue& v) { return extractErrorMessage(v); };
    // Serialising the value first sends it through the overload that takes bytes. The value must
    // be an object, which nestedUnder guarantees for a depth of 1 or more.
    const Reader bodyError = [](const QJsonValue& v) {
        return extractErrorMessage(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    };
    const struct {
        const char* name;
        Reader reader;
        const char* key;
        const char* inner;
        std::optional<QString> answer;
    } cases[] = {
        {"transcript found", transcript, "result", R"({"text": "deep"})", some("deep")},
        {"transcript missing", transcript, "result", R"({"status": "processing"})", std::nullopt},
        {"transcript under another key", transcript, "zzz", R"({"message": "no", "state": "x"})", std::nullopt},
        {"stream transcript found", stream, "result", R"({"utterances": [{"text": "a"}, {"text": "b"}]})", some("ab")},
        {"stream transcript missing", stream, "result", R"({"utterances": []})", std::nullopt},
        {"terminal status", terminal, "state", R"({"status": "completed"})", some("terminal")},
        {"no terminal status", terminal, "state", R"({"status": 3})", std::nullopt},
        {"error text found", anyError, "error", R"({"message": "bad audio"})", some("bad audio")},
        {"error text missing", anyError, "error", R"({"message": 7})", std::nullopt},
        {"event error missing", eventError, "detail", R"({"code": "x"})", std::nullopt},
        {"body error found", bodyError, "message", R"({"err_msg": "quota"})", some("quota")},
        {"body error missing", bodyError, "message", R"({"err_msg": ""})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonValue inner = json(c.inner);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(c.reader(nestedUnder(key, inner, 1)), c.answer);
        // The same answer is expected at 200 levels as at 1. For the cases with no answer this
        // also checks the cost: a walk that doubled its work per level would need 2^200 steps.
        EXPECT_EQ(c.reader(nestedUnder(key, inner, 200)), c.answer);
    }
}

// Past the depth the readers walk, nothing is found, and nothing overflows the stack.
TEST(RecognitionResultReaders, ValuesNestedBeyondTheWalkedDepthGiveNone)
{
    // The value is built directly rather than parsed, since Qt's JSON parser itself refuses text
    // nested this deeply.
    const QJsonValue deep = nestedUnder(QStringLiteral("result"), json(R"({"text": "too deep"})"), 5000);
    EXPECT_EQ(extractTranscript(deep), std::nullopt);
    EXPECT_EQ(extractStringValue(deep, {QStringLiteral("text")}), std::nullopt);
    EXPECT_EQ(extractDoubaoStreamTranscript(deep), std::nullopt);
}
