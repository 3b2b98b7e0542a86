#include "ProgramOnDesktop.h"

#include "platform/linux/TesseractTextRecognizer.h"
#include "support/TestClipboardManager.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace desktop_e2e;

namespace {

class VoiceFlowEndToEnd : public ProgramOnDesktop {};

} // namespace

// The whole dictation on a real desktop: the program signs in to the stand-in, a tap of
// the dictation key records the default microphone (a null sink's monitor that speech is
// played into), the next tap sends the recording with the user's dictionary as its hint to
// the speech peer, the model peer polishes it, and the text is pasted into another
// application's focused field; the clipboard is that application's again and the HUD, shown
// without taking the focus, is gone.
TEST_F(VoiceFlowEndToEnd, DictationReachesTheFocusedFieldOfAnotherApplication)
{
    Launch how;
    how.storeFile = R"({"userDictionary": [{"term": "Quorblin"}]})";
    ASSERT_NO_FATAL_FAILURE(launch(how));

    ASSERT_NO_FATAL_FAILURE(startRecording());
    // The HUD shows, and the field keeps the keyboard.
    EXPECT_TRUE(waitUntil([&] { return showingWindows(*accessibility, *atspi, *programElement) > windowsBefore; }, 10s));
    EXPECT_TRUE(AtSpi::has(atspi->states(field), focusedState));
    const AccessibleRead focusedWindow = accessibility->read(*targetElement, AX::focusedWindow, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleElement>(focusedWindow.value));
    EXPECT_TRUE(AtSpi::has(atspi->states(std::get<AccessibleElement>(focusedWindow.value)), activeState));
    ASSERT_NO_FATAL_FAILURE(speakAndStop());

    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    const LoopbackHttpRequest& upload = speech.requests().first();
    EXPECT_EQ(upload.header("Authorization"), QByteArrayLiteral("Bearer sk-speech"));
    EXPECT_EQ(upload.json().value(QStringLiteral("input_audio")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("wav"));
    EXPECT_GT(loudestSample(upload), 1000) << "the recording is silent";
    EXPECT_TRUE(upload.json().value(QStringLiteral("prompt")).toString().contains(QStringLiteral("Quorblin")))
        << "the dictionary is not in the speech request: " << upload.body.left(200).constData();
    ASSERT_TRUE(model.waitForRequests(1, 30s)) << "the transcript was not polished";

    // The polished text is in the field, the caret after it.
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    const AccessibleRead caret = accessibility->read(field, AX::selectedTextRange, timeout);
    ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(caret.value));
    EXPECT_EQ(std::get<AccessibleTextRange>(caret.value), (AccessibleTextRange {2 + polished.size(), 0}));

    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_TRUE(hudGone());
}

// Two dictations one after the other land in the same field in the order spoken; the
// clipboard is the application's after both.
TEST_F(VoiceFlowEndToEnd, TwoDictationsInARowLandInOrder)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    QString value;
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished + polishedSecond, &value)) << value.toStdString() << peerRequests();
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_TRUE(hudGone());
}

// Escape while the model is still polishing: the model's request is closed and nothing of
// that input is pasted, neither the polish nor the raw transcript; the next dictation
// lands alone and the clipboard stays the application's.
TEST_F(VoiceFlowEndToEnd, EscapeDuringProcessingPastesNothing)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spoken, LoopbackHttpReply::silence()},
        {spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(model.waitForRequests(1, 30s)) << "the transcript was not polished";
    keyboard->tap(escape);
    EXPECT_TRUE(waitUntil([&] { return model.closedConnections() >= 1; }, 20s)) << "the polishing request is still open";
    EXPECT_TRUE(hudGone());
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));

    // The next input lands after anything the cancelled one could still have pasted.
    ASSERT_NO_FATAL_FAILURE(dictate());
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polishedSecond, &value)) << value.toStdString() << peerRequests();
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
}

// A second dictation started soon after the first text is pasted, while the first paste
// may still be verified: whatever the gap, the user's clipboard is back at the end.
TEST_F(VoiceFlowEndToEnd, ASecondDictationSoonAfterTheFirstKeepsTheUsersClipboard)
{
    transcripts = {spoken, spokenSecond};
    polishes = {{spokenSecond, LoopbackHttpReply::sse({chunk(polishedSecond), "[DONE]"})}};
    ASSERT_NO_FATAL_FAILURE(launch({}));

    QString expected = QStringLiteral("ab");
    for (const std::chrono::milliseconds gap : {50ms, 100ms, 200ms, 1000ms}) {
        SCOPED_TRACE(gap.count());
        speechAnswered = 0;
        QString value;
        ASSERT_NO_FATAL_FAILURE(dictate());
        expected += polished;
        ASSERT_TRUE(fieldBecomes(expected, &value)) << value.toStdString() << peerRequests();
        pump(gap);
        ASSERT_NO_FATAL_FAILURE(dictate());
        expected += polishedSecond;
        EXPECT_TRUE(fieldBecomes(expected, &value)) << value.toStdString() << peerRequests();
        EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
        ASSERT_TRUE(hudGone());
    }
}

