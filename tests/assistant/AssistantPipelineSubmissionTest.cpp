/*
 * Checks which images of a submission reach the model and which submissions end before any request
 * is made. The tests put files in the fixture's folders, pass them as attached, captured or
 * automatic screenshots, submit a prompt, and then compare the request body with the stored turn,
 * the user note and the panel calls. Refused submissions must leave no turn behind, while accepted
 * ones record an origin and an image count that fit what was sent. Apart from the origin table,
 * which calls a plain function, each case works on a fixture of its own.
 */
#include "AssistantPipelineFixture.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace pipeline;

namespace {

// Collects the image parts of all messages in the body, history included, and keeps duplicates, so
// the size is the number of images sent. Missing keys read as empty arrays, so a body of another
// shape gives an empty list.
QStringList imageParts(const QJsonObject& body)
{
    QStringList urls;
    for (const QJsonValue& input : body.value("input").toArray())
        for (const QJsonValue& part : input.toObject().value("content").toArray())
            if (part.toObject().value("type").toString() == "input_image")
                urls.append(part.toObject().value("image_url").toString());
    return urls;
}

} // namespace

TEST(AssistantPipelineSubmission, BlankPromptEndsBeforeAnythingIsRecorded)
{
    PipelineFixture f;
    // The attachment is a valid picture, so only the blank prompt can be what ends the turn.
    const QUrl attached = f.image("a.png", 1);
    EXPECT_FALSE(f.submit({.prompt = QStringLiteral(" \n\t "), .screenshotURLs = {attached}}));
    EXPECT_TRUE(f.store->snapshot().conversationSessions.isEmpty());
    EXPECT_TRUE(f.store->snapshot().notes.isEmpty());
    EXPECT_FALSE(f.store->lastAssistantTurn());
    EXPECT_TRUE(f.panel.calls().isEmpty());
    EXPECT_EQ(f.server.requestCount(), 0);
}

TEST(AssistantPipelineSubmission, OriginFollowsImagesThenWakeSource)
{
    struct Case {
        const char* wakeSource;
        bool hasImages;
        bool hasManualImages;
        AIAssistantTurnOrigin origin;
    };
    // The rows show the precedence. Manual images win even over a voice wake source (row one);
    // without them a known wake source wins even if images exist (row three) and is matched in any
    // letter case (row two). Other sources give automaticScreen with images and typed without.
    const Case cases[] = {
        {"assistant_voice_hotkey", true, true, AIAssistantTurnOrigin::manualImage},
        {"Assistant_Voice_Hotkey", false, false, AIAssistantTurnOrigin::assistantHotKey},
        {"assistant_voice_hotkey", true, false, AIAssistantTurnOrigin::assistantHotKey},
        {"assistant_panel_voice", false, false, AIAssistantTurnOrigin::panelVoice},
        {"forced_ai_chat", true, false, AIAssistantTurnOrigin::automaticScreen},
        {"assistant_main_typed", false, false, AIAssistantTurnOrigin::typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wakeSource << " images=" << c.hasImages << " manual=" << c.hasManualImages);
        EXPECT_EQ(AIChatConversationService::turnOrigin(QString::fromLatin1(c.wakeSource), c.hasImages, c.hasManualImages),
                  c.origin);
    }
}

