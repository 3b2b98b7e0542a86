#pragma once

#include "platform/audio/AudioCueSink.h"
#include "platform/SerialQueue.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppLogger;

// The cue sound set chosen on the settings page.
enum class AudioCueOption { current, classic };

namespace AudioCueOptions {
inline const QString preferenceKey = QStringLiteral("Orvane.audioCueOption");
QString id(AudioCueOption option);
// The settings title, a source text for L10n.
QString title(AudioCueOption option);
QList<AudioCueOption> allCases();
// Exactly "classic" is the classic set; anything else the current one.
AudioCueOption load(const UserDefaults& defaults);
// The sound file of a cue, inside the sounds folder.
QString fileName(AudioCue cue, AudioCueOption option);
} // namespace AudioCueOptions

// Plays the start and stop cues: one ready player per cue and sound set, kept for the
// process, all touched only on the queue "com.kestrion.orvane.audioCues". A cue asks its
// `shouldPlay` up to three times and is skipped when it answers false. Every call returns
// at once; every failure ends as a log line.
class AudioCuePlayer final : public AudioCueSink {
public:
    // Runs `step` on the cue queue after `delay`; the main thread's timer by default.
    using DelayedStep = std::function<void(std::chrono::milliseconds delay, std::function<void()> step)>;

    AudioCuePlayer(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SoundPlayerFactory> players,
                   QString soundsDirectory, AppLogger& logger, DelayedStep after = {});
    ~AudioCuePlayer() override;

    void play(AudioCue cue, std::optional<QDateTime> triggeredAt, std::function<bool()> shouldPlay) override;
    // Readies both players of the stored set.
    void prepare();
    // Start cue, a 0.35 s gap, stop cue; `completion` runs once on the main thread.
    void preview(std::function<void(bool success)> completion);
    void stopPreview();

    // Returns once everything queued so far has run (tests and shutdown).
    void waitUntilIdle();

private:
    struct CacheKey {
        AudioCue cue;
        AudioCueOption option;
        bool operator<(const CacheKey& other) const
        {
            return std::pair(int(cue), int(option)) < std::pair(int(other.cue), int(other.option));
        }
    };

    SoundPlayer* sound(AudioCue cue, AudioCueOption option);
    void playOnQueue(AudioCue cue, AudioCueOption option, std::optional<QDateTime> triggeredAt,
                     const std::function<bool()>& shouldPlay, std::chrono::steady_clock::time_point requested);
    void playPreviewCue(AudioCue cue, AudioCueOption option, QUuid id);
    void previewCueEnded(QUuid id, SoundPlayer* player, AudioCue cue, AudioCueOption option, bool success);
    void finishPreview(bool success);
    void log(const std::function<QString()>& message);

    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<SoundPlayerFactory> m_players;
    QString m_soundsDirectory;
    AppLogger& m_logger;
    DelayedStep m_after;
    QObject m_mainThreadContext;

    // Queue state.
    std::map<CacheKey, std::unique_ptr<SoundPlayer>> m_sounds;
    SoundPlayer* m_activeSound = nullptr;
    std::optional<QUuid> m_previewID;
    std::function<void(bool)> m_previewCompletion;
    // The pending stop cue of a preview: cancelled by moving the counter on.
    std::optional<quint64> m_previewStopStep;
    quint64 m_stepCounter = 0;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SerialQueue m_queue {"com.kestrion.orvane.audioCues"};
};

// Formats a number as the shortest decimal text that reads back the same, always with a
// fractional part ("0.3", "2.0", "1.25").
QString shortestDecimal(double value);
QString shortestDecimal(float value);
