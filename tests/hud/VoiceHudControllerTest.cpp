/*
 * Drives the voice HUD through whole sessions (priming, listening, processing, failure, notice,
 * fade, hide) with simulated screens, clock, sounds and Escape key. Delayed steps wait in a manual
 * queue, so a test decides when a fade or a notice ends and can run a step late on purpose.
 * Results are read from the model, the real panel and its view, the recorded cues and the stage
 * lines in the log. The presentation token ties the sessions together: work that holds an old
 * token must no longer touch the HUD.
 */
#include "ManualHudTimers.h"

#include "configuration/InterfaceLanguagePreferences.h"
#include "configuration/L10n.h"
#include "hud/PanelActionControl.h"
#include "hud/ProcessingAnimationView.h"
#include "hud/VoiceHUDController.h"
#include "hud/VoiceHUDLayout.h"
#include "hud/VoiceHUDPanel.h"
#include "hud/VoiceHUDView.h"
#include "platform/simulated/SimulatedAudioCueSink.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedMotionPreference.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "support/CapturedLog.h"

#include <QAccessible>
#include <QHash>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using Phase = VoiceHUDModel::Phase;

// Owns the simulated services and the values behind their callbacks. Tests change those values
// between calls, and the controller sees the change the next time it asks.
class VoiceHudController : public ::testing::Test {
protected:
    VoiceHudController()
    {
        // Two screens side by side, each with its full area and the part free for windows. The
        // main one keeps 40 points clear at the bottom, the second 24 at the top and 40 at the
        // bottom; the positions expected below follow from the free parts.
        screens->setScreens({{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)},
                             {QRectF(1920, 0, 1280, 1024), QRectF(1920, 24, 1280, 960)}});
        screens->setPointer(QPointF(100, 100));
        translation.languages = [this] { return listed; };
        translation.selectedLanguage = [this] { return selected; };
        translation.add = [this](const QString& id) {
            // Refuses a duplicate and an eleventh language, so the tests can reach the case where
            // adding fails.
            if (listed.contains(id) || listed.size() >= 10)
                return false;
            listed.append(id);
            return true;
        };
        translation.select = [this](const QString& id) {
            // An id that is not listed is ignored, so a new language has to be added before it can
            // be selected.
            if (listed.contains(id))
                selected = id;
        };
    }

    // Builds the controller on the first call and returns the same one afterwards. Screens, motion
    // and translation callbacks can therefore still be set up at the top of a test, before
    // anything calls this.
    VoiceHUDController& hud()
    {
        if (!m_hud) {
            VoiceHUDServices services {
                .clock = &clock,
                .logger = &log.logger(),
                .timers = &timers,
                .audioCues = cues,
                .screens = screens,
                .motion = motion,
                .escapeMonitor = escape,
                .translation = translation,
                .externalInteractionRevision = [this] { return revision; },
                .isCapturedTargetAppFrontmost = [this] { return targetFrontmost; },
                .dismissImagePreviewForEscape = [this] {
                    // Reports true once for an open preview and closes it, so the next Escape
                    // finds nothing to dismiss here.
                    if (!previewOpen)
                        return false;
                    previewOpen = false;
                    return true;
                },
            };
            m_hud = std::make_unique<VoiceHUDController>(std::move(services));
        }
        return *m_hud;
    }

    // Counts the stop cues requested since the fixture was made, not since the last session.
    int stopCues() const
    {
        int count = 0;
        for (const auto& request : cues->requests())
            count += request.cue == AudioCue::stop;
        return count;
    }

    // Lists the session stages in log order. In "voiceHUD session=1 stage=fnDown elapsedMs=0" the
    // third space-separated field is "stage=fnDown", and dropping its first six characters leaves
    // "fnDown".
    QStringList stageNames()
    {
        QStringList names;
        for (const QString& line : log.linesWith(QStringLiteral("voiceHUD session=")))
            names.append(line.section(QLatin1Char(' '), 2, 2).mid(6));
        return names;
    }

    // Simulated time, so ages and elapsed times in the log can be compared as exact numbers.
    SimulatedClock clock;
    CapturedLog log;
    // Holds each delayed step until a test calls `run` or `take`. `run(ms)` compares the delay a
    // step was queued with and keeps no running time, so two calls do not add up.
    ManualHudTimers timers;
    std::shared_ptr<SimulatedAudioCueSink> cues = std::make_shared<SimulatedAudioCueSink>();
    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<SimulatedMotionPreference> motion = std::make_shared<SimulatedMotionPreference>();
    std::shared_ptr<SimulatedEscapeMonitor> escape = std::make_shared<SimulatedEscapeMonitor>();
    TranslationTargets translation;
    QStringList listed {QStringLiteral("en-US"), QStringLiteral("ja-JP")};
    QString selected = QStringLiteral("en-US");
    quint64 revision = 0;
    bool targetFrontmost = false;
    bool previewOpen = false;
    // Declared last and so destroyed first, while the clock, the log and the timers that the
    // controller points to still exist.
    std::unique_ptr<VoiceHUDController> m_hud;
};

