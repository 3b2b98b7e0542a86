#include "chat/overlay/OverlayCopyButton.h"
#include "chat/overlay/OverlayScreens.h"
#include "chat/overlay/ScreenOverlayController.h"
#include "chat/overlay/ScreenOverlayView.h"
#include "hud/PanelActionControl.h"
#include "platform/simulated/input/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/input/SimulatedPointerScreens.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/ManualMainTimers.h"
#include "support/OutsideTextAudit.h"
#include "support/TempDataRoot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QWindow>

namespace {

using ms = std::chrono::milliseconds;

struct ScriptedAnchor {
    std::optional<QRectF> rect;
    int reads = 0;
};

QCoro::Task<std::optional<QRectF>> readAnchor(std::shared_ptr<ScriptedAnchor> anchor)
{
    ++anchor->reads;
    co_return anchor->rect;
}

ScreenOverlayController::AnchorProvider providerFor(std::shared_ptr<ScriptedAnchor> anchor)
{
    return [anchor] { return readAnchor(anchor); };
}

// One 1440 × 900 screen with a 25-point menu bar: the visible frame is (0, 0, 1440, 875)
// with y upwards. Texts measure as the test says, never by a font.
class ScreenOverlay : public ::testing::Test {
protected:
    ScreenOverlay()
    {
        screens->setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)}});
        screens->setPointer(QPointF(700, 400));
    }

    ScreenOverlayController& controller(bool windows = false)
    {
        if (!m_controller) {
            m_controller = std::make_unique<ScreenOverlayController>(ScreenOverlayController::Services {
                .screens = screens,
                .escapeMonitor = escape,
                .pasteboard = &pasteboard,
                .timers = &timers,
                .rememberedAnchor = [this] { return remembered; },
                .keepClearOf = [this] { return hudWindow; },
                .measure = [this](const QString&, double width) {
                    lastMeasureWidth = width;
                    return measured;
                },
                .logger = &log.logger(),
                .createsWindows = windows,
            });
        }
        return *m_controller;
    }

    void advance(ms by)
    {
        timers.advance(by);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<SimulatedPointerScreens> screens = std::make_shared<SimulatedPointerScreens>();
    std::shared_ptr<SimulatedEscapeMonitor> escape = std::make_shared<SimulatedEscapeMonitor>();
    SimulatedPasteboard pasteboard;
    ManualMainTimers timers;
    CapturedLog log;
    std::optional<QRectF> remembered;
    // The HUD's window while it shows (y downwards).
    std::optional<QRect> hudWindow;
    QSizeF measured {100, 17};
    double lastMeasureWidth = 0;

private:
    std::unique_ptr<ScreenOverlayController> m_controller;
};

} // namespace

