/*
 * Drives the audio cue player with simulated sound players, temporary WAV files and a captured
 * log, so timing and failures are under the test's control. Calls on the player are queued, so the
 * tests wait for it to go idle before they read its log lines or the simulated players' events.
 * Delayed steps are collected, not timed, and run when a test asks. Two tests at the end need no
 * fixture: one checks number formatting, the other the audio component lookup.
 */
#include "hud/AudioComponentPreparation.h"
#include "hud/AudioCuePlayer.h"
#include "hud/AudioCuePreferences.h"
#include "platform/audio/WavHeader.h"
#include "platform/simulated/SimulatedAudioOutputProbe.h"
#include "platform/simulated/SimulatedSoundPlayer.h"
#include "platform/simulated/SimulatedUserDefaults.h"
#include "support/CapturedLog.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace {

using namespace std::chrono_literals;

// A sounds folder holding silent 16 kHz WAVs of the given lengths.
void writeWav(const QString& path, double seconds)
{
    AudioRecordingFormat format;
    // The cast comes before the doubling, so the size is a whole number of two-byte samples: 0.12
    // s at 16 kHz is 1920 samples, or 3840 bytes.
    const quint32 bytes = quint32(seconds * format.sampleRate) * 2;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(WavHeader::build(format, bytes) + QByteArray(qsizetype(bytes), '\0'));
}

class AudioCuePlayback : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the sounds path is ready. The lengths
    // matter: the start and stop files of the Voice set must show up in the log as 120 and 100 ms.
    AudioCuePlayback()
    {
        QDir().mkpath(sounds);
        writeWav(sounds + QStringLiteral("/VoiceStart.wav"), 0.12);
        writeWav(sounds + QStringLiteral("/VoiceStop.wav"), 0.1);
        writeWav(sounds + QStringLiteral("/ClassicStart.wav"), 0.2);
        writeWav(sounds + QStringLiteral("/ClassicStop.wav"), 0.2);
    }

    // Created on first use, so a test can change the files beforehand, as the missing sound test
    // does when it deletes one.
    AudioCuePlayer& player()
    {
        if (!m_player) {
            m_player = std::make_unique<AudioCuePlayer>(defaults, players, sounds, log.logger(),
                                                        [this](std::chrono::milliseconds delay, std::function<void()> step) {
                                                            // The step is stored and not run, which lets a test
                                                            // act inside the gap. Delays are kept too, so their
                                                            // values can be compared.
                                                            delays.push_back(delay);
                                                            delayed.push_back(std::move(step));
                                                        });
        }
        return *m_player;
    }

    // Runs the delayed steps the way the player's queue would.
    void runDelayed()
    {
        // The list is moved out first because a step may schedule another one. That would change
        // the vector during the loop; this way the new step waits for the next call.
        auto steps = std::move(delayed);
        delayed.clear();
        // The comma runs the wait before each step, so a step starts after the work queued by the
        // one before it.
        for (auto& step : steps)
            player().waitUntilIdle(), step();
        player().waitUntilIdle();
    }

    // Returns matches from the whole test so far, so the expected counts below are running totals.
    QStringList lines(const QString& part)
    {
        player().waitUntilIdle();
        return log.linesWith(part);
    }

    TempDataRoot root;
    QString sounds = root.filePath(QStringLiteral("Sounds"));
    CapturedLog log;
    std::shared_ptr<SimulatedUserDefaults> defaults = std::make_shared<SimulatedUserDefaults>();
    std::shared_ptr<SimulatedSoundPlayerFactory> players = std::make_shared<SimulatedSoundPlayerFactory>();
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> delayed;
    // Declared last and so destroyed first, while the vectors its delay callback writes to still
    // exist.
    std::unique_ptr<AudioCuePlayer> m_player;
};

TEST_F(AudioCuePlayback, PlaysTheStoredSetAndLogsEachStep)
{
    player().prepare();
    player().play(AudioCue::start, std::nullopt, {});
    // The trigger lies 60 seconds ahead, so a plain difference would be about -60000 ms. The log
    // is expected to show 0.0; the play without a trigger shows n/a.
    player().play(AudioCue::start, QDateTime::currentDateTimeUtc().addSecs(60), {});
    const QStringList plays = lines(QStringLiteral("stage=play "));
    ASSERT_EQ(plays.size(), 2);
    EXPECT_TRUE(plays[0].startsWith(QStringLiteral(
        "audioCue cue=start option=current stage=play source=bundled player=AVAudioPlayer volume=0.3 durationMs=120 accepted=true queueWaitMs=")))
        << plays[0].toStdString();
    EXPECT_TRUE(plays[0].endsWith(QStringLiteral("triggerToPlayCallMs=n/a measurement=AVAudioPlayer.play")));
    EXPECT_TRUE(plays[1].contains(QStringLiteral(" triggerToPlayCallMs=0.0 ")));
    // One shared player, prepared once, restarted from the beginning.
    EXPECT_EQ(lines(QStringLiteral("stage=prepareStarting")).size(), 2);
    // Two plays give two seeks to the beginning but one pause. The two prepareStarting lines
    // belong to the start and stop cues, not to the two plays.
    EXPECT_EQ(players->events().filter(QStringLiteral("seek VoiceStart.wav 0")).size(), 2);
    EXPECT_EQ(players->events().filter(QStringLiteral("pause VoiceStart.wav")).size(), 1);
    const QStringList prepared = lines(QStringLiteral("stage=prepare source=bundled player=AVAudioPlayer volume=0.3"));
    ASSERT_EQ(prepared.size(), 2);
    // The second line is for the stop cue, whose file lasts 0.1 s.
    EXPECT_TRUE(prepared[1].contains(QStringLiteral("durationMs=100 decoded=true prepared=true decodeMs=")));

    // The preference is changed behind the player's back, so the next play has to read it again to
    // pick the classic file.
    defaults->setValue(AudioCueOptions::preferenceKey, QStringLiteral("classic"));
    player().play(AudioCue::stop, std::nullopt, {});
    EXPECT_EQ(lines(QStringLiteral("option=classic stage=play source=system")).size(), 1);
    EXPECT_TRUE(players->events().contains(QStringLiteral("play ClassicStop.wav")));
}