TEST_F(VoiceHudController, PreparesBothPresentationsOnce)
{
    hud().prepare();
    hud().prepare();
    // The second `prepare` must find the panels ready and log nothing more.
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD panelPrepared durationMs=")).size(), 1);
    const QStringList prelayout = log.linesWith(QStringLiteral("voiceHUD prelayout"));
    // One line for each presentation, translation first.
    ASSERT_EQ(prelayout.size(), 2);
    EXPECT_TRUE(prelayout[0].startsWith(QStringLiteral("voiceHUD prelayout mode=translation durationMs=")));
    EXPECT_TRUE(prelayout[1].endsWith(QStringLiteral("measurement=layoutAndDrawing")));
    EXPECT_FALSE(hud().panel()->isVisible());
}

TEST_F(VoiceHudController, PrimingSessionLogsFromTheKeyPressAndShowsWithoutFocus)
{
    QWidget focused;
    focused.show();
    focused.activateWindow();
    // The key went down 15 ms before now. The session counts from the key press, so `fnDown`
    // stands at 0 ms and `primingShown` at 15 ms, inside its budget of 20 ms.
    hud().showPriming(InputMode::voice, clock.now().addMSecs(-15), std::nullopt, {});
    ASSERT_TRUE(hud().isVisible());
    EXPECT_TRUE(hud().panel()->isVisible());
    EXPECT_TRUE(hud().panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(hud().panel()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(hud().model().phase(), Phase::priming);
    EXPECT_TRUE(hud().model().isShortcutPending());
    EXPECT_EQ(hud().panel()->contentSize(), QSizeF(123.2, 36));

    const QStringList fnDown = log.linesWith(QStringLiteral(" stage=fnDown "));
    ASSERT_EQ(fnDown.size(), 1);
    EXPECT_TRUE(fnDown[0].contains(QStringLiteral("stage=fnDown elapsedMs=0 mode=voice actionAgeMs=15")));
    EXPECT_EQ(log.linesWith(QStringLiteral("stage=primingShown elapsedMs=15 mode=voice budgetMs=20 withinBudget=true")).size(), 1);
    EXPECT_EQ(log.linesWith(QStringLiteral("stage=contentLayout")).size(), 1);

    // Runs the steps still held, so that the stage list is read after the whole entry.
    timers.run();
    // Qt lays the content out while it maps the panel, before the call returns.
    const QStringList expected {QStringLiteral("fnDown"), QStringLiteral("contentLayout"),
                                QStringLiteral("windowOrdered"), QStringLiteral("entryAnimationStarted"),
                                QStringLiteral("primingShown"), QStringLiteral("firstFrameReady"),
                                QStringLiteral("entryAnimationDeadline")};
    const QStringList names = stageNames();
    EXPECT_EQ(names, expected) << names.join(QStringLiteral(",")).toStdString();
}

TEST_F(VoiceHudController, PanelSitsAtTheBottomCentreOfThePointersScreen)
{
    // This point lies on the second screen, which spans x from 1920 to 3200.
    screens->setPointer(QPointF(2500, 500));
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // Centred in the free area and 12 above its bottom: x = 1920 + 640 - 61.6 = 2498.4 and y = 24
    // + 960 - 12 - 36 = 936.
    const QPointF expected(1920 + 640 - 123.2 / 2, 24 + 960 - 12 - 36);
    ASSERT_TRUE(hud().lastPanelPosition());
    // The controller keeps the fractional position, while the window itself sits on whole points.
    EXPECT_NEAR(hud().lastPanelPosition()->x(), expected.x(), 1e-9);
    EXPECT_NEAR(hud().lastPanelPosition()->y(), expected.y(), 1e-9);
    EXPECT_EQ(hud().panel()->pos(), expected.toPoint());

    // The user drags it away; later sessions leave it there while the target stays put.
    hud().hide();
    hud().panel()->move(300, 300);
    // Another point on the same screen, so the computed position is the one from before and the
    // dragged panel is not moved.
    screens->setPointer(QPointF(2600, 100));
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    EXPECT_EQ(hud().panel()->pos(), QPoint(300, 300));

    // A pointer on no screen: the main screen's area.
    hud().hide();
    screens->setPointer(QPointF(-50, -50));
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // x = 960 - 61.6 = 898.4 and y = 1040 - 48 = 992. The computed position differs from the last
    // one, so the drag no longer holds.
    EXPECT_EQ(hud().panel()->pos(), QPointF(960 - 123.2 / 2, 1040 - 12 - 36).toPoint());
}

TEST_F(VoiceHudController, ThePanelSitsAboveWhatMustStayClear)
{
    const QPointF usual(960 - 123.2 / 2, 1040 - 12 - 36);
    // The usual panel covers about x 898 to 1022 and y 992 to 1028. A footer starting at x = 1300
    // misses it; one from 700 to 1200 with its top at 1000 overlaps it and lifts the panel to 1000
    // - 48 = 952. With a top at 20 the panel would land at -28, off the screen.
    const struct {
        const char* name;
        std::optional<QRectF> clear;
        QPointF expected;
    } cases[] = {
        {"nothing to keep clear", std::nullopt, usual},
        {"a footer beside the panel", QRectF(1300, 980, 400, 60), usual},
        {"a footer under the panel", QRectF(700, 1000, 500, 40), QPointF(usual.x(), 1000 - 12 - 36)},
        // Above would leave the screen: the usual place.
        {"a footer as tall as the screen", QRectF(700, 20, 500, 1020), usual},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hud().setKeepClear([&] { return c.clear; });
        hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
        EXPECT_EQ(hud().panel()->pos(), c.expected.toPoint());
        // Ends the session, so the next case is placed by a new `show` with its own area to keep
        // clear.
        hud().hide();
    }
    // The callback refers to the local cases, and the controller outlives this test body, so it is
    // taken out again.
    hud().setKeepClear({});
}

TEST_F(VoiceHudController, FailureResizesAndRepositionsThePanel)
{
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    hud().showRecordingFailure(QStringLiteral("麦克风没有采集到声音，请检查输入设备后重试。"));
    // Two lines fit the pill; a font that draws them taller grows it, never shrinks it.
    const QSizeF failed = hud().panel()->contentSize();
    EXPECT_EQ(failed.width(), 336);
    EXPECT_GE(failed.height(), 64.8);
    // The panel must take its size from the same layout function that the test asks, with the
    // model as it is now.
    EXPECT_EQ(failed, VoiceHUDLayout::contentSize(hud().model()));
    // The wider pill stays centred and keeps its distance of 12 from the bottom, so a taller one
    // starts higher up.
    EXPECT_EQ(hud().panel()->pos(), QPointF(960 - 168, 1040 - 12 - failed.height()).toPoint());
    // The pill holds the message and no empty band: its 42-point row, grown by the lines.
    const auto pillHeight = [&] { return hud().panel()->presentation()->content()->pillRect().height(); };
    // At the least height, 64.8 - 14.4 = 50.4, which is the 42-point row times 1.2.
    EXPECT_NEAR(pillHeight(), failed.height() - 12 * 1.2, 1e-9);
    // A failure ends the session for anyone who holds its token, although the panel stays up to
    // show the message.
    EXPECT_FALSE(hud().isCurrentPresentation(hud().presentationToken()));
    EXPECT_TRUE(hud().isVisible());

    hud().show(InputMode::translation, false, std::nullopt, std::nullopt, false, {}, {});
    hud().showTranslationFailure(QStringLiteral("hello world"), QStringLiteral("超时"));
    EXPECT_EQ(hud().model().status(), L10n::format(QStringLiteral("翻译失败：{0}"), QStringLiteral("超时")));
    EXPECT_NEAR(hud().panel()->contentSize().height(), 220.8, 1e-9);
    // With the preview, the pill reaches down over it.
    EXPECT_NEAR(pillHeight(), 220.8, 1e-9);
    // Without a source text there is no preview to show: the panel shrinks to 115.2 and the pill
    // goes back to its single row of 50.4.
    hud().showTranslationFailure(QString(), QStringLiteral("超时"));
    EXPECT_NEAR(hud().panel()->contentSize().height(), 115.2, 1e-9);
    EXPECT_NEAR(pillHeight(), 42 * 1.2, 1e-9);
}

// In every interface language, the longest text of the catalogue shown as a failure is
// drawn whole (the pill grows by lines) and is the failure label's accessible name and
// description.
TEST_F(VoiceHudController, TheLongestCatalogueTextIsShownWholeInEveryLanguage)
{
    const L10n::Catalog& catalog = L10n::catalog();
    ASSERT_FALSE(catalog.isEmpty());
    const QList<InterfaceLanguage>& languages = L10n::languages();
    // The language preference is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const InterfaceLanguage chosen = InterfaceLanguagePreferences::shared().selection();
    for (int column = 0; column < languages.size(); ++column) {
        QString source;
        // Looks for the longest text in this language's column. Texts with a "{" are left out,
        // because they need values filled in before they can be shown. On a tie the first one
        // found stays.
        for (auto it = catalog.cbegin(); it != catalog.cend(); ++it)
            if (!it.key().contains(QLatin1Char('{')) && it.value()[column].size() > catalog.value(source).value(column).size())
                source = it.key();
        SCOPED_TRACE(toString(languages[column]).toStdString());
        InterfaceLanguagePreferences::shared().select(languages[column]);
        const QString expected = L10n::text(source);

        hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
        // Takes the catalogue key, not the translated text; the HUD translates it, and the label
        // is compared with the translation.
        hud().showRecordingFailure(source);
        VoiceHUDView* view = hud().panel()->presentation()->content();
        ASSERT_NE(view, nullptr);
        QLabel* label = view->failureText();
        ASSERT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), expected);
        // Asks as a screen reader would, so the label's own text is not enough to pass.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), expected);
        EXPECT_EQ(accessible->text(QAccessible::Description), expected);

        // Every line fits the label, and the label the panel.
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        EXPECT_TRUE(QRect(QPoint(), view->size()).contains(label->geometry()));
        // The content size can be fractional; the view takes the next whole size that contains it,
        // so no edge is cut off.
        EXPECT_EQ(view->size(), QRectF(QPointF(), hud().panel()->contentSize()).toAlignedRect().size());

        // The last line is drawn: light text pixels in the label's last line.
        const QImage image = view->grab().toImage();
        const int lineHeight = QFontMetrics(label->font()).lineSpacing();
        const int textHeight = label->heightForWidth(label->width());
        // The text is centred vertically in the label, so half of the spare height lies above it.
        // With a label at y = 10, height 60, text height 48 and lines of 16, the last line starts
        // at 10 + 6 + 48 - 16 = 48.
        const int lastLineTop = label->y() + (label->height() - textHeight) / 2 + textHeight - lineHeight;
        // One pixel brighter than 160 is enough. Widget coordinates are multiplied by the pixel
        // ratio, because the grabbed image has more pixels than points on a dense screen.
        bool lit = false;
        for (int y = lastLineTop; y < lastLineTop + lineHeight && !lit; ++y)
            for (int x = label->x(); x < label->x() + label->width() && !lit; ++x)
                lit = qGray(image.pixel(x * image.devicePixelRatio(), y * image.devicePixelRatio())) > 160;
        EXPECT_TRUE(lit);
        hud().hide();
    }
    InterfaceLanguagePreferences::shared().select(chosen);
}

