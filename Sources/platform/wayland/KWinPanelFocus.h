#pragma once

#include <QDBusConnection>
#include <QString>

// KWin (Wayland) activates every new toplevel, and Qt has no way to ask for one that never
// takes the keyboard: a floating panel would take it from the field the user dictates into.
// A compositor script of our own, loaded over KWin's scripting interface, keeps our floating
// panels (windows titled `panelTitle`) above the others and out of the task bar and the
// window switcher, and gives the keyboard straight back to the window that had it when such
// a panel appears. A window titled `clipboardTitle` is the opposite: it gets the keyboard
// while it shows (KWin lets only the keyboard's client use the clipboard), and the window
// that had the keyboard gets it back when it goes.
namespace KWinPanelFocus {

// The product's name and a fixed suffix: no title of another window of ours. The windows
// carry `spokenName` as their accessible name, so a screen reader never says the suffix.
inline constexpr const char* panelTitle = "Vocari floating panel";
inline constexpr const char* clipboardTitle = "Vocari clipboard";
inline constexpr const char* spokenName = "Vocari";
inline constexpr const char* scriptName = "orvane-floating-panels";

// The script's text for the program with this process id.
QString script(qint64 pid);

// Writes the script (0600) to `path` and runs it in the session's KWin, replacing an
// earlier copy of ours. False where no KWin answers or it refuses; every call has a deadline.
bool install(QDBusConnection bus, const QString& path, qint64 pid);
// Unloads the script again.
void remove(QDBusConnection bus);

} // namespace KWinPanelFocus
