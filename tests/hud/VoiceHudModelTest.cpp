#include "hud/VoiceHUDLayout.h"
#include "hud/VoiceHUDStageLog.h"
#include "platform/simulated/SimulatedClock.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

namespace {

using Phase = VoiceHUDModel::Phase;

struct SizeCase {
    const char* name;
    Phase phase;
    InputMode mode;
    const char* transcript;
    bool translationFailed;
    double width;
    double height;
};

const SizeCase sizeCases[] = {
    {"priming voice", Phase::priming, InputMode::voice, "", false, 123.2, 36},
    {"listening assistant", Phase::listening, InputMode::assistantVoice, "", false, 123.2, 36},
    {"listening idle", Phase::listening, InputMode::idle, "", false, 184.8, 48},
    {"translation listening", Phase::listening, InputMode::translation, "", false, 151.2, 79.92},
    {"translation processing", Phase::processing, InputMode::translation, "hello", false, 123.2, 36},
    {"screenshot processing", Phase::processing, InputMode::screenshotVoice, "", false, 184.8, 48},
    {"failed translation with transcript", Phase::failed, InputMode::translation, "hello", true, 336, 220.8},
    {"failed translation without transcript", Phase::failed, InputMode::translation, " \n", true, 336, 115.2},
    // Only a failed translation draws its transcript, so a dictation keeps the small size.
    {"failed dictation with transcript", Phase::failed, InputMode::voice, "hello", false, 336, 64.8},
    {"listening dictation with streamed text", Phase::listening, InputMode::voice, "hello", false, 123.2, 36},
};

TEST(VoiceHudSizes, FollowPhaseModeAndShownTranscript)
{
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(c.name);
        const QSizeF size = VoiceHUDLayout::contentSize(c.phase, c.mode, QString::fromUtf8(c.transcript), c.translationFailed);
        EXPECT_NEAR(size.width(), c.width, 1e-9);
        EXPECT_NEAR(size.height(), c.height, 1e-9);
    }
}

TEST(VoiceHudSizes, BlankStatusFallsBackToTheModesPrompt)
{
    const std::pair<InputMode, QString> cases[] = {
        {InputMode::idle, QStringLiteral("正在听...")},
        {InputMode::voice, QStringLiteral("正在听...")},
        {InputMode::translation, QStringLiteral("翻译模式 · 正在听")},
        {InputMode::assistantConversationVoice, QStringLiteral("请讲")},
        {InputMode::screenshotVoice, QStringLiteral("截图后继续说")},
    };
    for (const auto& [mode, text] : cases) {
        SCOPED_TRACE(toString(mode).toStdString());
        EXPECT_EQ(VoiceHUDLayout::visibleStatusText(QStringLiteral(" \n"), mode), text);
        EXPECT_EQ(VoiceHUDLayout::accessibilityLabel(QStringLiteral("  "), QString(), mode), text);
    }
    EXPECT_EQ(VoiceHUDLayout::accessibilityLabel(QStringLiteral(" 你好 "), QStringLiteral("x"), InputMode::voice),
              QStringLiteral("你好"));
}

class VoiceHudStageLog : public ::testing::Test {
protected:
    SimulatedClock clock;
    CapturedLog log;
    VoiceHUDStageLog stages {clock, log.logger()};
};

TEST_F(VoiceHudStageLog, PrimedSessionCountsFromTheKeyPress)
{
    stages.startSession();
    const QString session = stages.sessionID().toString(QUuid::WithoutBraces).toUpper().left(8);
    stages.recordFrom(QStringLiteral("fnDown"), InputMode::voice, clock.now().addMSecs(-15), true);
    clock.advance(std::chrono::milliseconds(5));
    stages.record(QStringLiteral("primingShown"), InputMode::voice);
    clock.advance(std::chrono::milliseconds(1));
    stages.record(QStringLiteral("contentLayout"), InputMode::voice);
    stages.record(QStringLiteral("windowOrdered"), InputMode::translation, QStringLiteral("measurement=orderFrontReturn"));
    stages.record(QStringLiteral("recordingStarted"), InputMode::voice, QString());

    const QStringList lines = log.linesWith(QStringLiteral("voiceHUD session="));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("voiceHUD session=%1 stage=fnDown elapsedMs=0 mode=voice actionAgeMs=15").arg(session));
    // 15 ms before the HUD was asked for plus 5 since: 20 is still within the budget.
    EXPECT_EQ(lines[1], QStringLiteral("voiceHUD session=%1 stage=primingShown elapsedMs=20 mode=voice budgetMs=20 withinBudget=true")
                            .arg(session));
    EXPECT_EQ(lines[2], QStringLiteral("voiceHUD session=%1 stage=contentLayout elapsedMs=21 mode=voice budgetMs=20 withinBudget=false")
                            .arg(session));
    EXPECT_EQ(lines[3], QStringLiteral("voiceHUD session=%1 stage=windowOrdered elapsedMs=21 mode=translation measurement=orderFrontReturn")
                            .arg(session));
    // An empty detail adds nothing, not even the blank.
    EXPECT_EQ(lines[4], QStringLiteral("voiceHUD session=%1 stage=recordingStarted elapsedMs=21 mode=voice").arg(session));
}

TEST_F(VoiceHudStageLog, ShowWithoutPrimingCountsFromTheRequestOrItsTrigger)
{
    stages.startSession();
    stages.record(QStringLiteral("presentationRequested"), InputMode::voice);
    clock.advance(std::chrono::milliseconds(7));
    stages.record(QStringLiteral("startupShown"), InputMode::voice);

    stages.startSession();
    stages.recordFrom(QStringLiteral("presentationRequested"), InputMode::voice, clock.now().addMSecs(-30), false);
    stages.record(QStringLiteral("listeningShown"), InputMode::voice);
    // A trigger in the future is no shift at all.
    stages.startSession();
    stages.recordFrom(QStringLiteral("fnDown"), InputMode::voice, clock.now().addSecs(3), true);
    stages.record(QStringLiteral("primingShown"), InputMode::voice);

    const QStringList lines = log.linesWith(QStringLiteral("voiceHUD session="));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("stage=startupShown elapsedMs=7 ")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("stage=presentationRequested elapsedMs=0 mode=voice")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("stage=listeningShown elapsedMs=30 mode=voice")));
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("actionAgeMs=0")));
    EXPECT_TRUE(lines[5].contains(QStringLiteral("elapsedMs=0 ")));
}

TEST(VoiceHudStageLogOff, WritesNothingButStillFillsTheStageTimes)
{
    SimulatedClock clock;
    CapturedLog log(false);
    VoiceHUDStageLog stages(clock, log.logger());
    stages.startSession();
    stages.record(QStringLiteral("contentLayout"), InputMode::voice);
    clock.advance(std::chrono::milliseconds(3));
    stages.record(QStringLiteral("contentLayout"), InputMode::voice);
    EXPECT_TRUE(stages.contains(QStringLiteral("contentLayout")));
    EXPECT_EQ(stages.stageTimes().value(QStringLiteral("contentLayout")), quint64((1'000'000 + 3) * 1'000'000ull));
    EXPECT_TRUE(log.lines().isEmpty());
    stages.startSession();
    EXPECT_TRUE(stages.stageTimes().isEmpty());
}

} // namespace
