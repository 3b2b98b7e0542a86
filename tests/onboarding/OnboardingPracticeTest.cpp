/*
 * Runs whole practice attempts of the guide against a loopback HTTP server, a scripted recorder
 * and a simulated screen, then compares the page's texts, the HUD, the saved progress, the log and
 * the requests sent. A test sets the server's reply, builds a coordinator through practiceAt, and
 * lets attempt press the page's key twice and wait. Reply and transcript have to be in place
 * before the presses, because the second press starts the processing that uses them. Server and
 * recorder are shared by the attempts of one test, so the loops clear the saved progress between
 * rounds.
 */
#include "OnboardingFixture.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "screen/ScreenCaptureService.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using Phase = VoiceHUDModel::Phase;

namespace {

// One streamed piece of a chat completion: chunk("好的") gives
// {"choices":[{"delta":{"content":"好的"}}]}. Compact keeps it on one line, since a line break would
// end the data line of an event stream.
QByteArray chunk(const QString& content)
{
    const QJsonObject choice {{"delta", QJsonObject {{"content", content}}}};
    return QJsonDocument(QJsonObject {{"choices", QJsonArray {choice}}}).toJson(QJsonDocument::Compact);
}

// A complete answer in one piece, with the text two arrays deep at output[0].content[0].text. The
// screen tests pass the result of answer() as that text, so the model's record travels as JSON
// inside a JSON string.
LoopbackHttpReply responsesReply(const QString& text)
{
    return LoopbackHttpReply::json(200, {{"output", QJsonArray {QJsonObject {{"type", "message"},
        {"content", QJsonArray {QJsonObject {{"type", "output_text"}, {"text", text}}}}}}}});
}

// Takes a QJsonValue for the message, not a QString, so that a case can send a real JSON null; an
// empty QString would arrive as "" instead.
QString answer(const QJsonValue& visibleMessage, const QString& explanation)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject {{"visibleMessage", visibleMessage}, {"explanation", explanation}})
                                 .toJson(QJsonDocument::Compact));
}

const QString question = QStringLiteral("他说啥");
// With the explanation below it makes the pair that the screen practice has to read, show and save
// as its context.
const QString message = QStringLiteral("Could we move our chat to Friday? I need one more day to review the proposal.");
const QString explained = QStringLiteral("对方想把聊天改到周五，因为还需要一天看提案。");

// The guide window on a simulated screen: window 77 of process 4242, 640 x 400.
class OnboardingPracticeTest : public ::testing::Test, public OnboardingFixture {
protected:
    // The fixture base and the members with initialisers are built before this body runs, so root
    // and its services can be used here.
    OnboardingPracticeTest()
    {
        // The service is held through its interface; the result of the cast is used without a
        // check, so the root has to supply the simulated screen.
        auto screen = std::dynamic_pointer_cast<SimulatedScreen>(root.services().shareableContent);
        ShareableContentSnapshot content = screen->current();
        // Only the window list of the current snapshot is replaced. The numbers 77 and 4242 have
        // to agree with guideWindow below, or the capture would look for a window that the screen
        // doesn't have.
        content.windows = {{77, 4242, 0, true, QRectF(100, 100, 640, 400)}};
        screen->setContent(content);
        // As large as the window's rectangle, and filled, because the pixels of a new QImage are
        // uninitialised.
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(Qt::white);
        screen->setPicture(77, picture);
    }

    // The window goes in as a callback that reads guideWindow at each call, so a test takes the
    // window away by resetting the member. The capture service is passed by pointer and stays
    // owned by this fixture.
    OnboardingCoordinatorServices practiceServices()
    {
        OnboardingCoordinatorServices given = services();
        given.capture = &capture;
        given.guideWindow = [this] { return guideWindow; };
        return given;
    }
    OnboardingCoordinator& practiceAt(OnboardingStep step)
    {
        make(practiceServices());
        return at(step);
    }
    // One attempt on the page's key: press, speak, press again; then the processing ends.
    bool attempt(HotKeyAction action, const QString& said)
    {
        // Queued before the first press, so that the words are there when the second press ends
        // the recording.
        recorder.transcripts.push_back(said);
        press(action);
        // A press that starts no recording ends the attempt as false. Without this check the wait
        // below could succeed at once, with nothing being processed, and hide that the attempt
        // never ran.
        if (!recorder.recording)
            return false;
        press(action);
        // True says only that the processing ended within 30 seconds, not that it went well; the
        // failure tests rely on it too.
        return waitUntil([&] { return !guide->isProcessing(); }, std::chrono::seconds(30));
    }
    // Gives bare folder names, not paths. An empty list after an attempt means that the folder
    // made for the picture is gone again.
    QStringList leftFolders() const
    {
        return QDir(root.filePath(QStringLiteral("tmp"))).entryList({QStringLiteral("vocari-onboarding-*")}, QDir::Dirs);
    }

