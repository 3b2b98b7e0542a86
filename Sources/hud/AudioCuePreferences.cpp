#include "hud/AudioCuePreferences.h"

AudioCuePreferences::AudioCuePreferences(std::shared_ptr<UserDefaults> defaults, AudioCuePlayer& player, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_player(player)
    , m_selection(AudioCueOptions::load(*m_defaults))
{
}

void AudioCuePreferences::select(AudioCueOption option)
{
    m_player.stopPreview();
    m_defaults->setValue(AudioCueOptions::preferenceKey, AudioCueOptions::id(option));
    m_selection = option;
    emit selectionChanged(option);
    m_player.prepare();
}
