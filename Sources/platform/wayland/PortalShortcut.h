#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One global shortcut as the GlobalShortcuts portal carries it: (sa{sv}), an id with
// "description", "preferred_trigger" and, in answers, "trigger_description".
struct PortalShortcut {
    QString id;
    QVariantMap properties;

    // Registers the D-Bus forms once; safe to call again.
    static void registerTypes();
    // Reads a(sa{sv}) out of a portal result, whichever form QtDBus delivered it in.
    static QList<PortalShortcut> listFrom(const QVariant& value);
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

Q_DECLARE_METATYPE(PortalShortcut)
