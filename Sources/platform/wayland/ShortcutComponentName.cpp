#include "platform/wayland/ShortcutComponentName.h"

#include <QDBusMessage>

namespace ShortcutComponentName {

void apply(QDBusConnection bus, const QString& component, const QString& friendlyName,
           const QList<std::pair<QString, QString>>& actions)
{
    for (const auto& [id, description] : actions) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                                           QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("doRegister"));
        // A desktop without kglobalaccel running has nothing to rename: nothing is started.
        call.setAutoStartService(false);
        // The action's id as kglobalaccel keys it: component, action, and their friendly names.
        call.setArguments({QStringList {component, id, friendlyName, description}});
        bus.send(call);
    }
}

} // namespace ShortcutComponentName
