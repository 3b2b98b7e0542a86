#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <utility>

// Plasma's portal names the kglobalaccel component of a shortcut session after the
// session's token, and shows that name in the desktop's shortcut settings; each session it
// makes registers the shortcuts under that name again. kglobalaccel takes a new friendly
// name for a component (and an action) when a known action is registered with one.
namespace ShortcutComponentName {

inline constexpr const char* productName = "Vocari";

// Gives the component `component` (its unique name) the friendly name `friendlyName`,
// through its actions (id, description), which the desktop must know already. Sent
// without waiting for an answer; nothing where no kglobalaccel runs.
void apply(QDBusConnection bus, const QString& component, const QString& friendlyName,
           const QList<std::pair<QString, QString>>& actions);

} // namespace ShortcutComponentName
