#include "AssistantPipelineFixture.h"

#include "assistant/ReplyToastChatPanel.h"
#include "chat/ScreenOverlayController.h"
#include "platform/simulated/SimulatedEscapeMonitor.h"
#include "platform/simulated/SimulatedPasteboard.h"
#include "platform/simulated/SimulatedPointerScreens.h"
#include "support/CapturedLog.h"
#include "support/ManualMainTimers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QPixmap>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

using namespace pipeline;

namespace {

using ms = std::chrono::milliseconds;

// The program's port does the same: the assistant's two toasts on the overlay controller.
class ControllerToasts final : public AssistantReplyToasts {
public:
    explicit ControllerToasts(ScreenOverlayController& controller) : m_controller(controller) {}
    void showReplyToast(const QString& message, const QString& prompt) override { m_controller.showReplyToast(message, prompt); }
    void showReplyErrorToast(const QString& message, const QString& prompt) override
    {
        m_controller.showReplyErrorToast(message, prompt);
    }

private:
    ScreenOverlayController& m_controller;
};

struct Shown {
    QString message;
    QString prompt;
    ScreenOverlayModel::Style style;
};

// The pipeline with the installed toast panel on a real overlay controller: one 1440 × 900
// screen (visible frame 0, 0, 1440, 875 with y upwards), a scripted Escape, manual timers and
// texts measured as the test says, never by a font.
struct ToastFixture : PipelineFixture {
    explicit ToastFixture(bool windows = false)
        : overlay(ScreenOverlayController::Services {
              .screens = screens,
              .escapeMonitor = escape,
              .pasteboard = &pasteboard,
              .timers = &timers,
              .rememberedAnchor = [] { return std::optional<QRectF>(); },
              .measure = [this](const QString&, double) { return measured; },
              .logger = &log.logger(),
              .createsWindows = windows,
          })
    {
        screens->setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)}});
        screens->setPointer(QPointF(700, 400));
        QObject::connect(&overlay.model(), &ScreenOverlayModel::changed, [this] {
            const ScreenOverlayModel& model = overlay.model();
            if (shown.isEmpty() || shown.last().message != model.message() || shown.last().style != model.style())
                shown.append({model.message(), model.prompt(), model.style()});
        });
    }

    // What the voice flow does with a spoken question: the pending status, then the turn.
    std::optional<AssistantExecutionResult> ask(AssistantSubmission submission)
    {
        toastPanel.showPendingInteraction(*store, submission.prompt, QStringLiteral("正在判断任务..."), std::nullopt);
        AssistantTurnContext c = context();
        c.panel = &toastPanel;
        c.coordinator = &runs;
        return awaitValue(AIChatConversationService::submit(std::move(c), *store, std::move(submission)));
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
    CapturedLog log {false};
    QSizeF measured {20, 17};
    ScreenOverlayController overlay;
    ReplyToastChatPanel toastPanel {std::make_shared<ControllerToasts>(overlay)};
    AIConversationRunCoordinator runs {toastPanel, clock()};
    QList<Shown> shown;
};

} // namespace

TEST(ReplyToast, AnAnswerFollowsTheStatusLabelledWithTheRequestAndStaysByItsLength)
{
    struct Case {
        const char* name;
        QString answer;
        QSizeF measured;
        QSizeF size;
        ms stays;
    };
    const QList<Case> cases {
        {"short", QStringLiteral("二"), {20, 17}, {96, 42}, ms(6000)},
        {"hundred characters", QString(100, QChar(0x5b57)), {312, 100}, {340, 124}, ms(8333)},
        {"very long", QString(200, QChar(0x5b57)), {900, 900}, {340, 156}, ms(12000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToastFixture f;
        f.measured = c.measured;
        f.server.setDefaultReply(streamedAnswer({c.answer.left(1), c.answer.mid(1)}));
        const auto result = f.ask({.prompt = QStringLiteral(" 一加一等于几 "), .wakeSource = QStringLiteral("assistant_voice_hotkey")});
        ASSERT_TRUE(result);
        ASSERT_GE(f.shown.size(), 2);
        EXPECT_EQ(f.shown.first().message, L10n::message(QStringLiteral("正在判断任务...")));
        EXPECT_EQ(f.shown.last().message, c.answer);
        EXPECT_EQ(f.shown.last().prompt, QStringLiteral("一加一等于几"));
        EXPECT_EQ(f.shown.last().style, ScreenOverlayModel::Style::result);
        // No remembered anchor: centred, 24 above the visible frame's bottom.
        ASSERT_TRUE(f.overlay.panelFrame());
        EXPECT_EQ(*f.overlay.panelFrame(), QRectF(QPointF(720 - c.size.width() / 2, 24), c.size));
        f.advance(c.stays - ms(50));
        EXPECT_TRUE(f.overlay.isVisible());
        f.advance(ms(50));
        EXPECT_FALSE(f.overlay.isVisible());
    }
}

TEST(ReplyToast, FailuresShowInTheErrorStyle)
{
    struct Case {
        const char* name;
        std::function<AssistantSubmission(ToastFixture&)> submission;
        std::optional<LoopbackHttpReply> reply;
        QString message;
    };
    const QList<Case> cases {
        {"attachment gone before the run",
         [](ToastFixture& f) {
             const QUrl url = f.image("gone.png", 1);
             QFile::remove(url.toLocalFile());
             return AssistantSubmission {.prompt = QStringLiteral("看看这张图"), .screenshotURLs = {url}};
         },
         std::nullopt, QStringLiteral("图片附件已失效，请重新添加后再发送。")},
        {"model never answers",
         [](ToastFixture&) { return AssistantSubmission {.prompt = QStringLiteral("看看这张图")}; },
         LoopbackHttpReply::silence(), QStringLiteral("AI 请求失败，请重试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToastFixture f;
        if (c.reply)
            f.server.setDefaultReply(*c.reply);
        f.ask(c.submission(f));
        ASSERT_FALSE(f.shown.isEmpty());
        // A failed answer is the stored assistant note; the toast shows it translated.
        const QString source = c.reply ? f.notes().last().text : c.message;
        EXPECT_EQ(source.section(QLatin1Char('\n'), 0, 0), c.message);
        EXPECT_EQ(f.shown.last().message, L10n::message(source));
        EXPECT_EQ(f.shown.last().prompt, QStringLiteral("看看这张图"));
        EXPECT_EQ(f.shown.last().style, ScreenOverlayModel::Style::error);
        EXPECT_TRUE(f.overlay.isVisible());
    }
}

TEST(ReplyToast, TheAnswerDrawsIntoAnImageAndEscapeHidesIt)
{
    ToastFixture f(true);
    f.server.setDefaultReply(streamedAnswer({"答", "案"}));
    ASSERT_TRUE(f.ask({.prompt = QStringLiteral("问题")}));
    ASSERT_TRUE(f.overlay.isVisible());
    ASSERT_TRUE(f.overlay.panel());
    const QPixmap picture = f.overlay.panel()->grab();
    ASSERT_FALSE(picture.isNull());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    EXPECT_TRUE(png.startsWith("\x89PNG"));

    // Escape typed into the toast (the offscreen platform gives it the focus), consumed.
    QWindow* window = f.overlay.panel()->windowHandle();
    ASSERT_TRUE(window);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_TRUE(QCoreApplication::sendEvent(window, &escape));
    EXPECT_FALSE(f.overlay.isVisible());
    EXPECT_FALSE(f.escape->isActive());
}