    ScreenCaptureService capture {root.services()};
    // Optional, so that reset() stands for a guide without a window.
    std::optional<OnboardingWindow> guideWindow = OnboardingWindow {77, 4242};
};

// The filler word is in the transcript but not in the reply, so a mix-up of polished and original
// text would show.
TEST_F(OnboardingPracticeTest, ADictationPracticeShowsThePolishedTextAndCompletesTheStep)
{
    server.setDefaultReply(LoopbackHttpReply::sse({chunk(QStringLiteral("请把文件发给我。")), "[DONE]"}));
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::dictation);
    ASSERT_TRUE(attempt(HotKeyAction::voiceInput, QStringLiteral("请把 嗯 文件发给我")));

    EXPECT_EQ(guide.resultText(), QStringLiteral("请把文件发给我。"));
    EXPECT_EQ(guide.originalText(), QStringLiteral("请把 嗯 文件发给我"));
    EXPECT_EQ(guide.status(), QStringLiteral("已完成"));
    EXPECT_EQ(guide.errorMessage(), std::nullopt);
    EXPECT_FALSE(guide.ownsRecording());
    EXPECT_TRUE(guide.canContinue());
    EXPECT_TRUE(saved().completed.contains(OnboardingStep::dictation));
    // The practice keeps no voice sample.
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("transcribe")));
    // The HUD may still be fading when the processing ends, so both states are accepted.
    EXPECT_TRUE(hud->isFadingOut() || !hud->isVisible());
    EXPECT_EQ(guide.practiceHUDToken(), std::nullopt);
    // The number is the stored one, in which dictation is 1, not the page's place in the guide.
    // Exactly one line, so a completion logged twice fails.
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding experience completed step=1")).size(), 1);
}

TEST_F(OnboardingPracticeTest, AFailedPolishShowsTheRecognisedTextAndSaysSoWithoutCompletingTheStep)
{
    // The service answers with an empty stream.
    server.setDefaultReply(LoopbackHttpReply::sse({"[DONE]"}));
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::dictation);
    // The spaces around the transcript are deliberate: the result expected below has none, so the
    // recognised text is trimmed before it's shown.
    ASSERT_TRUE(attempt(HotKeyAction::voiceInput, QStringLiteral(" 请把文件发给我 ")));

    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(guide.errorMessage());
    EXPECT_EQ(*guide.errorMessage(), QStringLiteral("没有整理好这段话，请再试一次。"));
    EXPECT_EQ(guide.resultText(), QStringLiteral("请把文件发给我")) << "what was recognised, in \"Your Text\"";
    EXPECT_EQ(guide.status(), QString());
    EXPECT_FALSE(guide.canContinue());
    EXPECT_FALSE(saved().completed.contains(OnboardingStep::dictation));
    // The page's line is the one place that says it: no HUD failure card over the guide.
    EXPECT_FALSE(hud->isVisible());
    EXPECT_NE(hud->model().phase(), Phase::failed);
    // The searched text stops before the comma of the page's sentence, so it matches on the first
    // clause alone.
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding experience failed step=1 error=没有整理好这段话")).size(), 1);

    // A refused request the same: what was said shows, the step stays to be done.
    server.setDefaultReply(LoopbackHttpReply::json(500, QJsonObject {{"error", QJsonObject {{"message", "overloaded"}}}}));
    ASSERT_TRUE(attempt(HotKeyAction::voiceInput, QStringLiteral("明天见")));
    ASSERT_TRUE(guide.errorMessage());
    // An error alone could be left over from the first attempt; the new words prove that the
    // second one ran and replaced the text.
    EXPECT_EQ(guide.resultText(), QStringLiteral("明天见"));
    EXPECT_FALSE(saved().completed.contains(OnboardingStep::dictation));
}