TEST_F(ScreenOverlay, ReplyToastSizeAndStayFollowTheText)
{
    struct Case {
        const char* name;
        QSizeF measured;
        int characters;
        QSizeF size;
        ms stays;
    };
    const QList<Case> cases {
        {"one word", {20, 17}, 2, {96, 42}, ms(6000)},
        {"thirty characters", {200, 34}, 30, {228, 58}, ms(6000)},
        {"a hundred characters", {312, 100}, 100, {340, 124}, ms(8333)},
        {"very long", {900, 900}, 200, {340, 156}, ms(12000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measured = c.measured;
        ScreenOverlayController& overlay = controller();
        overlay.showReplyToast(QString(c.characters, QChar(0x5b57)));
        EXPECT_EQ(lastMeasureWidth, 312);
        ASSERT_TRUE(overlay.panelFrame());
        EXPECT_EQ(overlay.panelFrame()->size(), c.size);
        EXPECT_EQ(overlay.model().prompt(), QStringLiteral("帮我回复"));
        EXPECT_TRUE(overlay.model().isCompactReplyToast());
        advance(c.stays - ms(50));
        EXPECT_TRUE(overlay.isVisible());
        advance(ms(50));
        EXPECT_FALSE(overlay.isVisible());
    }
    EXPECT_EQ(log.linesWith(QStringLiteral("reply toast auto dismissed delay=")).last(),
              QStringLiteral("reply toast auto dismissed delay=12.0s"));
}

TEST_F(ScreenOverlay, ReplyToastSitsAboveTheRememberedAnchorOrNearTheBottom)
{
    measured = {172, 18};
    ScreenOverlayController& overlay = controller();
    overlay.showReplyToast(QStringLiteral("已发送"), QStringLiteral("文字回填"));
    // No anchor: centred, 24 above the visible frame's bottom.
    EXPECT_EQ(*overlay.panelFrame(), QRectF(720 - 100, 24, 200, 42));
    EXPECT_EQ(log.linesWith(QStringLiteral("reply toast shown")).last(),
              QStringLiteral("reply toast shown length=3 anchor=nil preferredSide=top fallbackSide=bottom frame=(620, 24, 200, 42)"));

    // Above the field, 14 points up; a field at the top keeps it on the one side, clamped.
    remembered = QRectF(300.7, 400.2, 240, 24);
    overlay.showReplyToast(QStringLiteral("已发送"));
    EXPECT_EQ(*overlay.panelFrame(), QRectF(300.7 + 120 - 100, 400.2 + 24 + 14, 200, 42));
    EXPECT_TRUE(log.linesWith(QStringLiteral("reply toast shown")).last().contains(QStringLiteral("anchor=x=300 y=400 w=240 h=24")));
    remembered = QRectF(300, 850, 240, 20);
    overlay.showReplyToast(QStringLiteral("已发送"));
    EXPECT_EQ(*overlay.panelFrame(), QRectF(320, 875 - 16 - 42, 200, 42));

    // The error toast is the same card in its error style.
    overlay.showReplyErrorToast(QStringLiteral("没有可回复的消息"));
    EXPECT_EQ(overlay.model().style(), ScreenOverlayModel::Style::error);
    EXPECT_EQ(log.linesWith(QStringLiteral("reply error toast shown")).size(), 1);
}

TEST_F(ScreenOverlay, FollowingToastSizeIsBoundedBeforeThePolicy)
{
    struct Case {
        const char* name;
        QSizeF measured;
        QSizeF size;
    };
    const QList<Case> cases {
        {"smallest", {10, 10}, {180, 42}},
        {"three lines", {300, 51}, {352, 51 + 6 + 24}},
        {"largest", {1000, 1000}, {412, 204}},
    };
    auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 200, 600, 30)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measured = c.measured;
        ScreenOverlayController& overlay = controller();
        const QUuid id = QUuid::createUuid();
        overlay.showTranslationEchoToast(QStringLiteral("source text"), providerFor(field), id);
        EXPECT_EQ(lastMeasureWidth, 360);
        advance(ms(119));
        EXPECT_FALSE(overlay.model().translationEchoID());
        advance(ms(1));
        EXPECT_EQ(overlay.model().translationEchoID(), id);
        EXPECT_EQ(*overlay.panelFrame(), QRectF(QPointF(100, 240), c.size));
        EXPECT_EQ(overlay.model().prompt(), QStringLiteral("翻译原文"));
    }
}

TEST_F(ScreenOverlay, FollowingToastMovesWithTheFieldAndLeavesWhenItIsLost)
{
    measured = {100, 16};
    ScreenOverlayController& overlay = controller();
    auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 200, 600, 30)});
    const QUuid id = QUuid::createUuid();
    overlay.showReplyToast(QStringLiteral("已写入回复"), std::nullopt, providerFor(field), id);
    advance(ms(120));
    ASSERT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.model().prompt(), QStringLiteral("帮我回复"));
    const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(log.linesWith(QStringLiteral("translation echo shown")),
              QStringList {QStringLiteral("translation echo shown length=5 duration=3.0s id=") + idText
                           + QStringLiteral(" placement=inputAbove source=live input=(100, 200, 600, 30) frame=(100, 240, 180, 42)")});

    // A still field causes no window work.
    advance(ms(360));
    EXPECT_TRUE(log.linesWith(QStringLiteral("repositioned")).isEmpty());

    field->rect = QRectF(100, 250, 600, 30);
    advance(ms(120));
    EXPECT_EQ(*overlay.panelFrame(), QRectF(100, 290, 180, 42));
    EXPECT_EQ(log.linesWith(QStringLiteral("translation echo repositioned")),
              QStringList {QStringLiteral("translation echo repositioned id=") + idText
                           + QStringLiteral(" source=live input=(100, 250, 600, 30) frame=(100, 290, 180, 42)")});

    struct Loss {
        const char* name;
        std::optional<QRectF> rect;
        QString reason;
    };
    for (const Loss& loss : {Loss {"scrolled off the screen", QRectF(100, 2000, 600, 30), QStringLiteral("noReliablePlacement")},
                             Loss {"field gone", std::nullopt, QStringLiteral("liveAnchorUnavailable")}}) {
        SCOPED_TRACE(loss.name);
        field->rect = QRectF(100, 200, 600, 30);
        const QUuid next = QUuid::createUuid();
        overlay.showTranslationEchoToast(QStringLiteral("原文"), providerFor(field), next);
        advance(ms(120));
        ASSERT_EQ(overlay.model().translationEchoID(), next);
        field->rect = loss.rect;
        advance(ms(120));
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_EQ(log.linesWith(QStringLiteral("translation echo dismissed")).last(),
                  QStringLiteral("translation echo dismissed reason=") + loss.reason + QStringLiteral(" id=")
                      + next.toString(QUuid::WithoutBraces).toUpper());
        // The loop ended: no more reads.
        const int reads = field->reads;
        advance(ms(600));
        EXPECT_EQ(field->reads, reads);
    }
    EXPECT_EQ(log.linesWith(QStringLiteral("translation echo placement unavailable")).size(), 1);
}