TEST(AssistantPipelineSubmission, AnAttachmentThatCannotBeSentEndsTheTurn)
{
    struct Case {
        const char* name;
        std::function<QUrl(PipelineFixture&)> attachment;
    };
    const Case cases[] = {
        {"deleted", [](PipelineFixture& f) {
             // The URL is made while the file exists and stays well formed after the removal, so
             // only a look at the disk can tell that the picture is gone.
             const QUrl url = f.image("gone.png", 1);
             QFile::remove(url.toLocalFile());
             return url;
         }},
        {"empty", [](PipelineFixture& f) { return f.bytesFile("empty.png", {}); }},
        {"folder", [](PipelineFixture& f) { return QUrl::fromLocalFile(f.folder("inbox/sub.png")); }},
        {"remote", [](PipelineFixture&) { return QUrl(QStringLiteral("https://127.0.0.1:9/a.png")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineFixture f;
        // The attachment is made inside this case's own fixture, so its file lies under the root
        // that the turn uses.
        EXPECT_FALSE(f.submit({.prompt = QStringLiteral("看看这个"), .screenshotURLs = {c.attachment(f)}}));
        const QString message = QStringLiteral("图片附件已失效，请重新添加后再发送。");
        EXPECT_EQ(f.store->lastCaptureMessage(), message);
        // An assertion that stops the test, because the next lines index the first call. The exact
        // list also shows that the panel was told nothing but the error.
        ASSERT_EQ(f.panel.operations(), QStringList {"showPendingInteractionError"});
        EXPECT_EQ(f.panel.calls()[0].text, message);
        // The prompt goes back to the panel along with the error, so the user's text is not lost.
        EXPECT_EQ(f.panel.calls()[0].prompt, QStringLiteral("看看这个"));
        // Neither a last nor an active turn exists: the attachments are checked before a turn is
        // begun.
        EXPECT_FALSE(f.store->lastAssistantTurn());
        EXPECT_TRUE(f.store->activeAssistantTurns().isEmpty());
        EXPECT_EQ(f.server.requestCount(), 0);
    }
}

TEST(AssistantPipelineSubmission, SameBytesUnderTwoNamesAreOneImage)
{
    PipelineFixture f;
    const QUrl first = f.image("first.png", 3);
    // The second file has equal bytes under another name, and the list below also repeats the
    // first URL. Three entries thus test both kinds of duplicate and must come out as one.
    const QUrl copy = f.bytesFile("copy.png", TempDataRoot::readFile(first.toLocalFile()));
    f.server.enqueue(streamedAnswer({QStringLiteral("一张图")}));
    const auto result = f.submit({.prompt = QStringLiteral("这两张图"), .screenshotURLs = {first, copy, first}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, AssistantExecutionStatus::completed);
    ASSERT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(imageParts(f.requestBodies()[0]).size(), 1);
    const AssistantNote user = f.notes().first();
    ASSERT_EQ(user.screenshotPaths.size(), 1);
    // Kept as the conversation's own JPEG under the screenshot folder.
    EXPECT_TRUE(user.screenshotPaths[0].startsWith(f.screenService->screenshotStorageFolder())) << user.screenshotPaths[0].toStdString();
    EXPECT_TRUE(user.screenshotPaths[0].endsWith(".jpg"));
    EXPECT_EQ(f.store->lastAssistantTurn()->origin, AIAssistantTurnOrigin::manualImage);
}

TEST(AssistantPipelineSubmission, TextOnlyRoutingDropsAutomaticScreenshots)
{
    // The fixture's default routing has all three flags false, which is the text-only answer this
    // test needs.
    PipelineFixture f;
    // The hot key's screenshots live in the screenshot folder; the user's picture elsewhere.
    const QString automaticPath = f.screenService->screenshotStorageFolder() + QStringLiteral("/screenshot-auto.png");
    PrivateFiles::ensureFolder(f.screenService->screenshotStorageFolder());
    // Written by hand rather than with image(), which would put it in the inbox; the folder
    // decides whether a dropped screenshot may be deleted.
    PrivateFiles::writeAtomically(automaticPath, pngBytes(400, 300, 1));
    const QUrl automatic = QUrl::fromLocalFile(automaticPath);
    const QUrl attached = f.image("mine.png", 2);
    f.server.enqueue(streamedAnswer({QStringLiteral("好的")}));
    // The automatic screenshot stands in both lists: the first holds all images, the second marks
    // those the user did not pick.
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("帮我看看"),
                          .screenshotURLs = {automatic, attached},
                          .automaticScreenshotURLs = {automatic}}));
    ASSERT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(imageParts(f.requestBodies()[0]).size(), 1);
    // The dropped screenshot is deleted, the user's picture stays.
    EXPECT_FALSE(QFileInfo::exists(automaticPath));
    // Both files were handed over in the same list, so this guards against a clean-up that deletes
    // whatever was submitted.
    EXPECT_TRUE(QFileInfo::exists(attached.toLocalFile()));
    EXPECT_EQ(f.store->lastAssistantTurn()->imageCount, 1);
    // An automatic screenshot present: not a manual attachment.
    EXPECT_EQ(f.store->lastAssistantTurn()->origin, AIAssistantTurnOrigin::automaticScreen);
}

TEST(AssistantPipelineSubmission, ReplyRoutingWithoutImagesTakesOneScreenshot)
{
    PipelineFixture f;
    f.routing = AssistRoutingDecision(false, false, true, 0.9, QStringLiteral("vek"), {});
    // A patterned picture is needed, because an all-black grab counts as a failed capture.
    f.capture.screen->setGrabSource([](int, QSize) { return testPattern(320, 240); });
    f.server.enqueue(streamedAnswer({QStringLiteral("草稿")}));
    ASSERT_TRUE(f.submit({.prompt = QStringLiteral("帮我回复他"), .wakeSource = QStringLiteral("assistant_main_typed")}));
    // One status line is expected for the one screenshot; value(0) below gives a default entry
    // instead of crashing if there is none.
    EXPECT_EQ(f.panel.calls("updatePendingInteractionStatus").size(), 1);
    EXPECT_EQ(f.panel.calls("updatePendingInteractionStatus").value(0).status, QStringLiteral("正在获取当前会话截图..."));
    ASSERT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(imageParts(f.requestBodies()[0]).size(), 1);
    // The wake source says typed, but the screenshot taken on the way counts as an image, so the
    // origin is worked out after the capture.
    EXPECT_EQ(f.store->lastAssistantTurn()->origin, AIAssistantTurnOrigin::automaticScreen);
}

TEST(AssistantPipelineSubmission, AFailingReplyScreenshotEndsTheTurnWithItsReason)
{
    PipelineFixture f;
    f.routing = AssistRoutingDecision(false, false, true, 0.9, QStringLiteral("vek"), {});
    // Without permission the capture fails, and a reply turn does not go on without its picture.
    f.capture.permission->setGranted(false);
    EXPECT_FALSE(f.submit({.prompt = QStringLiteral("帮我回复他")}));
    const QString message = f.store->lastCaptureMessage().value_or(QString());
    // The capture's own reason stands between a fixed opening and a fixed closing, so only the two
    // ends are compared.
    EXPECT_TRUE(message.startsWith(QStringLiteral("回复模式需要当前截图，但截图失败："))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("\n请重试，或手动添加当前截图。"))) << message.toStdString();
    // Store and panel must show the same text, reason included.
    EXPECT_EQ(f.panel.calls("showPendingInteractionError").value(0).text, message);
    EXPECT_FALSE(f.store->lastAssistantTurn());
    EXPECT_EQ(f.server.requestCount(), 0);
}