// Without a model key the practice names where the key goes; a key file written while the
// program runs is used by the next attempt, although the warm-up found none.
TEST_F(OnboardingPracticeTest, AMissingModelKeyIsNamedAndOneWrittenMeanwhileIsUsed)
{
    const QString keyFile = root.orvaneFolder() + QStringLiteral("/openai-api-key.txt");
    // QFile::remove returns false for a file that isn't there, so this also proves that the root
    // came with a key to take away.
    ASSERT_TRUE(QFile::remove(keyFile));
    server.setDefaultReply(LoopbackHttpReply::sse({chunk(QStringLiteral("请把文件发给我。")), "[DONE]"}));
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::dictation);
    const AppConfiguration configuration = *services().configuration;
    // Fills the cache while there is no key. Without this step the second attempt might simply be
    // the first read of the file and wouldn't show that a remembered "no key" is looked up again.
    cache.warmup(configuration);
    ASSERT_TRUE(waitUntil([&] { return cache.snapshot().has_value(); }));
    ASSERT_FALSE(cache.snapshot()->apiKey);

    ASSERT_TRUE(attempt(HotKeyAction::voiceInput, QStringLiteral("请把 嗯 文件发给我")));
    ASSERT_TRUE(guide.errorMessage());
    EXPECT_EQ(*guide.errorMessage(), L10n::fill(QStringLiteral("没有找到整理文字所需的模型密钥。请把密钥写入数据文件夹 {0} 中的 openai-api-key.txt，或设置环境变量 OPENAI_API_KEY，然后重试。"),
                                                configuration.applicationSupportFolder()));
    // The missing key stops the attempt before anything goes out.
    EXPECT_EQ(server.requestCount(), 0);

    PrivateFiles::writeAtomically(keyFile, "sk-later");
    ASSERT_TRUE(attempt(HotKeyAction::voiceInput, QStringLiteral("请把 嗯 文件发给我")));
    EXPECT_EQ(guide.errorMessage(), std::nullopt);
    EXPECT_EQ(guide.resultText(), QStringLiteral("请把文件发给我。"));
    ASSERT_EQ(server.requestCount(), 1);
    // Ties the success to the new file: the header carries the key that was written between the
    // two attempts.
    EXPECT_EQ(server.requests().first().header("Authorization"), QByteArrayLiteral("Bearer sk-later"));
}

TEST_F(OnboardingPracticeTest, TheScreenPracticeAsksTheVisionModelAboutAPictureOfTheGuideOnly)
{
    // The blanks and the line break around the explanation are there to be trimmed; the message is
    // passed on as it is.
    server.setDefaultReply(responsesReply(answer(message, QStringLiteral("  ") + explained + QStringLiteral("\n"))));
    // While the picture is taken, its folder is a private one of its own.
    QStringList foldersDuringGrab;
    // Stays 0 if no folder is seen during the grab, which the comparison with 0700 then reports.
    int folderMode = 0;
    // Runs in the middle of the attempt, the one moment at which the folder can be observed, as
    // it's gone by the end. It writes to locals of this test by reference.
    std::dynamic_pointer_cast<SimulatedScreen>(root.services().shareableContent)->setGrabSource([&](int, QSize size) {
        foldersDuringGrab = leftFolders();
        // constFirst needs a non-empty list, so the mode is read only if a folder was found.
        if (!foldersDuringGrab.isEmpty())
            folderMode = TempDataRoot::mode(root.filePath(QStringLiteral("tmp/")) + foldersDuringGrab.constFirst());
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        return picture;
    });
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::screen);
    ASSERT_TRUE(attempt(HotKeyAction::assistantVoiceInput, question));
    ASSERT_EQ(foldersDuringGrab.size(), 1);
    // The prefix "vocari-onboarding-" has 18 characters; what follows must parse as a UUID, since
    // fromString gives a null one for malformed text. The next line wants its letters in upper
    // case.
    EXPECT_FALSE(QUuid::fromString(foldersDuringGrab.constFirst().mid(18)).isNull());
    EXPECT_EQ(foldersDuringGrab.constFirst().mid(18), foldersDuringGrab.constFirst().mid(18).toUpper());
    // Octal: read, write and search for the owner, nothing for group and others.
    EXPECT_EQ(folderMode, 0700);

    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpRequest& request = server.requests().constFirst();
    EXPECT_TRUE(request.path().endsWith("/responses"));
    const QJsonObject body = request.json();
    // The expected model comes from a configuration built over the same services, so the test
    // follows the configured value instead of repeating a name.
    EXPECT_EQ(body.value("model").toString(),
              AppConfiguration(root.services(), ZenuConfigurationContext(cloud)).openAIModel(OpenAIRequestScene::screenVision));
    EXPECT_EQ(body.value("max_output_tokens").toInt(), 900);
    // With no "stream" the answer is expected in one piece, which is the shape that responsesReply
    // sends.
    EXPECT_FALSE(body.contains("stream"));
    EXPECT_FALSE(body.contains("tools"));
    const QJsonArray input = body.value("input").toArray();
    ASSERT_EQ(input.size(), 2);
    const QJsonArray system = input[0].toObject().value("content").toArray();
    EXPECT_EQ(input[0].toObject().value("role").toString(), QStringLiteral("system"));
    ASSERT_EQ(system.size(), 1);
    EXPECT_EQ(system[0].toObject().value("text").toString(), OnboardingCoordinator::screenSystemPrompt());
    // Counted in UTF-8 bytes, not characters. An edit of the prompt that changes its length has to
    // change this number too.
    EXPECT_EQ(OnboardingCoordinator::screenSystemPrompt().toUtf8().size(), 769);
    const QJsonArray user = input[1].toObject().value("content").toArray();
    ASSERT_EQ(user.size(), 2);
    EXPECT_EQ(user[0].toObject().value("type").toString(), QStringLiteral("input_text"));
    EXPECT_EQ(user[0].toObject().value("text").toString(), question);
    EXPECT_EQ(user[1].toObject().value("type").toString(), QStringLiteral("input_image"));
    const QString url = user[1].toObject().value("image_url").toString();
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/png;base64,")));
    // "data:image/png;base64," is 22 characters long; the rest is decoded and read as PNG, so the
    // picture is compared as it was sent.
    const QImage sent = QImage::fromData(QByteArray::fromBase64(url.mid(22).toLatin1()), "PNG");
    EXPECT_EQ(sent.size(), QSize(640, 400));

    // The explanation trimmed, the message as read; both remembered for the translation page.
    EXPECT_EQ(guide.resultText(), explained);
    EXPECT_EQ(guide.explanation(), explained);
    EXPECT_EQ(guide.screenMessage(), message);
    EXPECT_EQ(saved().screenContext, (OnboardingScreenContext {message, explained}));
    EXPECT_TRUE(saved().completed.contains(OnboardingStep::screen));
    EXPECT_TRUE(leftFolders().isEmpty());

    // Leaves the screen page for the translation page, where the message and its explanation still
    // have to be available.
    guide.advance();
    EXPECT_EQ(guide.screenMessage(), message);
    EXPECT_EQ(guide.explanation(), explained);
}