TEST_F(ScreenOverlay, FollowingToastWithoutRoomIsNeverShown)
{
    ScreenOverlayController& overlay = controller();
    // 30 points below the safe area's top edge: room 20.
    auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 875 - 16 - 30, 600, 20)});
    overlay.showTranslationEchoToast(QStringLiteral("原文"), providerFor(field), QUuid::createUuid());
    advance(ms(240));
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("translation echo placement unavailable")).size(), 1);
    EXPECT_EQ(field->reads, 1);
}

TEST_F(ScreenOverlay, StaleAndBlankCallsLeaveTheCurrentToast)
{
    ScreenOverlayController& overlay = controller();
    auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 200, 600, 30)});
    const QUuid older = QUuid::createUuid();
    const QUuid newer = QUuid::createUuid();
    overlay.showTranslationEchoToast(QStringLiteral("第一句"), providerFor(field), older);
    advance(ms(120));
    overlay.showTranslationEchoToast(QStringLiteral("第二句"), providerFor(field), newer);
    // The older one was hidden for the newer one, which is still waiting for its anchor.
    overlay.hideTranslationEchoToast(older);
    advance(ms(120));
    EXPECT_EQ(overlay.model().translationEchoID(), newer);
    EXPECT_EQ(overlay.model().message(), QStringLiteral("第二句"));

    // A blank source neither shows nor hides.
    overlay.showTranslationEchoToast(QStringLiteral(" \n\t "), providerFor(field), QUuid::createUuid());
    advance(ms(240));
    EXPECT_EQ(overlay.model().translationEchoID(), newer);
    EXPECT_TRUE(overlay.isVisible());

    // A reply toast replaces it and ends its loop.
    const int reads = field->reads;
    overlay.showReplyToast(QStringLiteral("好的"));
    EXPECT_FALSE(overlay.model().translationEchoID());
    advance(ms(600));
    EXPECT_EQ(field->reads, reads);
    EXPECT_TRUE(overlay.isVisible());
    overlay.hideTranslationEchoToast(newer);
    EXPECT_TRUE(overlay.isVisible());
}

TEST_F(ScreenOverlay, EscapeClosesOnlyAShownOverlayAndDropsTheRequestsLateCards)
{
    ScreenOverlayController& overlay = controller(true);
    EXPECT_FALSE(escape->pressEscape());
    overlay.showLoading(QStringLiteral("正在看"));
    EXPECT_EQ(*overlay.panelFrame(), QRectF(500, 875 - 190 - 24, 440, 190));
    EXPECT_TRUE(escape->pressEscape());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_TRUE(overlay.dismissedForCurrentRequest());
    EXPECT_FALSE(escape->isActive());
    overlay.showResult(QStringLiteral("答案"), std::nullopt, std::nullopt, OverlayPreferredSide::automatic, std::nullopt, false);
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("screen overlay result skipped reason=userDismissed")).size(), 1);

    // A toast clears the dismissal; Escape into one of our windows is taken and consumed.
    overlay.showReplyToast(QStringLiteral("好"));
    QWindow* window = overlay.panel()->windowHandle();
    ASSERT_TRUE(window);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_TRUE(QCoreApplication::sendEvent(window, &press));
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(log.linesWith(QStringLiteral("screen overlay dismissed trigger=escape")).size(), 2);
    // Hidden: Escape passes through untouched.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QCoreApplication::sendEvent(window, &again);
    EXPECT_EQ(log.linesWith(QStringLiteral("trigger=escape")).size(), 2);
}