// With the chat panel's composer clicked, a dictation is an instruction for the assistant:
// it goes into the composer as heard (its polishing skipped, so the model peer is never
// asked), and the other application's field keeps its text.
TEST_F(VoiceFlowEndToEnd, ADictationAfterAClickIntoTheComposerLandsThereUnpolished)
{
    Launch how;
    how.defaults.insert(QStringLiteral("Orvane.interfaceLanguage"), QStringLiteral("zh-Hans"));
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_NO_FATAL_FAILURE(expandChatPanel());
    std::optional<AccessibleElement> composerField;
    ASSERT_TRUE((composerField = clickComposer())) << "the composer never took the keyboard";
    // The expanded panel is one of the windows left once the HUD is gone.
    windowsBefore = showingWindows(*accessibility, *atspi, *programElement);

    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(speech.waitForRequests(1, 30s)) << "the speech peer heard nothing";
    QString typed;
    EXPECT_TRUE(waitUntil([&] { return (typed = EndToEnd::fieldValue(*accessibility, *composerField)) == spoken; }, 40s))
        << typed.toStdString() << peerRequests();
    EXPECT_EQ(model.requestCount(), 0) << "the instruction was polished";
    EXPECT_EQ(fieldValue(), QStringLiteral("ab"));
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_TRUE(hudGone());
}

// Another client (xclip, sending in pieces) holds a 5 MiB text: after the dictation the
// clipboard holds it again byte for byte, read back through a fresh X client.
TEST_F(VoiceFlowEndToEnd, ALargeClipboardOfAnotherClientIsRestoredWhole)
{
    Launch how;
    how.targetArguments = {QStringLiteral("--text"), QStringLiteral("ab")};
    ASSERT_NO_FATAL_FAILURE(launch(how));
    QByteArray text = FocusedFieldChild::largeItemBytes(5 * 1024 * 1024);
    for (char& c : text)
        c = char('a' + (uchar(c) % 26));
    QProcess xclip;
    xclip.setProcessEnvironment(environment);
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), QStringLiteral("-quiet")});
    ASSERT_TRUE(xclip.waitForStarted(10000)) << "xclip is missing (scripts/install-deps)";
    const auto stopXclip = qScopeGuard([&] {
        xclip.kill();
        xclip.waitForFinished(5000);
    });
    xclip.write(text);
    xclip.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return clipboard(QStringLiteral("text/plain")) == text; }, 30s));

    ASSERT_NO_FATAL_FAILURE(dictate());
    QString value;
    EXPECT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    QByteArray restored;
    EXPECT_TRUE(waitUntil([&] { return (restored = clipboard(QStringLiteral("text/plain"))) == text; }, 20s))
        << "restored " << restored.size() << " of " << text.size() << " bytes";
}

// Quit after a dictation with the desktop's clipboard manager running: the clipboard the
// program gave back is handed over to the manager as the program ends, so the
// application's clipboard outlives the program, every format byte for byte.
TEST_F(VoiceFlowEndToEnd, QuittingHandsTheUsersClipboardToTheClipboardManager)
{
    ASSERT_NO_FATAL_FAILURE(launch({}));
    TestClipboardManager manager(session.display().toLocal8Bit());
    QString error;
    ASSERT_TRUE(manager.start(&error)) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(dictate());
    QString value;
    ASSERT_TRUE(fieldBecomes(QStringLiteral("ab") + polished, &value)) << value.toStdString() << peerRequests();
    ASSERT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();

    // A quit as the desktop's session asks for one.
    program.terminate();
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20s)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(manager.saves(), 1) << "saved: " << manager.savedTargets().join(' ').constData();
    EXPECT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_EQ(clipboard(QString::fromLatin1(FocusedFieldChild::privateType)), FocusedFieldChild::privateItem());
}

namespace {

// A quit (SIGTERM, as a logout sends) some time after the stop tap of a dictation.
class VoiceFlowQuitEndToEnd : public VoiceFlowEndToEnd, public ::testing::WithParamInterface<int> {};

} // namespace

