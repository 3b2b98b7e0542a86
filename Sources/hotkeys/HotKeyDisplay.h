#pragma once

#include "hotkeys/HotKeyAction.h"

#include <QString>
#include <QStringList>

// Shortcut texts as the user sees them here: the Fn part named after the key that plays
// Fn on this keyboard (Right Ctrl unless the user chose another key).
namespace HotKeyDisplay {

// "RCTL" gives "Right Ctrl", "CAPS" "Caps Lock" and so on; a key name without a friendly
// name is shown as it is; an empty name keeps "Fn".
QString functionKeyName(const QString& xkbKeyName);
// The binding's key caps with "Fn" replaced by `functionKey`.
QStringList displayParts(const HotKeyBinding& binding, const QString& functionKey);
// The key caps joined with " + ".
QString displayName(const HotKeyBinding& binding, const QString& functionKey);

} // namespace HotKeyDisplay