// A notice over the small pill (a refused press, a screenshot the answer goes on without)
// is drawn whole in every language on a 1280×800 screen: the pill widens to the notice
// and grows by lines past its widest, and takes its own size back when the notice goes.
TEST_F(VoiceHudController, ANoticeFitsItsPillInEveryLanguage)
{
    // Replaces the fixture's two screens before the controller is first built.
    screens->setScreens({{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800)}});
    const QString notices[] = {QStringLiteral("请先结束当前语音输入"), QStringLiteral("没能截取屏幕，这次回答不看屏幕内容。")};
    struct Pill {
        const char* name;
        InputMode mode;
        bool processing;
    };
    // One pill for each state a notice can cover: a processing voice run and a listening assistant
    // session.
    const Pill pills[] = {{"processing", InputMode::voice, true}, {"listening", InputMode::assistantVoice, false}};
    const InterfaceLanguage chosen = InterfaceLanguagePreferences::shared().selection();
    for (const InterfaceLanguage language : L10n::languages()) {
        InterfaceLanguagePreferences::shared().select(language);
        for (const Pill& pill : pills) {
            for (const QString& notice : notices) {
                SCOPED_TRACE(testing::Message() << toString(language).toStdString() << ' ' << pill.name << ' '
                                                << L10n::message(notice).toStdString());
                hud().show(pill.mode, false, std::nullopt, std::nullopt, false, {}, {});
                if (pill.processing)
                    hud().setProcessing(QStringLiteral("转写中"));
                // Runs just the steps queued without a delay, so that the size read next is the
                // settled one the pill has to return to.
                timers.run(0);
                const QSizeF own = hud().panel()->contentSize();
                hud().showNotice(notice);
                VoiceHUDView* view = hud().panel()->presentation()->content();
                QLabel* label = view->noticeText();
                ASSERT_TRUE(label->isVisible());
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
                // The label must lie inside the pill, and in the next check the pill inside the
                // view; together they show that no part of the notice is cut off.
                EXPECT_TRUE(view->pillRect().toAlignedRect().contains(label->geometry()));
                EXPECT_TRUE(QRect(QPoint(), view->size()).contains(view->pillRect().toAlignedRect()));
                EXPECT_EQ(view->size(), QRectF(QPointF(), hud().panel()->contentSize()).toAlignedRect().size());
                EXPECT_LE(hud().panel()->contentSize().width(), 1280);
                // The short notice in English must widen the pill instead of wrapping: its text is
                // less than two lines high.
                if (language == InterfaceLanguage::English && notice == notices[0]) {
                    EXPECT_LT(label->heightForWidth(label->width()), 2 * QFontMetrics(label->font()).lineSpacing())
                        << "one line";
                }
                // A step runs when its delay is at most the limit, so this includes the one that
                // ends the notice.
                timers.run(hud().noticeDuration);
                EXPECT_EQ(hud().panel()->contentSize(), own);
                hud().hide();
                // Empties the queue, so no step of this round can act on the next session.
                timers.run();
            }
        }
    }
    InterfaceLanguagePreferences::shared().select(chosen);
}