TEST_F(AudioCuePlayback, AnswerFalseSkipsWithTheReasonOfItsCheck)
{
    const std::pair<int, QString> cases[] = {
        {1, QStringLiteral("reason=cancelled")},
        {2, QStringLiteral("reason=cancelled_after_prepare")},
        {3, QStringLiteral("reason=cancelled_during_play")},
    };
    for (const auto& [falseAt, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Earlier cases leave their lines in the log, so each case checks that exactly one was
        // added.
        const int before = lines(QStringLiteral("skipped=true")).size();
        // Answers false on call number falseAt: for 2, the first call gives true and the second
        // false. The counter is shared because the queued cue keeps its own copy of the lambda.
        player().play(AudioCue::stop, std::nullopt, [calls, falseAt = falseAt] { return ++*calls != falseAt; });
        const QStringList skipped = lines(QStringLiteral("skipped=true"));
        ASSERT_EQ(skipped.size(), before + 1);
        EXPECT_EQ(skipped.last(), QStringLiteral("audioCue cue=stop stage=play skipped=true ") + reason);
        // After the first false the player must not ask again, so the count stops at falseAt.
        EXPECT_EQ(calls->load(), falseAt);
    }
    // No case may log a completed play, not even the third, where the sound had already started.
    EXPECT_TRUE(lines(QStringLiteral("stage=play source=")).isEmpty());
    // The player that started in the third case was paused again.
    EXPECT_EQ(players->events().last(), QStringLiteral("pause VoiceStop.wav"));
}

TEST_F(AudioCuePlayback, MissingSoundIsRetriedAndNeverReplacedByTheOtherSet)
{
    QFile::remove(sounds + QStringLiteral("/VoiceStart.wav"));
    player().play(AudioCue::start, std::nullopt, {});
    EXPECT_EQ(lines(QStringLiteral("audioCue cue=start stage=prepare source=bundled decoded=false")).size(), 1);
    EXPECT_EQ(lines(QStringLiteral("audioCue cue=start stage=play accepted=false reason=decode_failed")).size(), 1);
    // No player event at all shows that ClassicStart.wav, which does exist, was not used instead.
    EXPECT_TRUE(players->events().isEmpty());

    writeWav(sounds + QStringLiteral("/VoiceStart.wav"), 0.12);
    player().play(AudioCue::start, std::nullopt, {});
    // One attempt for each play: the earlier failure was not remembered, and the restored file is
    // picked up by the same player.
    EXPECT_EQ(lines(QStringLiteral("stage=prepareStarting")).size(), 2);
    EXPECT_EQ(lines(QStringLiteral("accepted=true")).size(), 1);

    // A player that cannot be readied is dropped and tried again next time.
    players->setPrepareResult(false);
    player().play(AudioCue::stop, std::nullopt, {});
    player().play(AudioCue::stop, std::nullopt, {});
    // Two plays, two attempts. Had the unready player been kept, there would be one line.
    EXPECT_EQ(lines(QStringLiteral("audioCue cue=stop stage=prepare source=bundled player=AVAudioPlayer decoded=true prepared=false elapsedMs=")).size(), 2);
}

TEST_F(AudioCuePlayback, StopPreviewInTheGapCompletesOnceWithSuccess)
{
    QList<bool> results;
    player().preview([&](bool success) { results.append(success); });
    player().waitUntilIdle();
    EXPECT_EQ(players->events().filter(QStringLiteral("play ")), QStringList {QStringLiteral("play VoiceStart.wav")});
    // Ends the simulated sound by hand. The wait above is needed first, since the sound must be
    // playing before it can finish.
    ASSERT_TRUE(players->finish(QStringLiteral("VoiceStart.wav"), true));
    player().waitUntilIdle();
    // The gap has been scheduled but has not run, which is the state stopPreview() has to deal
    // with here.
    ASSERT_EQ(delays, std::vector<std::chrono::milliseconds> {350ms});
    player().stopPreview();
    // Runs the step left over from the stopped preview, which must neither play the stop sound nor
    // report a second result.
    runDelayed();
    ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); }));
    // Gives a wrongly repeated completion a chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(results, QList<bool> {true});
    EXPECT_TRUE(players->events().filter(QStringLiteral("play VoiceStop.wav")).isEmpty());
    EXPECT_EQ(lines(QStringLiteral("audioCue stage=preview completed=true success=true")).size(), 1);
}

