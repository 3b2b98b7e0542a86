#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

// Shortcut components that earlier versions left in Plasma's kglobalaccel: one per start,
// named after a random session token ("orvane_" and 32 hex digits), each still claiming
// its keys in the user's shortcut file, so a new component would get none. Removed through
// kglobalaccel's cleanUp, which takes only components whose shortcuts no program holds.
class StaleShortcutComponents {
public:
    // Removes them, then runs `then` in `context`'s thread (also where the desktop has no
    // kglobalaccel, or it does not answer within a deadline).
    static void remove(QDBusConnection bus, QObject* context, std::function<void()> then);
    // Whether a kglobalaccel component path ("/component/<name>") is such a leftover.
    static bool isStale(const QString& componentPath);
};