TEST_F(VoiceHudController, HideTwicePlaysOneStopCueAndMovesTheGenerationTwice)
{
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // The token is read while the session is current. Each `hide` moves it on by one, even when
    // nothing shows, so after two it is two higher.
    const int token = hud().presentationToken();
    EXPECT_TRUE(hud().isCurrentPresentation(token));
    hud().hide();
    hud().hide();
    EXPECT_EQ(stopCues(), 1);
    EXPECT_EQ(hud().presentationToken(), token + 2);
    EXPECT_FALSE(hud().isCurrentPresentation(token));
    EXPECT_FALSE(hud().panel()->isVisible());
    // Hiding also resets the model, so the next session does not start with an old phase or
    // status.
    EXPECT_EQ(hud().model().phase(), Phase::priming);
    EXPECT_TRUE(hud().model().status().isEmpty());

    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // The cue is played ahead of the hide, which must then stay silent: one cue from the first
    // session and one from this make two.
    hud().playStopCueIfNeeded();
    hud().hide();
    EXPECT_EQ(stopCues(), 2);
}

TEST_F(VoiceHudController, CancelPrimingOnlyWithdrawsAPendingKeyDown)
{
    hud().showPriming(InputMode::voice, clock.now(), std::nullopt, {});
    // With true as the second argument the session waits for the recording to start; it no longer
    // counts as a pending key press, so `cancelPriming` has nothing to withdraw.
    hud().show(InputMode::voice, true, std::nullopt, std::nullopt, false, {}, {});
    const int token = hud().presentationToken();
    hud().cancelPriming();
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(hud().presentationToken(), token);
    // From here on the session is listening, and a late `cancelPriming` must not close it either.
    hud().markRecordingStarted();
    hud().cancelPriming();
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(hud().model().phase(), Phase::listening);
    EXPECT_EQ(hud().model().status(), QStringLiteral("请讲"));

    // Now the key press is still unresolved when the cancel comes, so the HUD goes away.
    hud().showPriming(InputMode::voice, clock.now(), std::nullopt, {});
    hud().cancelPriming();
    EXPECT_FALSE(hud().isVisible());
}