// Whatever moment of the dictation the quit comes at (the recording's upload, the polish,
// the paste, its verification, the restore), the clipboard manager ends up with the user's
// clipboard, every format byte for byte, never our text.
TEST_P(VoiceFlowQuitEndToEnd, TheClipboardManagerKeepsTheUsersClipboard)
{
    ASSERT_NO_FATAL_FAILURE(launch({}));
    TestClipboardManager manager(session.display().toLocal8Bit());
    QString error;
    ASSERT_TRUE(manager.start(&error)) << error.toStdString();
    ASSERT_TRUE(clipboardIsTheTargets()) << clipboard(QStringLiteral("text/plain")).constData();

    ASSERT_NO_FATAL_FAILURE(startRecording());
    pump(500ms);
    ASSERT_EQ(runTool(QStringLiteral("paplay"), {QStringLiteral("--device=") + PulseAudioTestServer::sinkName(), speechFile}, environment), 0);
    keyboard->tap(rightControl);
    pump(std::chrono::milliseconds(GetParam()));
    program.terminate();
    ASSERT_TRUE(waitUntil([&] { return program.state() == QProcess::NotRunning; }, 20s)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);

    EXPECT_TRUE(clipboardIsTheTargets()) << "saved: " << manager.savedTargets().join(' ').constData() << " text: "
                                         << clipboard(QStringLiteral("text/plain")).constData();
    EXPECT_EQ(clipboard(QString::fromLatin1(FocusedFieldChild::privateType)), FocusedFieldChild::privateItem());
    const QString value = fieldValue();
    EXPECT_TRUE(value == QStringLiteral("ab") || value == QStringLiteral("ab") + polished) << value.toStdString();
}

// From the stop tap to well past the restore, in milliseconds.
INSTANTIATE_TEST_SUITE_P(Moments, VoiceFlowQuitEndToEnd, ::testing::Values(0, 100, 200, 300, 400, 550, 700, 900, 1300, 2500));

namespace {

// The assistant key on the same desktop: Fn + Space records the question, Fn ends it, the
// speech peer hears it, the routing's local rules decide, and the model peer's Responses
// answer is kept as the turn's note and read back from the chat panel.
class AssistantEndToEnd : public VoiceFlowEndToEnd {
protected:
    void SetUp() override
    {
        VoiceFlowEndToEnd::SetUp();
        model.setHandler([this](const LoopbackHttpRequest& request) { return responsesAnswer(request, answer); });
    }

    QJsonArray storedNotes()
    {
        QFile file(environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/store.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("notes")).toArray();
    }

    // Whether a showing element of the program comes to be named with the whole of `text`:
    // the chat panel's answer, found by its text over AT-SPI, whatever view holds it.
    bool panelShows(const QString& text)
    {
        return waitUntil([&] { return showingNamed([&](const QString& name) { return name.contains(text); }).has_value(); }, 20s);
    }

    QStringList screenshotFiles()
    {
        return QDir(environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/Screenshots")).entryList(QDir::Files);
    }

    QString answer = QStringLiteral("一加一等于二。");
};

} // namespace

// A question that is not about the screen: the request carries no image, both notes are
// stored, the panel shows the answer and the key's screenshots are gone.
TEST_F(AssistantEndToEnd, AQuestionWithoutTheScreenIsAnsweredWithoutAnImage)
{
    transcripts = {QStringLiteral("一加一等于几")};
    ASSERT_NO_FATAL_FAILURE(launch({}));
    ASSERT_NO_FATAL_FAILURE(ask());

    ASSERT_TRUE(model.waitForRequests(1, 40s)) << "the question never reached the model" << peerRequests();
    const LoopbackHttpRequest request = model.requests().first();
    EXPECT_EQ(request.header("Authorization"), QByteArrayLiteral("Bearer sk-model"));
    EXPECT_EQ(imagesSent(request).size(), 0);
    EXPECT_TRUE(request.body.contains(QStringLiteral("一加一等于几").toUtf8()));

    ASSERT_TRUE(waitUntil([&] { return storedNotes().size() >= 2; }, 20s));
    const QJsonArray notes = storedNotes();
    EXPECT_EQ(notes.at(notes.size() - 2).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("一加一等于几"));
    EXPECT_EQ(notes.last().toObject().value(QStringLiteral("text")).toString(), answer);
    EXPECT_TRUE(panelShows(answer)) << peerRequests();
    // The key's screenshots were not sent, so none is kept.
    QStringList left;
    EXPECT_TRUE(waitUntil([&] { return (left = screenshotFiles()).isEmpty(); }, 10s)) << left.join(QLatin1Char(' ')).toStdString();
}

// A question about the screen, with another application showing one large word: the
// request's current turn carries the screenshot as a JPEG data URL at most 1440 px wide or
// high in which the word can be read, and that JPEG is kept under Screenshots/, named by the
// stored question.
TEST_F(AssistantEndToEnd, AQuestionAboutTheScreenSendsTheScreenshotAsAReadableJpeg)
{
    const QString word = QStringLiteral("KESTREL");
    transcripts = {QStringLiteral("屏幕上显示的是什么")};
    answer = QStringLiteral("屏幕上是一个英文单词。");
    Launch how;
    how.targetArguments << QStringLiteral("--word") << word;
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_NO_FATAL_FAILURE(ask());

    ASSERT_TRUE(model.waitForRequests(1, 40s)) << "the question never reached the model" << peerRequests();
    const LoopbackHttpRequest request = model.requests().last();
    const QJsonArray input = request.json().value(QStringLiteral("input")).toArray();
    ASSERT_FALSE(input.isEmpty()) << request.body.left(300).constData();
    QStringList urls;
    for (const QJsonValue& part : input.last().toObject().value(QStringLiteral("content")).toArray()) {
        if (part.toObject().value(QStringLiteral("type")).toString() == QStringLiteral("input_image"))
            urls.append(part.toObject().value(QStringLiteral("image_url")).toString());
    }
    ASSERT_FALSE(urls.isEmpty()) << "the current turn has no image";
    const QString prefix = QStringLiteral("data:image/jpeg;base64,");
    TesseractTextRecognizer recognizer;
    TextRecognitionRequest english;
    english.languages = {QStringLiteral("en-US")};
    QStringList read;
    for (qsizetype index = 0; index < urls.size(); ++index) {
        ASSERT_TRUE(urls[index].startsWith(prefix)) << urls[index].left(40).toStdString();
        const QByteArray jpeg = QByteArray::fromBase64(urls[index].mid(prefix.size()).toLatin1());
        QImage image;
        ASSERT_TRUE(image.loadFromData(jpeg, "JPEG"));
        EXPECT_LE(std::max(image.width(), image.height()), 1440);
        const QString path = scratch.filePath(QStringLiteral("sent-%1.jpg").arg(index));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpeg);
        file.close();
        for (const RecognizedTextLine& line : recognizer.recognize(path, {english}).value(0))
            read.append(line.text);
    }
    EXPECT_TRUE(read.join(QLatin1Char(' ')).contains(word)) << read.join(QStringLiteral(" | ")).toStdString();

