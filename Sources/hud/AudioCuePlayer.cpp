/*
 * Plays short start and stop sounds, and a preview that plays both in turn, and logs the timings.
 * Players are loaded on first use and kept by cue and option; they and the preview state belong to
 * m_queue, to which the play, prepare and preview calls post their work before returning. A
 * preview is a chain: the end of the start cue sets off a pause, and the pause sets off the stop
 * cue. An ordinary cue ends a running preview first, and finishPreview() closes a preview that
 * completed, failed or was replaced.
 */
#include "hud/AudioCuePlayer.h"

#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"

#include <QDir>
#include <QTimer>

#include <charconv>
#include <cmath>

namespace AudioCueOptions {

QString id(AudioCueOption option)
{
    return option == AudioCueOption::classic ? QStringLiteral("classic") : QStringLiteral("current");
}

QString title(AudioCueOption option)
{
    return option == AudioCueOption::classic ? QStringLiteral(L10N_MARK("系统 Ping / Tink"))
                                             : QStringLiteral(L10N_MARK("默认短音"));
}

QList<AudioCueOption> allCases()
{
    return {AudioCueOption::current, AudioCueOption::classic};
}

AudioCueOption load(const UserDefaults& defaults)
{
    // Any value but "classic" means current, so an unknown preference still gives a usable option.
    return defaults.stringValue(preferenceKey) == QStringLiteral("classic") ? AudioCueOption::classic
                                                                           : AudioCueOption::current;
}

QString fileName(AudioCue cue, AudioCueOption option)
{
    if (option == AudioCueOption::classic)
        return cue == AudioCue::start ? QStringLiteral("ClassicStart.wav") : QStringLiteral("ClassicStop.wav");
    return cue == AudioCue::start ? QStringLiteral("VoiceStart.wav") : QStringLiteral("VoiceStop.wav");
}

} // namespace AudioCueOptions