TEST_F(VoiceHudController, ShowContinuesAPrimedOrReusedSession)
{
    hud().showPriming(InputMode::voice, clock.now(), std::nullopt, {});
    // A primed session already has its token; the `show` that follows continues it and must not
    // make a new one.
    const int token = hud().presentationToken();
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    EXPECT_EQ(hud().presentationToken(), token);
    // The fifth argument, true here, asks to reuse the running session, so the token stays
    // although it is already listening.
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, true, {}, {});
    EXPECT_EQ(hud().presentationToken(), token);
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=fnUp ")).size(), 2);
    // Three calls belong to one session, so the panel makes its entrance once.
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=entryAnimationStarted ")).size(), 1);
    // Listening without reuse is a new session.
    hud().show(InputMode::assistantVoice, false, std::nullopt, std::nullopt, false, {}, {});
    EXPECT_EQ(hud().presentationToken(), token + 1);
    hud().showPriming(InputMode::assistantVoice, clock.now(), std::nullopt, {});
    hud().show(InputMode::assistantVoice, true, std::nullopt, std::nullopt, false, {}, {});
    // Of the shows in this test, just the one with true as its second argument logs this stage.
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=shortcutResolved ")).size(), 1);
}

TEST_F(VoiceHudController, ALateFadeCompletionIsDropped)
{
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    timers.run();
    // The token stops being current when the fade begins, not when it ends, although the panel can
    // still be seen.
    hud().fadeOutAfterDispatch();
    EXPECT_TRUE(hud().isFadingOut());
    EXPECT_FALSE(hud().isCurrentPresentation(hud().presentationToken()));
    // Takes the fade's steps out of the queue without running them, so they can be run by hand
    // after the next session has begun.
    auto lateSteps = timers.take();
    // A new session starts before the fade ends.
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    const int token = hud().presentationToken();
    for (auto& step : lateSteps)
        step();
    EXPECT_TRUE(hud().isVisible());
    EXPECT_TRUE(hud().panel()->isVisible());
    EXPECT_TRUE(hud().isCurrentPresentation(token));
    // Had a late step been obeyed, the new session's panel would have been ordered out and logged
    // here.
    EXPECT_TRUE(log.linesWith(QStringLiteral(" stage=orderOut ")).isEmpty());

    // An undisturbed fade ends the session after its 80 ms.
    hud().fadeOutAfterInsertion();
    EXPECT_TRUE(hud().isVisible());
    // The limit includes a delay of exactly 80 ms.
    timers.run(80);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=orderOut ")).size(), 1);
    // Two fades were asked for in this test, one through each method, but a single line is
    // expected: just one of the two methods logs this stage.
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=pasteDispatched ")).size(), 1);
}

// A refused press: its message covers the processing pill, readable as the label's
// accessible name, for its whole time, even when the run's paste asks the HUD to fade
// meanwhile; then the processing strip comes back, or the asked-for fade runs.
TEST_F(VoiceHudController, ANoticeCoversThePillForItsTimeThenThePillComesBack)
{
    const QString refusal = QStringLiteral("请先结束当前语音输入");
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    hud().setProcessing(QStringLiteral("转写中"));
    timers.run(0);
    // Fetched once, since the whole test stays in the same presentation.
    VoiceHUDView* view = hud().panel()->presentation()->content();

    hud().showNotice(refusal);
    EXPECT_FALSE(view->noticeText()->isHidden());
    // In the interface language.
    EXPECT_EQ(view->noticeText()->text(), L10n::message(refusal));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view->noticeText())->text(QAccessible::Name), L10n::message(refusal));
    // The notice takes the place of the processing strip instead of lying over it.
    EXPECT_TRUE(view->processingView()->isHidden());
    // One below the notice's own delay, so its end step stays in the queue.
    timers.run(hud().noticeDuration - 1);
    // The model keeps the message as it was given; the translation is made for the label.
    EXPECT_EQ(hud().model().notice(), refusal);
    timers.run(hud().noticeDuration);
    EXPECT_TRUE(hud().model().notice().isEmpty());
    EXPECT_TRUE(view->noticeText()->isHidden());
    EXPECT_FALSE(view->processingView()->isHidden());
    EXPECT_EQ(hud().model().phase(), Phase::processing);

    // A second notice restarts the time; the paste's fade waits for its end.
    hud().showNotice(refusal);
    timers.run(hud().noticeDuration - 1);
    // The end step of the notice before is still queued, since the timers have no way to cancel
    // one.
    hud().showNotice(refusal);
    // Asked for while the notice shows, so the fade is remembered and not started.
    hud().fadeOutAfterDispatch();
    timers.run(hud().noticeDuration - 1);
    EXPECT_TRUE(hud().isVisible());
    EXPECT_FALSE(hud().isFadingOut());
    EXPECT_EQ(hud().model().notice(), refusal);
    timers.run(hud().noticeDuration);
    // The notice's end starts the waiting fade. Steps queued during a `run` wait for the next one,
    // so the fade needs the separate `run(80)` below.
    EXPECT_TRUE(hud().isFadingOut());
    timers.run(80);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=orderOut ")).size(), 1);
}

