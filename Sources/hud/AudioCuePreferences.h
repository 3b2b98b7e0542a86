#pragma once

#include "hud/AudioCuePlayer.h"

#include <QObject>

// The chosen cue sound set, observed by the settings page.
class AudioCuePreferences final : public QObject {
    Q_OBJECT
public:
    AudioCuePreferences(std::shared_ptr<UserDefaults> defaults, AudioCuePlayer& player, QObject* parent = nullptr);

    AudioCueOption selection() const { return m_selection; }
    // Ends a preview, stores the choice, tells the observers and readies the new set.
    void select(AudioCueOption option);

signals:
    void selectionChanged(AudioCueOption option);

private:
    std::shared_ptr<UserDefaults> m_defaults;
    AudioCuePlayer& m_player;
    AudioCueOption m_selection;
};