TEST_F(OnboardingPracticeTest, ScreenAnswersThatFailTheAttempt)
{
    // One row per model answer. The error text is both the expected message and the switch between
    // the two sets of checks below.
    struct Case {
        const char* name;
        QString reply;
        QString error; // empty: it succeeds
    };
    // Prose, a code fence and the record inside it: the reader has to pick the object out of the
    // surrounding text.
    const QString fenced = QStringLiteral("好的：\n```json\n") + answer(message, explained) + QStringLiteral("\n```");
    const Case cases[] = {
        {"json in a fence", fenced, QString()},
        {"json in prose", QStringLiteral("结果是 ") + answer(message, explained) + QStringLiteral(" 以上"), QString()},
        {"message null", answer(QJsonValue::Null, explained), QStringLiteral("没有读到练习消息，请让右侧消息保持可见，再试一次。")},
        {"message blank", answer(QStringLiteral(" \n"), explained), QStringLiteral("没有读到练习消息，请让右侧消息保持可见，再试一次。")},
        {"explanation blank", answer(message, QStringLiteral("  ")), QStringLiteral("没有得到结果，请再试一次。")},
        {"no json", QStringLiteral("看不清"), QStringLiteral("没有读懂模型的回答，请再试一次。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old coordinator goes first and then its saved progress, so each case starts from the
        // initial state. The first two cases complete the step, and that completion must not reach
        // the rows after them.
        guide.reset();
        root.services().userDefaults->remove(OnboardingProgress::key);
        server.setDefaultReply(responsesReply(c.reply));
        OnboardingCoordinator& page = practiceAt(OnboardingStep::screen);
        ASSERT_TRUE(attempt(HotKeyAction::assistantVoiceInput, question));
        // Checked before the branch, because the picture's folder has to go after a success and
        // after a failure.
        EXPECT_TRUE(leftFolders().isEmpty());
        if (c.error.isEmpty()) {
            EXPECT_EQ(page.errorMessage(), std::nullopt);
            EXPECT_EQ(page.resultText(), explained);
            continue;
        }
        EXPECT_EQ(page.errorMessage(), c.error);
        EXPECT_EQ(page.resultText(), QString());
        EXPECT_EQ(saved().screenContext, std::nullopt);
        EXPECT_FALSE(saved().completed.contains(OnboardingStep::screen));
        EXPECT_FALSE(hud->isVisible()) << "the page alone says it";
    }
}

TEST_F(OnboardingPracticeTest, WithoutTheGuideWindowOrScreenRecordingNothingIsSent)
{
    // Taken away before the coordinator is built; its callback then returns an empty optional.
    guideWindow.reset();
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::screen);
    ASSERT_TRUE(attempt(HotKeyAction::assistantVoiceInput, question));
    EXPECT_EQ(guide.errorMessage(), QStringLiteral("请打开引导窗口，再试一次。"));

    // The window is still missing here, so the changed message also shows that the lack of screen
    // capture is reported ahead of the lack of a window.
    probe->setScreenCaptureAuthorized(false);
    ASSERT_TRUE(attempt(HotKeyAction::assistantVoiceInput, question));
    EXPECT_EQ(guide.errorMessage(), capture.missingSentence()) << "what this desktop lacks, not a switch to turn on";
    // Covers both attempts together.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(leftFolders().isEmpty());
}

TEST_F(OnboardingPracticeTest, ACancelOrADismissDuringTheModelCallDropsItsLateReply)
{
    for (const bool dismissing : {false, true}) {
        SCOPED_TRACE(dismissing);
        guide.reset();
        root.services().userDefaults->remove(OnboardingProgress::key);
        server.setDefaultReply(responsesReply(answer(message, explained)));
        // Keeps the reply back, so that the cancel comes while the model call is still open.
        server.holdRepliesUntil(1'000'000);
        // The server counts over both rounds, so the wait below is for one request more than
        // before, not for the first one.
        const qsizetype before = server.requestCount();
        OnboardingCoordinator& page = practiceAt(OnboardingStep::screen);
        // The presses are made by hand because attempt() would wait for the processing to end,
        // which the held reply prevents.
        recorder.transcripts.push_back(question);
        press(HotKeyAction::assistantVoiceInput);
        press(HotKeyAction::assistantVoiceInput);
        // Once the request has arrived, the transcription is over and the cancel hits the model
        // call itself.
        ASSERT_TRUE(server.waitForRequests(before + 1));
        EXPECT_EQ(page.status(), QStringLiteral("正在读屏并解释…"));

        if (dismissing)
            page.dismiss();
        else
            page.cancelOperation();
        // Checked without running the event loop: the page is idle as soon as the call returns.
        EXPECT_FALSE(page.isProcessing());
        EXPECT_EQ(page.errorMessage(), std::nullopt);
        EXPECT_EQ(page.status(), QString());
        EXPECT_FALSE(hud->isVisible());
        // The abandoned request ends, and with it the picture's folder.
        EXPECT_TRUE(waitUntil([&] { return leftFolders().isEmpty(); }));
        // Gives anything still queued a chance to land before the page is checked again.
        QCoreApplication::processEvents();
        EXPECT_EQ(page.resultText(), QString());
        EXPECT_EQ(page.errorMessage(), std::nullopt);
        EXPECT_FALSE(saved().completed.contains(OnboardingStep::screen));
        // The text is common to the completed and the failed line, so this rules out both.
        EXPECT_TRUE(log.linesWith(QStringLiteral("onboarding experience")).isEmpty());
    }
}

TEST_F(OnboardingPracticeTest, ATranslationPracticeEchoesWhatWasSaid)
{
    server.setDefaultReply(LoopbackHttpReply::sse({chunk(QStringLiteral("Could we talk on Friday?")), "[DONE]"}));
    OnboardingCoordinator& guide = practiceAt(OnboardingStep::translation);
    ASSERT_TRUE(attempt(HotKeyAction::translation, QStringLiteral("我们周五聊可以吗")));
    EXPECT_EQ(guide.resultText(), QStringLiteral("Could we talk on Friday?"));
    EXPECT_TRUE(guide.showsTranslationOriginal());
    EXPECT_TRUE(saved().completed.contains(OnboardingStep::translation));
    // The stored number again: translation is 2 there although it's the last page of the guide.
    EXPECT_EQ(log.linesWith(QStringLiteral("onboarding experience completed step=2")).size(), 1);

    // A failure shows on the page only, not again on the HUD.
    server.setDefaultReply(LoopbackHttpReply::json(500, QJsonObject {{"error", QJsonObject {{"message", "overloaded"}}}}));
    ASSERT_TRUE(attempt(HotKeyAction::translation, QStringLiteral("我们周五聊可以吗")));
    EXPECT_TRUE(guide.errorMessage());
    EXPECT_FALSE(guide.showsTranslationOriginal());
    EXPECT_FALSE(hud->isVisible());
    // The first attempt had completed the step; a failed retry takes that back.
    EXPECT_FALSE(saved().completed.contains(OnboardingStep::translation));
}

} // namespace