// With no HUD showing, the message shows alone in the failure row, without a stop cue,
// and goes after its time; a session started meanwhile keeps the panel.
TEST_F(VoiceHudController, ANoticeWithoutAShowingHudShowsAloneThenGoes)
{
    const QString starting = QStringLiteral("麦克风正在启动...");
    hud().showNotice(starting);
    ASSERT_TRUE(hud().isVisible());
    EXPECT_TRUE(hud().panel()->isVisible());
    VoiceHUDView* view = hud().panel()->presentation()->content();
    // The message uses the failure phase and its label, not the notice label that covers a running
    // pill.
    EXPECT_EQ(hud().model().phase(), Phase::failed);
    EXPECT_EQ(view->failureText()->text(), L10n::message(starting));
    timers.run(hud().noticeDuration);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_EQ(stopCues(), 0);

    hud().showNotice(starting);
    // The session starts while the notice's end step is still queued; that step must see that its
    // turn has passed and leave the panel alone.
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    const int token = hud().presentationToken();
    timers.run(hud().noticeDuration);
    EXPECT_TRUE(hud().isVisible());
    EXPECT_TRUE(hud().isCurrentPresentation(token));
    EXPECT_EQ(hud().model().phase(), Phase::listening);
}

TEST_F(VoiceHudController, ReduceMotionMakesEntryAndFadeInstant)
{
    motion->setReduceMotion(true);
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // No timer step has been run, so the entrance must finish inside the `show` call.
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=entryAnimationDeadline ")).size(), 1);
    // The fade ends inside the call too; it must not leave a step behind to hide the panel later.
    hud().fadeOutAfterInsertion();
    EXPECT_FALSE(hud().isVisible());
    EXPECT_FALSE(hud().panel()->isVisible());
}

TEST_F(VoiceHudController, EscapeWhileHiddenPassesOn)
{
    hud().prepare();
    EXPECT_FALSE(hud().handleEscape());
    // The system-wide listener is off while nothing shows.
    EXPECT_FALSE(escape->pressEscape());
}

TEST_F(VoiceHudController, EscapeGoesToTheOpenImagePreviewFirst)
{
    int cancelled = 0;
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
    // An open preview takes the first Escape. The call still returns true, since the key was used,
    // but the session goes on and the cancel callback is not run.
    previewOpen = true;
    EXPECT_TRUE(hud().handleEscape());
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD escape delegatedToInternalImagePreview")).size(), 1);
    // A click outside with the target frontmost now changes nothing: the one pass-on is used.
    revision = 3;
    targetFrontmost = true;
    EXPECT_TRUE(hud().handleEscape());
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD escape cancel recording externalFrontmost=true interactionRevision=3 transientLayerConsumed=true")).size(), 1);
}

TEST_F(VoiceHudController, AfterAClickInTheFrontmostTargetTheFirstEscapeIsLeftToIt)
{
    int cancelled = 0;
    // Set before `show`, so 4 is the number the session starts from. A revision above 0 alone must
    // not count as a click.
    revision = 4;
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
    targetFrontmost = true;
    // No click since the session began: cancels at once.
    escape->pressEscape();
    EXPECT_EQ(cancelled, 1);

    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
    // Differs from the 4 the session began with, so the target gets one Escape, for instance to
    // close a menu the click opened.
    revision = 5;
    EXPECT_TRUE(escape->pressEscape());
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(hud().isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("voiceHUD escape delegatedToExternalTarget interactionRevision=5 oncePerSession=true")).size(), 1);
    // Nothing but the count of Escapes has changed: the one pass-on is used, so this press
    // cancels.
    escape->pressEscape();
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(hud().isVisible());
    // The listener is switched off with the HUD, so a further press cannot run the callback again.
    EXPECT_FALSE(escape->isActive());
    escape->pressEscape();
    EXPECT_EQ(cancelled, 2);
}

TEST_F(VoiceHudController, EscapeIntoOurOwnWindowIsTakenByTheEventFilter)
{
    int cancelled = 0;
    QWidget ours;
    // The window must be shown first, because its native handle, to which the keys are sent, does
    // not exist before.
    ours.show();
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    // Goes to the window directly and not through the simulated Escape listener, so the cancel can
    // come just from inside the application.
    QApplication::sendEvent(ours.windowHandle(), &key);
    EXPECT_EQ(cancelled, 1);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, [&] { ++cancelled; }, {});
    // Other keys must pass through without touching the session.
    QApplication::sendEvent(ours.windowHandle(), &letter);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(hud().isVisible());
}

