/*
 * Players log their calls in the factory that made them and take their prepare and play answers
 * from it. The factory keeps raw pointers to live players by file name, so a test can end a
 * playback. Its mutex also guards each player's playing flag and finished handler, while volume
 * and position have no lock. A player holds a reference to its factory, so the factory must
 * outlive it.
 */
#include "platform/simulated/SimulatedSoundPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

SimulatedSoundPlayer::SimulatedSoundPlayer(SimulatedSoundPlayerFactory& factory, QString name, double duration)
    : m_factory(factory)
    , m_name(std::move(name))
    , m_duration(duration)
{
}

SimulatedSoundPlayer::~SimulatedSoundPlayer()
{
    // Takes the raw pointer out of the factory's map, so a later finish by name does not find a
    // destroyed player.
    m_factory.forget(this);
}

bool SimulatedSoundPlayer::prepareToPlay()
{
    // record locks the factory's mutex itself, so it must run before the lock below; the mutex is
    // not recursive.
    m_factory.record(QStringLiteral("prepare ") + m_name);
    QMutexLocker lock(&m_factory.m_mutex);
    return m_factory.m_prepareResult;
}

bool SimulatedSoundPlayer::play()
{
    m_factory.record(QStringLiteral("play ") + m_name);
    QMutexLocker lock(&m_factory.m_mutex);
    m_playing = m_factory.m_playResult;
    return m_playing;
}

void SimulatedSoundPlayer::pause()
{
    m_factory.record(QStringLiteral("pause ") + m_name);
    QMutexLocker lock(&m_factory.m_mutex);
    m_playing = false;
}

bool SimulatedSoundPlayer::isPlaying() const
{
    QMutexLocker lock(&m_factory.m_mutex);
    return m_playing;
}

void SimulatedSoundPlayer::setCurrentTime(double seconds)
{
    m_factory.record(QStringLiteral("seek %1 %2").arg(m_name).arg(seconds));
    m_currentTime = seconds;
}

void SimulatedSoundPlayer::setFinishedHandler(std::function<void(bool)> handler)
{
    QMutexLocker lock(&m_factory.m_mutex);
    m_finished = std::move(handler);
}

void SimulatedSoundPlayer::finish(bool successfully)
{
    std::function<void(bool)> handler;
    {
        QMutexLocker lock(&m_factory.m_mutex);
        m_playing = false;
        handler = m_finished;
    }
    // Runs a copy outside the lock, so the handler may call play or set another handler without a
    // deadlock.
    if (handler)
        handler(successfully);
}

std::unique_ptr<SoundPlayer> SimulatedSoundPlayerFactory::makePlayer(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray header = file.read(44);
    // Fixed offsets of the plain 44-byte WAV header: byte rate at 28, bits per sample at 34, data
    // size at 40.
    if (header.size() < 44 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE"
        || qFromLittleEndian<quint16>(header.constData() + 34) != 16)
        return nullptr;
    const quint32 byteRate = qFromLittleEndian<quint32>(header.constData() + 28);
    const quint32 dataBytes = qFromLittleEndian<quint32>(header.constData() + 40);
    if (byteRate == 0)
        return nullptr;
    const QString name = QFileInfo(path).fileName();
    // Data bytes over bytes per second gives seconds: 64000 bytes at 32000 per second last 2.0.
    auto player = std::make_unique<SimulatedSoundPlayer>(*this, name, double(dataBytes) / byteRate);
    QMutexLocker lock(&m_mutex);
    ++m_made;
    m_players.emplace(name, player.get());
    return player;
}

void SimulatedSoundPlayerFactory::setPrepareResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_prepareResult = result;
}

void SimulatedSoundPlayerFactory::setPlayResult(bool result)
{
    QMutexLocker lock(&m_mutex);
    m_playResult = result;
}

QStringList SimulatedSoundPlayerFactory::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

int SimulatedSoundPlayerFactory::playersMade() const
{
    QMutexLocker lock(&m_mutex);
    return m_made;
}

bool SimulatedSoundPlayerFactory::finish(const QString& name, bool successfully)
{
    SimulatedSoundPlayer* player = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_players.find(name);
        if (it == m_players.end())
            return false;
        player = it->second;
    }
    // Called after unlocking, because the player's finish takes the same mutex.
    player->finish(successfully);
    return true;
}

void SimulatedSoundPlayerFactory::record(const QString& event)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(event);
}

void SimulatedSoundPlayerFactory::forget(SimulatedSoundPlayer* player)
{
    QMutexLocker lock(&m_mutex);
    // Searched by pointer, since several players of one file share a key.
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        if (it->second == player) {
            m_players.erase(it);
            return;
        }
    }
}
