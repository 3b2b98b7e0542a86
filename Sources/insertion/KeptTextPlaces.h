#pragma once

#include "configuration/L10n.h"

#include <QString>

#include <functional>

// Where a text that did not reach its field can be copied from on this desktop: the voice
// bar's row when it offers the text, and the tray menu, or the program's window where no
// tray host shows the menu. The reason texts that say so hold "{0}" for the place; it is
// filled where the status is composed, so a status names only what exists here.
class KeptTextPlaces {
public:
    // The places, as "{0}" of "……可在{0}中复制。" (untranslated catalogue texts).
    static inline const QString voiceBarOrTrayMenu = QStringLiteral(L10N_MARK("提示条或托盘菜单"));
    static inline const QString voiceBarOrWindow = QStringLiteral(L10N_MARK("提示条或 Vocari 窗口"));
    static inline const QString trayMenu = QStringLiteral(L10N_MARK("托盘菜单"));
    static inline const QString window = QStringLiteral(L10N_MARK("Vocari 窗口"));

    // `trayHost` tells whether the desktop shows the status icon's menu now; none: it does not.
    explicit KeptTextPlaces(std::function<bool()> trayHost = {}) : m_trayHost(std::move(trayHost)) {}

    bool hasTrayHost() const { return m_trayHost && m_trayHost(); }
    QString places(bool onVoiceBar) const;
    // `reason` with its place filled in; a reason without one comes back as it is.
    QString fill(const QString& reason, bool onVoiceBar) const;

private:
    std::function<bool()> m_trayHost;
};