    ASSERT_TRUE(waitUntil([&] { return storedNotes().size() >= 2; }, 20s));
    const QJsonArray notes = storedNotes();
    const QJsonObject question = notes.at(notes.size() - 2).toObject();
    EXPECT_EQ(question.value(QStringLiteral("text")).toString(), QStringLiteral("屏幕上显示的是什么"));
    EXPECT_EQ(notes.last().toObject().value(QStringLiteral("text")).toString(), answer);
    EXPECT_TRUE(panelShows(answer)) << peerRequests();
    const QJsonArray kept = question.value(QStringLiteral("screenshotPaths")).toArray();
    ASSERT_FALSE(kept.isEmpty());
    const QString folder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Orvane/Screenshots/");
    for (const QJsonValue& path : kept) {
        EXPECT_TRUE(path.toString().startsWith(folder)) << path.toString().toStdString();
        EXPECT_TRUE(path.toString().endsWith(QStringLiteral(".jpg"))) << path.toString().toStdString();
        EXPECT_TRUE(QFileInfo::exists(path.toString())) << path.toString().toStdString();
    }
}

namespace {

class WebResearchEndToEnd : public AssistantEndToEnd {};

} // namespace

// A question that needs the web: exactly one model request, with the service's own web
// search, the webSearch scene's model and the date sentence; the answer is the assistant note
// and shows in the chat panel.
TEST_F(WebResearchEndToEnd, ASearchQuestionIsAnsweredWithTheServicesWebSearch)
{
    transcripts = {QStringLiteral("搜索一下今天欧元兑人民币的汇率")};
    answer = QStringLiteral("今天 1 欧元约合 7.8 元人民币。");
    Launch how;
    how.variables = {{QStringLiteral("KORVELL_OPENAI_BASE_URL_WEB_SEARCH"), model.baseUrl()},
                     {QStringLiteral("KORVELL_OPENAI_MODEL_WEB_SEARCH"), QStringLiteral("gpt-searcher")}};
    ASSERT_NO_FATAL_FAILURE(launch(how));
    ASSERT_NO_FATAL_FAILURE(ask());

    ASSERT_TRUE(model.waitForRequests(1, 40s)) << "the question never reached the model" << peerRequests();
    const QJsonObject body = model.requests().first().json();
    EXPECT_EQ(body.value(QStringLiteral("tools")).toArray(), (QJsonArray {QJsonObject {{"type", "web_search"}}}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-searcher"));
    EXPECT_TRUE(model.requests().first().body.contains(QStringLiteral("当前本地时间=").toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return storedNotes().size() >= 2; }, 20s));
    EXPECT_EQ(storedNotes().last().toObject().value(QStringLiteral("text")).toString(), answer);
    EXPECT_TRUE(panelShows(answer)) << peerRequests();
    EXPECT_EQ(model.requestCount(), 1);
}
