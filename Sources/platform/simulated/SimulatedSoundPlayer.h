#pragma once

#include "platform/audio/SoundPlayer.h"

#include <QMutex>
#include <QStringList>

#include <map>

class SimulatedSoundPlayerFactory;

// A player that makes no sound and reports what it was asked to do to its factory.
class SimulatedSoundPlayer final : public SoundPlayer {
public:
    SimulatedSoundPlayer(SimulatedSoundPlayerFactory& factory, QString name, double duration);
    ~SimulatedSoundPlayer() override;

    float volume() const override { return m_volume; }
    void setVolume(float volume) override { m_volume = volume; }
    bool prepareToPlay() override;
    bool play() override;
    void pause() override;
    bool isPlaying() const override;
    double currentTime() const override { return m_currentTime; }
    void setCurrentTime(double seconds) override;
    double duration() const override { return m_duration; }
    void setFinishedHandler(std::function<void(bool)> handler) override;

    // Test face, through the factory: playback reached its end or broke off.
    void finish(bool successfully);
    QString name() const { return m_name; }

private:
    SimulatedSoundPlayerFactory& m_factory;
    QString m_name;
    double m_duration;
    float m_volume = 1.0f;
    double m_currentTime = 0;
    bool m_playing = false;
    std::function<void(bool)> m_finished;
};

// Decodes only the header of 16-bit PCM WAV files; scripted answers and a log of calls
// ("play VoiceStart.wav", "pause VoiceStart.wav", ...) named by file name.
class SimulatedSoundPlayerFactory final : public SoundPlayerFactory {
public:
    std::unique_ptr<SoundPlayer> makePlayer(const QString& path) override;

    // Test face.
    void setPrepareResult(bool result);
    void setPlayResult(bool result);
    QStringList events() const;
    int playersMade() const;
    // Ends the playback of the live player for that file name; false when there is none.
    bool finish(const QString& name, bool successfully);

private:
    friend class SimulatedSoundPlayer;
    void record(const QString& event);
    void forget(SimulatedSoundPlayer* player);

    mutable QMutex m_mutex;
    QStringList m_events;
    bool m_prepareResult = true;
    bool m_playResult = true;
    int m_made = 0;
    std::multimap<QString, SimulatedSoundPlayer*> m_players;
};