TEST_F(VoiceHudController, ProcessingKeepsTheTranscriptOnlyWhileTranscribing)
{
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // A preview of nothing but white space is ignored and does not end the listening phase.
    hud().updateStreamingPreview(QStringLiteral(" \n "));
    EXPECT_EQ(hud().model().phase(), Phase::listening);
    hud().updateStreamingPreview(QStringLiteral(" 你好 "));
    EXPECT_EQ(hud().model().phase(), Phase::processing);
    // The spaces around the text are trimmed off.
    EXPECT_EQ(hud().model().transcript(), QStringLiteral("你好"));
    hud().setProcessing(QStringLiteral("转写中"));
    EXPECT_EQ(hud().model().transcript(), QStringLiteral("你好"));
    // True as the second argument keeps the transcript past the transcribing stage; the same call
    // without it, below, clears it.
    hud().setProcessing(QStringLiteral("Thinking"), true);
    EXPECT_EQ(hud().model().transcript(), QStringLiteral("你好"));
    hud().setProcessing(QStringLiteral("Thinking"));
    EXPECT_TRUE(hud().model().transcript().isEmpty());
    // The mode is the last field of the line, so nothing follows it.
    EXPECT_EQ(log.linesWith(QStringLiteral(" stage=processingStarted ")).last().section(QLatin1Char(' '), -1),
              QStringLiteral("mode=voice"));
}

TEST_F(VoiceHudController, ConfirmButtonWorksOnlyWhileListening)
{
    int confirmed = 0;
    // True as the second argument leaves the session waiting for the recording, so the button is
    // there but disabled.
    hud().show(InputMode::assistantVoice, true, std::nullopt, std::nullopt, false, {}, [&] { ++confirmed; });
    VoiceHUDView* view = hud().panel()->presentation()->content();
    EXPECT_TRUE(view->confirmControl()->isVisible());
    EXPECT_FALSE(view->confirmControl()->isEnabled());
    // A click in this state must not reach the callback, or the session would be confirmed before
    // anything was recorded.
    view->confirmControl()->click();
    EXPECT_EQ(confirmed, 0);
    hud().markRecordingStarted();
    EXPECT_TRUE(view->confirmControl()->isEnabled());
    view->confirmControl()->click();
    EXPECT_EQ(confirmed, 1);
    // The click itself moves the HUD on to processing; the callback in this test does nothing but
    // count.
    EXPECT_EQ(hud().model().phase(), Phase::processing);
    EXPECT_EQ(hud().model().status(), QStringLiteral("Thinking"));
    EXPECT_FALSE(view->confirmControl()->isVisible());
    EXPECT_TRUE(view->processingView()->isVisible());
}

TEST_F(VoiceHudController, LanguageBarFollowsThePreferencesUnlessTheSessionFixesOne)
{
    hud().show(InputMode::translation, false, std::nullopt, std::nullopt, false, {}, {});
    EXPECT_EQ(hud().model().translationLanguages(), listed);
    EXPECT_EQ(hud().model().status(), QStringLiteral("翻译模式 · 正在听"));
    // Not in the list yet, so it is added first and then selected, which makes three languages.
    hud().selectTranslationLanguage(QStringLiteral("fr-FR"));
    EXPECT_EQ(selected, QStringLiteral("fr-FR"));
    EXPECT_EQ(hud().model().translationLanguage(), QStringLiteral("fr-FR"));
    EXPECT_EQ(hud().model().translationLanguages().size(), 3);

    // A full list refuses a new language and nothing changes.
    while (listed.size() < 10)
        listed.append(QStringLiteral("x-%1").arg(listed.size()));
    // The list now holds ten, so `add` returns false and the selection must stay on the old
    // language.
    hud().selectTranslationLanguage(QStringLiteral("de-DE"));
    EXPECT_EQ(selected, QStringLiteral("fr-FR"));

    // The fourth argument fixes the target for this session. It is the one language offered, even
    // though the preferences do not list it.
    hud().show(InputMode::translation, false, std::nullopt, QStringLiteral("ko-KR"), false, {}, {});
    EXPECT_EQ(hud().model().translationLanguages(), QStringList {QStringLiteral("ko-KR")});
    EXPECT_EQ(hud().model().translationLanguage(), QStringLiteral("ko-KR"));
    // This language is listed and could be selected otherwise, so the fixed session is what stops
    // it.
    hud().selectTranslationLanguage(QStringLiteral("en-US"));
    EXPECT_EQ(selected, QStringLiteral("fr-FR"));
    EXPECT_FALSE(hud().panel()->presentation()->content()->languageControl()->isEnabled());
}

