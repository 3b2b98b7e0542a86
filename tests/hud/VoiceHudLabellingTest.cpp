/*
 * Shows the two labelling overlays on simulated screens and checks what a choice, an escape press
 * or a hide leads to. Each show() takes a sample with one callback for a choice and one for
 * dismissal, and a later show() replaces both. Escape reaches an overlay through the shared
 * simulated monitor or through a key event in one of the application's own windows. Captured log
 * lines confirm which sample and which values the controller used.
 */
#include "hud/LabellingOverlayController.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "support/CapturedLog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class VoiceHudLabelling : public ::testing::Test {
protected:
    // The fixed id lets tests compare whole log lines; the log writes it in upper case and without
    // the braces.
    IntentTrainingSample intentSample(const QString& predicted, double confidence)
    {
        IntentTrainingSample sample;
        sample.id = QUuid(QStringLiteral("{5b2c1e0a-1111-4222-8333-444455556666}"));
        sample.rawText = QStringLiteral("  帮我总结一下  ");
        sample.predictedPrimaryMode = predicted;
        sample.confidence = confidence;
        return sample;
    }

    CapturedLog log;
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<SimulatedEscapeMonitor> escape = std::make_shared<SimulatedEscapeMonitor>();
};

TEST_F(VoiceHudLabelling, EscapeAnywhereDismissesOnce)
{
    IntentTrainingOverlayController intent(screens, escape, log.logger());
    int dismissed = 0;
    QStringList chosen;
    intent.show(intentSample(QStringLiteral("ai_assistant"), 0.876), [&](const QString& a) { chosen.append(a); },
                [&] { ++dismissed; });
    ASSERT_TRUE(intent.isVisible());
    // The confidence is rounded to two decimals, so 0.876 is logged as 0.88.
    EXPECT_EQ(log.linesWith(QStringLiteral("intentTrainingOverlay show")),
              QStringList {QStringLiteral("intentTrainingOverlay show id=5B2C1E0A-1111-4222-8333-444455556666 predicted=ai_assistant confidence=0.88")});
    // Typed into another application.
    EXPECT_TRUE(escape->pressEscape());
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(intent.isVisible());
    // The first press closed the overlay, so this one is not taken and the count stays at 1.
    EXPECT_FALSE(escape->pressEscape());
    EXPECT_EQ(dismissed, 1);

    // Typed into one of our own windows: taken there.
    QWidget ours;
    ours.show();
    intent.show(intentSample(QStringLiteral("dictation"), 0.5), {}, [&] { ++dismissed; });
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QApplication::sendEvent(ours.windowHandle(), &key);
    EXPECT_EQ(dismissed, 2);
    // The same event again, now with the overlay closed: it must not dismiss a second time.
    QApplication::sendEvent(ours.windowHandle(), &key);
    EXPECT_EQ(dismissed, 2);
    EXPECT_TRUE(chosen.isEmpty());
    // One dismissal came through the monitor and one through our own window, and both are logged
    // alike.
    EXPECT_EQ(log.linesWith(QStringLiteral("intentTrainingOverlay dismiss id=5B2C1E0A")).size(), 2);
}

TEST_F(VoiceHudLabelling, ASecondShowReplacesTheCallbacksAndHideCallsNone)
{
    IntentTrainingOverlayController intent(screens, escape, log.logger());
    int first = 0;
    int second = 0;
    // Both callbacks of a show raise the same counter, so a call to either one of a replaced pair
    // would be noticed.
    intent.show(intentSample(QStringLiteral("dictation"), 0.2), [&](const QString&) { ++first; }, [&] { ++first; });
    intent.show(intentSample(QStringLiteral("dictation"), 0.2), [&](const QString&) { ++second; }, [&] { ++second; });
    intent.choose(QStringLiteral("ai_assistant"));
    EXPECT_EQ(first, 0);
    // Exactly 1: the choice ran its own callback and did not also run the dismissal.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("intentTrainingOverlay choose")).last(),
              QStringLiteral("intentTrainingOverlay choose id=5B2C1E0A-1111-4222-8333-444455556666 actual=ai_assistant"));
    intent.show(intentSample(QStringLiteral("dictation"), 0.2), [&](const QString&) { ++second; }, [&] { ++second; });
    intent.hide();
    // Hiding also stops the listening, so the press is not taken and second keeps the 1 from the
    // earlier choice.
    EXPECT_FALSE(escape->pressEscape());
    EXPECT_EQ(second, 1);
}

TEST_F(VoiceHudLabelling, ImagePanelShowsTheExecutedDisposition)
{
    AssistantImageRoutingOverlayController image(screens, escape, log.logger());
    AssistantImageRoutingSample sample;
    sample.id = QUuid::createUuid();
    // The two dispositions differ on purpose: the log's predicted field must carry the executed
    // one, send_text_only.
    sample.predictedDisposition = AssistantImageDisposition::sendTextAndImage;
    sample.executedDisposition = AssistantImageDisposition::sendTextOnly;
    sample.confidence = 0.5;
    // Empty until the callback runs, so the comparison below also fails if no choice is delivered.
    std::optional<AssistantImageDisposition> chosen;
    image.show(sample, [&](AssistantImageDisposition d) { chosen = d; }, {});
    EXPECT_TRUE(log.linesWith(QStringLiteral("assistantImageRoutingOverlay show")).first().contains(
        QStringLiteral(" predicted=send_text_only confidence=0.50")));
    image.choose(QStringLiteral("send_text_plus_image"));
    EXPECT_EQ(chosen, AssistantImageDisposition::sendTextAndImage);
    EXPECT_EQ(log.linesWith(QStringLiteral("assistantImageRoutingOverlay choose")),
              QStringList {QStringLiteral("assistantImageRoutingOverlay choose actual=send_text_plus_image")});
    // Centred, 58 above the bottom of the usable area.
    EXPECT_EQ(image.panel()->geometry(), QRect(960 - 215, 1040 - 58 - 94, 430, 94));
}

} // namespace
