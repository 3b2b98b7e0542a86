/*
 * Picks the place name by tray host and voice bar, asking about the tray anew each time.
 */
#include "insertion/KeptTextPlaces.h"

#include "configuration/L10nFill.h"

QString KeptTextPlaces::places(bool onVoiceBar) const
{
    const bool tray = hasTrayHost();
    if (onVoiceBar)
        return tray ? voiceBarOrTrayMenu : voiceBarOrWindow;
    return tray ? trayMenu : window;
}

QString KeptTextPlaces::fill(const QString& reason, bool onVoiceBar) const
{
    return L10n::fill(reason, places(onVoiceBar));
}