TEST_F(ScreenOverlay, PinnedCardKeepsItsPlaceAndResultCardsPlaceByTheirSide)
{
    ScreenOverlayController& overlay = controller(true);
    const QRectF anchor(600, 300, 200, 40);
    struct Case {
        OverlayPreferredSide side;
        QPointF origin;
    };
    for (const Case& c : {Case {OverlayPreferredSide::top, {480, 354}}, Case {OverlayPreferredSide::bottom, {480, 16}},
                          Case {OverlayPreferredSide::left, {146, 150}}, Case {OverlayPreferredSide::right, {814, 150}},
                          // More room left and right (600, 640) than above and below (535, 300): right.
                          Case {OverlayPreferredSide::automatic, {814, 150}}}) {
        SCOPED_TRACE(int(c.side));
        overlay.showResult(QStringLiteral("答案"), QStringLiteral("这是什么"), anchor, c.side, std::nullopt, true);
        EXPECT_EQ(overlay.panelFrame()->topLeft(), c.origin);
    }
    EXPECT_TRUE(overlay.isHighlightShown());
    EXPECT_EQ(*overlay.highlightFrame(), QRectF(592, 264, 216, 84));

    overlay.togglePinnedFromUI();
    overlay.showError(QStringLiteral("失败了"), std::nullopt, QRectF(10, 10, 20, 20), OverlayPreferredSide::top, std::nullopt, false);
    EXPECT_EQ(*overlay.panelFrame(), QRectF(814, 150, 440, 260));
    EXPECT_FALSE(overlay.isHighlightShown());
    // Hidden, the next presentation places it anew.
    overlay.hide();
    overlay.showLoading(QStringLiteral("正在看"));
    EXPECT_EQ(overlay.panelFrame()->topLeft(), QPointF(500, 875 - 190 - 24));
    EXPECT_TRUE(overlay.model().isPinned());
    EXPECT_EQ(log.linesWith(QStringLiteral("screen overlay pinned=true")).size(), 1);
}

TEST_F(ScreenOverlay, CopyIsVerifiedByReadingThePasteboardBack)
{
    ScreenOverlayController& overlay = controller(true);
    overlay.showResult(QStringLiteral("  答案一\n"), std::nullopt, std::nullopt, OverlayPreferredSide::automatic, std::nullopt, false);
    auto* view = overlay.panel()->findChild<ScreenOverlayView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->layout(), ScreenOverlayView::Layout::resultCard);
    OverlayCopyButton* copy = view->copyButton();

    EXPECT_EQ(awaitValue(copy->copy()), std::optional<bool>(true));
    EXPECT_EQ(pasteboard.items(), QList<PasteboardItem> {Pasteboard::textItem(QStringLiteral("答案一"))});
    EXPECT_TRUE(copy->copied());
    EXPECT_EQ(copy->statusHelp(), QStringLiteral("已复制"));
    EXPECT_EQ(log.linesWith(QStringLiteral("screen overlay copy result updated=true length=3")).size(), 1);
    advance(ms(1100));
    EXPECT_FALSE(copy->copied());

    pasteboard.setRefusesWrites(true);
    EXPECT_EQ(awaitValue(copy->copy()), std::optional<bool>(false));
    EXPECT_TRUE(copy->copyFailed());
    EXPECT_EQ(copy->statusHelp(), QStringLiteral("复制失败"));
    pasteboard.setRefusesWrites(false);

    const int writes = pasteboard.writes();
    overlay.showResult(QStringLiteral(" \n "), std::nullopt, std::nullopt, OverlayPreferredSide::automatic, std::nullopt, false);
    EXPECT_EQ(awaitValue(copy->copy()), std::nullopt);
    QCoro::waitFor(overlay.copyResultFromUI());
    EXPECT_EQ(pasteboard.writes(), writes);
}

