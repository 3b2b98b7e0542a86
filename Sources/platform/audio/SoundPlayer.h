#pragma once

#include <QString>

#include <functional>
#include <memory>

// Plays one short sound file, kept ready between plays. Not thread-safe: one owner
// thread (the cue queue) calls it.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // Makes the first play start at once; false when the output cannot be readied.
    virtual bool prepareToPlay() = 0;
    // Starts or resumes from the current time; false when refused.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    // Seconds.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
    // Called, from any thread, once a play reaches the end (true) or breaks off (false).
    virtual void setFinishedHandler(std::function<void(bool successfully)> handler) = 0;
};

class SoundPlayerFactory {
public:
    virtual ~SoundPlayerFactory() = default;
    // None when the file is missing or cannot be decoded.
    virtual std::unique_ptr<SoundPlayer> makePlayer(const QString& path) = 0;
};