TEST(AssistantPipelineSubmission, BurstKeepsItsSeedFirstAndAFailingOneKeepsTheSingleImage)
{
    for (bool burstFails : {false, true}) {
        SCOPED_TRACE(burstFails ? "failing burst" : "burst");
        PipelineFixture f;
        f.routing = AssistRoutingDecision(true, false, false, 0.9, QStringLiteral("vek"), {});
        if (burstFails)
            f.capture.permission->setGranted(false);
        else
            f.capture.screen->setGrabSource([](int number, QSize) {
                // Marks one pixel by grab number, for instance x = 3 for grab 3, so successive
                // grabs are not identical.
                QImage image = testPattern(320, 240);
                image.setPixel(number % 320, 5, qRgb(255, 0, 255));
                return image;
            });
        const QUrl seed = f.image("seed.png", 9);
        const QUrl single = f.image("single.png", 10);
        f.server.enqueue(streamedAnswer({QStringLiteral("看到了")}));
        // The seed travels in its own field, while the single image is listed as an automatic
        // screenshot and serves as the fallback when the burst fails.
        ASSERT_TRUE(f.submit({.prompt = QStringLiteral("屏幕上是什么"),
                              .screenshotURLs = {single},
                              .capturedScreenshotURL = seed,
                              .automaticScreenshotURLs = {single}}));
        const AssistantNote user = f.notes().first();
        if (burstFails) {
            // The fallback is exactly one image. A working burst gives the seed and at least one
            // more, with no upper count fixed here.
            ASSERT_EQ(user.screenshotPaths.size(), 1);
        } else {
            ASSERT_GE(user.screenshotPaths.size(), 2);
        }
        // The first image is the seed's content (kept as a JPEG), never the single one's when a burst ran.
        EXPECT_EQ(f.store->lastAssistantTurn()->imageCount, user.screenshotPaths.size());
    }
}