TEST_F(ScreenOverlay, ViewShowsTheLayoutTheModelAsksFor)
{
    ScreenOverlayController& overlay = controller(true);
    overlay.showReplyToast(QStringLiteral("好"));
    auto* view = overlay.panel()->findChild<ScreenOverlayView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->layout(), ScreenOverlayView::Layout::replyToast);
    // The panel's window is placed by the one conversion: 24 above the bottom is
    // 900 - 24 - 42 from the top.
    EXPECT_EQ(overlay.panel()->geometry(), QRect(720 - 64, 900 - 24 - 42, 128, 42));
    auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 200, 600, 30)});
    overlay.showTranslationEchoToast(QStringLiteral("原文"), providerFor(field), QUuid::createUuid());
    advance(ms(120));
    EXPECT_EQ(view->layout(), ScreenOverlayView::Layout::followingToast);
    view->echoCloseControl()->click();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_TRUE(overlay.dismissedForCurrentRequest());
    EXPECT_TRUE(overlay.panel()->isHidden());
}

TEST_F(ScreenOverlay, OutsideTextIsShownLiterallyAndNeverLoadsAFile)
{
    TempDataRoot root;
    const QString picture = root.filePath(QStringLiteral("secret.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    outsidetext::OpenWatch watch(picture);
    ASSERT_TRUE(watch.watching());
    const QString hostile = QStringLiteral("<b>粗体</b><img src=\"file://%1\" width=\"400\" height=\"400\">").arg(picture);

    struct Case {
        const char* name;
        std::function<void(ScreenOverlayController&)> show;
    };
    const QList<Case> cases {
        {"reply toast", [&](ScreenOverlayController& overlay) { overlay.showReplyToast(hostile, hostile); }},
        {"result card", [&](ScreenOverlayController& overlay) {
             overlay.showResult(hostile, hostile, std::nullopt, OverlayPreferredSide::automatic, std::nullopt, false);
         }},
        {"error card", [&](ScreenOverlayController& overlay) {
             overlay.showError(hostile, hostile, std::nullopt, OverlayPreferredSide::automatic, std::nullopt, false);
         }},
        {"loading card", [&](ScreenOverlayController& overlay) { overlay.showLoading(hostile, hostile); }},
        {"following toast", [&](ScreenOverlayController& overlay) {
             auto field = std::make_shared<ScriptedAnchor>(ScriptedAnchor {QRectF(100, 200, 600, 30)});
             overlay.showTranslationEchoToast(hostile, providerFor(field), QUuid::createUuid());
             advance(ms(120));
         }},
    };
    ScreenOverlayController& overlay = controller(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(overlay);
        QCoreApplication::processEvents();
        ASSERT_TRUE(overlay.isVisible());
        overlay.panel()->grab();
        int literal = 0;
        for (QLabel* label : overlay.panel()->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(overlay.panel()) || !label->text().contains(QStringLiteral("<img")))
                continue;
            ++literal;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            label->grab();
        }
        EXPECT_GE(literal, 1);
        EXPECT_EQ(watch.events(), 0);
        overlay.hide();
    }
}

namespace {

// A toast never covers the HUD: with the HUD up where the toast would go, the toast stands
// above it; with the HUD gone it takes its usual place.
TEST_F(ScreenOverlay, AToastKeepsClearOfTheHud)
{
    measured = {172, 18};
    ScreenOverlayController& overlay = controller();
    const OverlayScreens layout = OverlayScreens::from(*screens);
    const struct Case {
        const char* name;
        std::optional<QRect> hud;
        std::optional<QRectF> anchor;
    } cases[] = {
        {"the HUD at the bottom, no anchor", QRect(520, 780, 400, 100), std::nullopt},
        {"the HUD over the field's toast", QRect(300, 430, 400, 60), QRectF(300, 400, 240, 24)},
        {"no HUD", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hudWindow = c.hud;
        remembered = c.anchor;
        overlay.showReplyToast(QStringLiteral("这个终端没有粘贴剪贴板的快捷键"), QStringLiteral("文字回填"));
        ASSERT_TRUE(overlay.panelFrame());
        if (c.hud) {
            const QRectF hud = layout.fromWindowRect(QRectF(*c.hud));
            EXPECT_FALSE(overlay.panelFrame()->intersects(hud)) << c.name;
            EXPECT_GE(overlay.panelFrame()->top(), hud.bottom()) << "above the HUD";
        } else {
            EXPECT_EQ(*overlay.panelFrame(), QRectF(720 - 100, 24, 200, 42));
        }
    }
    // A card (not a toast) is not moved by it.
    hudWindow = QRect(500, 0, 440, 400);
    remembered.reset();
    overlay.showLoading(QStringLiteral("正在看屏幕"));
    EXPECT_EQ(*overlay.panelFrame(), QRectF(500, 875 - 190 - 24, 440, 190));
}

} // namespace