TEST_F(AudioCuePlayback, PreviewPlaysStartGapStopAndACueEndsIt)
{
    QList<bool> results;
    player().preview([&](bool success) { results.append(success); });
    player().waitUntilIdle();
    players->finish(QStringLiteral("VoiceStart.wav"), true);
    player().waitUntilIdle();
    // Runs the 350 ms gap at once; the stop sound is what this step starts.
    runDelayed();
    EXPECT_TRUE(players->events().contains(QStringLiteral("play VoiceStop.wav")));
    players->finish(QStringLiteral("VoiceStop.wav"), true);
    ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results, QList<bool> {true});

    // A cue during a preview ends it with success before it plays; a decode error ends with false.
    player().preview([&](bool success) { results.append(success); });
    player().play(AudioCue::stop, std::nullopt, {});
    // Results add up across the three previews, so the wait is for the second entry, then the
    // third.
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(results[1]);
    player().preview([&](bool success) { results.append(success); });
    player().waitUntilIdle();
    // The false passed here reports a sound that ended badly, and it must come through as the
    // preview's result.
    players->finish(QStringLiteral("VoiceStart.wav"), false);
    ASSERT_TRUE(waitUntil([&] { return results.size() == 3; }));
    EXPECT_FALSE(results[2]);
}

TEST_F(AudioCuePlayback, SelectingASetStoresItAndReadiesItsPlayers)
{
    AudioCuePreferences preferences(defaults, player());
    // Nothing has been stored yet, so this is the default.
    EXPECT_EQ(preferences.selection(), AudioCueOption::current);
    preferences.select(AudioCueOption::classic);
    player().waitUntilIdle();
    EXPECT_EQ(defaults->stringValue(AudioCueOptions::preferenceKey), QStringLiteral("classic"));
    EXPECT_TRUE(players->events().contains(QStringLiteral("prepare ClassicStart.wav")));
    EXPECT_TRUE(players->events().contains(QStringLiteral("prepare ClassicStop.wav")));
    // Stored names are compared exactly: "Classic" with a capital is not "classic" and gives the
    // default set.
    for (const QString& stored : {QStringLiteral("Classic"), QStringLiteral("")}) {
        defaults->setValue(AudioCueOptions::preferenceKey, stored);
        EXPECT_EQ(AudioCueOptions::load(*defaults), AudioCueOption::current);
    }
}

TEST(AudioCueNumbers, ShortestDecimalKeepsAFraction)
{
    // The float must be formatted at its own precision. Widened to double first, 0.3f would print
    // as 0.30000001192092896.
    EXPECT_EQ(shortestDecimal(0.3f), QStringLiteral("0.3"));
    EXPECT_EQ(shortestDecimal(2.0), QStringLiteral("2.0"));
    EXPECT_EQ(shortestDecimal(1.25), QStringLiteral("1.25"));
    // The sum is not the double nearest to 0.3, so all 17 digits are needed to tell them apart.
    EXPECT_EQ(shortestDecimal(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

TEST(AudioCueWarmUp, InvalidateSilencesARunningLookup)
{
    CapturedLog log;
    auto probe = std::make_shared<SimulatedAudioOutputProbe>();
    std::atomic<int> completions = 0;
    AudioComponentPreparation preparation(probe, log.logger(), [&](bool, double) { ++completions; });
    // Holds the lookup open, so that invalidate() is sure to arrive while it is still running.
    probe->hold();
    preparation.prepare();
    // A second call during a running lookup must not start another one.
    preparation.prepare();
    ASSERT_TRUE(probe->waitForLookups(1, 5s));
    preparation.invalidate();
    probe->release();
    // The released lookup belongs to the time before invalidate(), so its result is dropped and
    // this call has to start a new one.
    preparation.prepare();
    ASSERT_TRUE(probe->waitForLookups(2, 5s));
    ASSERT_TRUE(waitUntil([&] { return completions.load() == 1; }));
    // Three prepare() calls led to two lookups, and just the second of them reached the completion
    // callback.
    EXPECT_EQ(probe->lookups(), 2);

    // Built without a completion callback, so the result can be seen only in the log.
    AudioComponentPreparation logged(probe, log.logger());
    logged.prepare();
    ASSERT_TRUE(waitUntil([&] { return !log.linesWith(QStringLiteral("audioComponents")).isEmpty(); }));
    EXPECT_TRUE(log.linesWith(QStringLiteral("audioComponents")).first().startsWith(
        QStringLiteral("audioComponents stage=lookup found=true elapsedMs=")));
    EXPECT_TRUE(log.linesWith(QStringLiteral("audioComponents")).first().endsWith(
        QStringLiteral(" measurement=AudioComponentFindNext microphoneOpened=false")));
}

} // namespace