namespace {

template <typename Number>
QString shortest(Number value)
{
    char buffer[64];
    // std::to_chars gives the shortest text that reads back as the same number, so whole values
    // come without a point: 350 becomes "350" and then "350.0". Exponents, nan and inf contain one
    // of the letters e, n or i and stay as they are.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

QString cueName(AudioCue cue)
{
    return cue == AudioCue::start ? QStringLiteral("start") : QStringLiteral("stop");
}

double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString shortestDecimal(double value)
{
    return shortest(value);
}

// Separate from the double version so that 0.3f prints as "0.3"; widened to double it would print
// as 0.30000001192092896.
QString shortestDecimal(float value)
{
    return shortest(value);
}

AudioCuePlayer::AudioCuePlayer(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SoundPlayerFactory> players,
                               QString soundsDirectory, AppLogger& logger, DelayedStep after)
    : m_defaults(std::move(defaults))
    , m_players(std::move(players))
    , m_soundsDirectory(std::move(soundsDirectory))
    , m_logger(logger)
    , m_after(std::move(after))
{
    if (!m_after) {
        // The timer is started on the thread of m_mainThreadContext, since QTimer needs a thread
        // with an event loop. The step itself touches the preview state, so it goes back to
        // m_queue.
        m_after = [this](std::chrono::milliseconds delay, std::function<void()> step) {
            std::weak_ptr<bool> alive = m_alive;
            QMetaObject::invokeMethod(
                &m_mainThreadContext,
                [this, alive, delay, step = std::move(step)]() mutable {
                    QTimer::singleShot(delay, &m_mainThreadContext, [this, alive, step = std::move(step)] {
                        if (alive.lock())
                            m_queue.async(step);
                    });
                },
                Qt::QueuedConnection);
        };
    }
}

AudioCuePlayer::~AudioCuePlayer()
{
    // No player may post to the queue once it is gone.
    m_queue.sync([this] {
        for (auto& [key, player] : m_sounds)
            player->setFinishedHandler({});
    });
    // From here on a late timer or finished handler fails to lock m_alive and posts nothing.
    m_alive.reset();
}

// Waits for the work queued before the call. A preview in the pause between its two cues has
// nothing queued, so its stop cue is not waited for.
void AudioCuePlayer::waitUntilIdle()
{
    m_queue.sync([] {});
}

void AudioCuePlayer::log(const std::function<QString()>& message)
{
    m_logger.log(message);
}

SoundPlayer* AudioCuePlayer::sound(AudioCue cue, AudioCueOption option)
{
    // Cue and option together make the key, so after a change of preference the other sound is
    // loaded and the earlier one stays ready.
    const CacheKey key {cue, option};
    if (auto it = m_sounds.find(key); it != m_sounds.end())
        return it->second.get();
    const auto t0 = std::chrono::steady_clock::now();
    log([cue] { return QStringLiteral("audioCue cue=%1 stage=prepareStarting player=AVAudioPlayer").arg(cueName(cue)); });
    const QString path = QDir(m_soundsDirectory).filePath(AudioCueOptions::fileName(cue, option));
    // An empty directory would make the path relative to the working directory, so it counts as no
    // player.
    std::unique_ptr<SoundPlayer> player = m_soundsDirectory.isEmpty() ? nullptr : m_players->makePlayer(path);
    if (!player) {
        log([cue] { return QStringLiteral("audioCue cue=%1 stage=prepare source=bundled decoded=false").arg(cueName(cue)); });
        return nullptr;
    }
    player->setVolume(0.3f);
    const auto t1 = std::chrono::steady_clock::now();
    const bool prepared = player->prepareToPlay();
    const auto t2 = std::chrono::steady_clock::now();
    if (!prepared) {
        log([&] {
            return QStringLiteral("audioCue cue=%1 stage=prepare source=bundled player=AVAudioPlayer decoded=true prepared=false elapsedMs=%2")
                .arg(cueName(cue), shortestDecimal(millisecondsBetween(t0, t2)));
        });
        // A player that failed to prepare is not cached, so the next call tries again from the
        // file.
        return nullptr;
    }
    SoundPlayer* ready = player.get();
    m_sounds.emplace(key, std::move(player));
    log([&] {
        return QStringLiteral("audioCue cue=%1 stage=prepare source=bundled player=AVAudioPlayer volume=%2 durationMs=%3 "
                              "decoded=true prepared=true decodeMs=%4 outputPrepareMs=%5")
            .arg(cueName(cue), shortestDecimal(ready->volume()))
            .arg(std::llround(ready->duration() * 1000))
            .arg(shortestDecimal(millisecondsBetween(t0, t1)), shortestDecimal(millisecondsBetween(t1, t2)));
    });
    return ready;
}

void AudioCuePlayer::play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay)
{
    // Read at the call, not on the queue, so a cue already waiting keeps the option it was asked
    // with.
    const AudioCueOption option = AudioCueOptions::load(*m_defaults);
    const auto requested = std::chrono::steady_clock::now();
    if (!shouldPlay)
        shouldPlay = [] { return true; };
    m_queue.async([this, cue, option, triggeredAt, shouldPlay = std::move(shouldPlay), requested] {
        playOnQueue(cue, option, triggeredAt, shouldPlay, requested);
    });
}

// Asks shouldPlay up to three times, because the caller may change its mind while the cue waits,
// loads or starts. A cue called off at the first two checks does not pause an earlier ordinary
// cue; at the third its own sound has started and is paused again.
void AudioCuePlayer::playOnQueue(AudioCue cue, AudioCueOption option, std::optional<QDateTime> triggeredAt,
                                 const std::function<bool()>& shouldPlay, std::chrono::steady_clock::time_point tR)
{
    using Clock = std::chrono::steady_clock;
    const auto tQ = Clock::now();
    // Comes before the first check, so even a cancelled cue ends a running preview. It also takes
    // the preview's finished handler off the active player, which this cue may reuse.
    finishPreview(true);
    auto skipped = [&](const char* reason) {
        log([&] { return QStringLiteral("audioCue cue=%1 stage=play skipped=true reason=%2").arg(cueName(cue), QLatin1String(reason)); });
    };
    if (!shouldPlay()) {
        skipped("cancelled");
        return;
    }
    SoundPlayer* player = sound(cue, option);
    if (!player) {
        log([&] { return QStringLiteral("audioCue cue=%1 stage=play accepted=false reason=decode_failed").arg(cueName(cue)); });
        return;
    }
    if (!shouldPlay()) {
        skipped("cancelled_after_prepare");
        return;
    }
    const auto tP = Clock::now();
    // The active sound can be this same cached player; pausing it and seeking to 0 restarts it
    // from the beginning.
    if (m_activeSound)
        m_activeSound->pause();
    const auto tA = Clock::now();
    player->setCurrentTime(0);
    const auto tS = Clock::now();
    QString trigger = QStringLiteral("n/a");
    if (triggeredAt) {
        // Wall-clock time, unlike the steady clock used for the other spans, can be set back, so a
        // negative gap is written as "0.0". A gap of 12 ms gives "12.0".
        const double ms = std::max<double>(0, double(triggeredAt->msecsTo(QDateTime::currentDateTimeUtc())));
        trigger = QString::asprintf("%.1f", ms);
    }
    const auto tB = Clock::now();
    const bool accepted = player->play();
    const auto tC = Clock::now();
    if (!shouldPlay()) {
        player->pause();
        m_activeSound = nullptr;
        skipped("cancelled_during_play");
        return;
    }
    m_activeSound = accepted ? player : nullptr;
    const auto tE = Clock::now();
    const QString source = option == AudioCueOption::classic ? QStringLiteral("system") : QStringLiteral("bundled");
    log([&] {
        return QStringLiteral("audioCue cue=%1 option=%2 stage=play source=%3 player=AVAudioPlayer volume=%4 durationMs=%5 "
                              "accepted=%6 queueWaitMs=%7 prepareMs=%8 pauseMs=%9 seekMs=%10 playCallMs=%11 "
                              "requestToReturnMs=%12 triggerToPlayCallMs=%13 measurement=AVAudioPlayer.play")
            .arg(cueName(cue), AudioCueOptions::id(option), source, shortestDecimal(player->volume()))
            .arg(std::llround(player->duration() * 1000))
            .arg(flag(accepted), shortestDecimal(millisecondsBetween(tR, tQ)), shortestDecimal(millisecondsBetween(tQ, tP)),
                 shortestDecimal(millisecondsBetween(tP, tA)), shortestDecimal(millisecondsBetween(tA, tS)),
                 shortestDecimal(millisecondsBetween(tB, tC)), shortestDecimal(millisecondsBetween(tR, tE)), trigger);
    });
}

void AudioCuePlayer::prepare()
{
    // Loads both cues ahead of use so that playOnQueue() finds them cached; a preference changed
    // later can cost one more load at the next cue.
    m_queue.async([this] {
        sound(AudioCue::start, AudioCueOptions::load(*m_defaults));
        sound(AudioCue::stop, AudioCueOptions::load(*m_defaults));
    });
}

void AudioCuePlayer::preview(std::function<void(bool)> completion)
{
    const AudioCueOption option = AudioCueOptions::load(*m_defaults);
    m_queue.async([this, option, completion = std::move(completion)]() mutable {
        // A preview still running is replaced, and its caller is told true.
        finishPreview(true);
        m_previewCompletion = std::move(completion);
        const QUuid id = QUuid::createUuid();
        m_previewID = id;
        // Both are loaded before the first is heard, so a missing stop sound fails the preview at
        // once, not halfway.
        SoundPlayer* start = sound(AudioCue::start, option);
        SoundPlayer* stop = sound(AudioCue::stop, option);
        if (start && stop)
            playPreviewCue(AudioCue::start, option, id);
        else
            finishPreview(false);
    });
}

void AudioCuePlayer::playPreviewCue(AudioCue cue, AudioCueOption option, QUuid id)
{
    // The id is new for each preview, so a step left over from an ended or replaced one does not
    // match and stops here.
    if (m_previewID != id)
        return;
    SoundPlayer* player = sound(cue, option);
    if (!player) {
        finishPreview(false);
        return;
    }
    if (m_activeSound)
        m_activeSound->pause();
    std::weak_ptr<bool> alive = m_alive;
    // The handler only posts to m_queue, where the state to be checked belongs. With id and player
    // previewCueEnded() can tell a late end from the current one.
    player->setFinishedHandler([this, alive, id, player, cue, option](bool success) {
        if (alive.lock())
            m_queue.async([=, this] { previewCueEnded(id, player, cue, option, success); });
    });
    player->setCurrentTime(0);
    m_activeSound = player;
    const bool accepted = player->play();
    log([&] {
        return QStringLiteral("audioCue stage=preview cue=%1 option=%2 accepted=%3 durationMs=%4")
            .arg(cueName(cue), AudioCueOptions::id(option), flag(accepted), shortestDecimal(player->duration() * 1000));
    });
    if (!accepted)
        finishPreview(false);
}

void AudioCuePlayer::previewCueEnded(QUuid id, SoundPlayer* player, AudioCue cue, AudioCueOption option, bool success)
{
    if (m_previewID != id || m_activeSound != player)
        return;
    player->setFinishedHandler({});
    log([&] {
        return QStringLiteral("audioCue stage=previewFinished cue=%1 option=%2 success=%3")
            .arg(cueName(cue), AudioCueOptions::id(option), flag(success));
    });
    if (!success) {
        finishPreview(false);
    } else if (cue == AudioCue::stop) {
        finishPreview(true);
    } else {
        // Only the newest number counts: if step 3 is waiting and the preview ends,
        // m_previewStopStep is cleared and the 3 held by the timer matches nothing.
        const quint64 step = ++m_stepCounter;
        m_previewStopStep = step;
        m_after(std::chrono::milliseconds(350), [this, step, option, id] {
            if (m_previewStopStep != step)
                return;
            m_previewStopStep.reset();
            playPreviewCue(AudioCue::stop, option, id);
        });
    }
}

void AudioCuePlayer::stopPreview()
{
    m_queue.async([this] { finishPreview(true); });
}

void AudioCuePlayer::finishPreview(bool success)
{
    m_previewStopStep.reset();
    // m_previewCompletion doubles as the mark of a running preview; without one the active sound
    // belongs to an ordinary cue and must play on.
    if (!m_previewCompletion)
        return;
    m_previewID.reset();
    if (m_activeSound)
        m_activeSound->setFinishedHandler({});
    if (SoundPlayer* active = m_activeSound) {
        log([active] {
            return QStringLiteral("audioCue stage=previewCleanup isPlaying=%1 currentTimeMs=%2 durationMs=%3")
                .arg(flag(active->isPlaying()), shortestDecimal(active->currentTime() * 1000),
                     shortestDecimal(active->duration() * 1000));
        });
        active->pause();
    }
    m_activeSound = nullptr;
    auto completion = std::move(m_previewCompletion);
    // A moved-from std::function has unspecified content, so it is emptied explicitly for the
    // running-preview test.
    m_previewCompletion = nullptr;
    log([success] { return QStringLiteral("audioCue stage=preview completed=true success=") + flag(success); });
    // Queued to the context's thread, so the completion runs outside m_queue, after the preview
    // state has been cleared.
    QMetaObject::invokeMethod(&m_mainThreadContext, [completion = std::move(completion), success] { completion(success); },
                              Qt::QueuedConnection);
}