// The picker over a listening translation names the target whole in every interface
// language: the bar grows past its 126 points where the caption and the name need it,
// and the panel with it.
TEST_F(VoiceHudController, TheLanguageBarShowsTheWholeTargetNameInEveryLanguage)
{
    const QHash<QString, QString> names {{QStringLiteral("zh-Hans"), QStringLiteral("简体中文（中国大陆）")},
                                         {QStringLiteral("pt-BR"), QStringLiteral("葡萄牙语（巴西）")},
                                         {QStringLiteral("ru-RU"), QStringLiteral("俄语")}};
    // The map is copied into the callback, because `translation` belongs to the fixture and
    // outlives the local. It is set before the first `hud()` call builds the controller.
    translation.displayName = [names](const QString& id) { return names.value(id, id); };
    listed = names.keys();
    const InterfaceLanguage chosen = InterfaceLanguagePreferences::shared().selection();
    for (const InterfaceLanguage language : L10n::languages()) {
        SCOPED_TRACE(toString(language).toStdString());
        InterfaceLanguagePreferences::shared().select(language);
        for (const QString& id : listed) {
            SCOPED_TRACE(id.toStdString());
            // Read by the selection callback when the next session starts, so each session shows
            // another name.
            selected = id;
            hud().show(InputMode::translation, false, std::nullopt, std::nullopt, false, {}, {});
            VoiceHUDView* view = hud().panel()->presentation()->content();
            QWidget* bar = view->languageControl();
            ASSERT_TRUE(bar->isVisible());
            const QString name = L10n::text(names.value(id));
            // The name's room: the control less its insets, the gap and the chevron.
            const QFontMetricsF metrics(VoiceHUDLayout::font(11 * 0.9, QFont::Medium));
            const double room = bar->width() - 8 * VoiceHUDLayout::scale - 12 * 0.9 * VoiceHUDLayout::scale - 2;
            // The control has a whole width while the text measure is fractional, hence the half
            // point of slack.
            EXPECT_GE(room + 0.5, metrics.horizontalAdvance(name)) << name.toStdString();
            EXPECT_EQ(bar->toolTip(), name);
            EXPECT_TRUE(QRect(QPoint(), view->size()).contains(bar->geometry()));
            EXPECT_EQ(view->size(), QRectF(QPointF(), hud().panel()->contentSize()).toAlignedRect().size());
            hud().hide();
        }
    }
    InterfaceLanguagePreferences::shared().select(chosen);
}

TEST_F(VoiceHudController, SwitchingPresentationsOrdersTheOtherPanelOut)
{
    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    // Kept because `panel()` gives the panel of the current presentation, which is another one
    // after the next `show`.
    VoiceHUDPanel* voicePanel = hud().panel();
    hud().show(InputMode::translation, false, std::nullopt, std::nullopt, false, {}, {});
    EXPECT_NE(hud().panel(), voicePanel);
    EXPECT_FALSE(voicePanel->isVisible());
    EXPECT_TRUE(hud().panel()->isVisible());
    EXPECT_NEAR(hud().panel()->contentSize().height(), 79.92, 1e-9);
}

// Counts the running timers below the top-level widgets, hidden ones included. The search goes
// down through all children, so an animation left on deep inside a hidden panel is found too.
int activeTimersInWindows()
{
    int active = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (const QTimer* timer : window->findChildren<QTimer*>())
            active += timer->isActive();
    return active;
}

TEST_F(VoiceHudController, AnimationTimersRunOnlyWhileTheirPanelShows)
{
    hud().prepare();
    EXPECT_EQ(activeTimersInWindows(), 0) << "the off-screen drawing of both presentations starts nothing";

    hud().show(InputMode::voice, false, std::nullopt, std::nullopt, false, {}, {});
    VoiceHUDView* view = hud().panel()->presentation()->content();
    EXPECT_TRUE(view->isWaveAnimating());
    // Exactly one: the wave runs, and the strip that is not shown yet has no timer going.
    EXPECT_EQ(activeTimersInWindows(), 1);

    hud().setProcessing(QStringLiteral("转写中"));
    EXPECT_FALSE(view->isWaveAnimating());
    EXPECT_TRUE(view->processingView()->cruise()->isAnimating());
    // Still one, since the strip's animation takes over as the wave stops.
    EXPECT_EQ(activeTimersInWindows(), 1);

    hud().hide();
    // Runs whatever was queued around the hide, since such a step could start an animation again
    // behind a hidden panel.
    timers.run();
    EXPECT_FALSE(hud().panel()->isVisible());
    EXPECT_EQ(activeTimersInWindows(), 0) << "a hidden panel, drawn again for the next session, stays idle";

}

TEST_F(VoiceHudController, FillingStyleTicksFollowTheWindowNotTheWidget)
{
    QWidget window;
    window.resize(200, 40);
    // Uses the strip alone in a plain window, without the HUD. The window is its parent and
    // deletes it.
    auto* strip = new ProcessingAnimationView(clock, &window);
    strip->setGeometry(0, 0, 200, 40);
    strip->configure(ProcessingAnimationOption::ink, clock.now(), 12, false);
    EXPECT_FALSE(strip->isTicking()) << "configured in a window that was never shown";
    (void)window.grab();
    EXPECT_FALSE(strip->isTicking()) << "drawn off screen";
    window.show();
    EXPECT_TRUE(strip->isTicking());
    window.hide();
    EXPECT_FALSE(strip->isTicking());
    window.show();
    EXPECT_TRUE(strip->isTicking());
    // Hiding the strip in a window that still shows stops the ticks as well: both have to be
    // visible.
    strip->hide();
    EXPECT_FALSE(strip->isTicking());
    strip->show();
    EXPECT_TRUE(strip->isTicking());
    // This style is moved by the cruise view's own animation, so the strip's ticks stop and the
    // other one starts.
    strip->configure(ProcessingAnimationOption::current, clock.now(), 12, false);
    EXPECT_FALSE(strip->isTicking());
    EXPECT_TRUE(strip->cruise()->isAnimating());
    // The cruise animation follows the window in the same way.
    window.hide();
    EXPECT_FALSE(strip->cruise()->isAnimating());
}

} // namespace
