/*
 * Answers D-Bus calls by hand: publish() claims the object path and the bus name, after which
 * QtDBus passes incoming messages to handleMessage(). That method replies to introspection,
 * registrations and property reads. Registrations go into one list, which items() and the
 * RegisteredStatusNotifierItems property both read. A call that matches no branch gets an error
 * reply, so its sender isn't left waiting.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

// The desktop's tray host as programs see it on the session bus: it owns
// org.kde.StatusNotifierWatcher and remembers the status items that register with it
// (bus name of the sender, and the service or path it named).
class StatusNotifierWatcherStandIn final : public QDBusVirtualObject {
public:
    struct Item {
        QString sender;
        QString named;
    };

    // Registers the watcher on `connection`; false when the name or path is taken.
    bool publish(QDBusConnection& connection)
    {
        // The path goes first, so a client that reacts to the name appearing already finds the
        // object there.
        return connection.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this)
            && connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    // Refers to the live list, so copy it to compare the state before and after a registration.
    const QList<Item>& items() const { return m_items; }

    // Clients read the watcher's properties through an introspected interface.
    QString introspect(const QString&) const override
    {
        // A property added here also needs a branch under Get below, or reading it ends in the
        // error reply.
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    // Returns true on every path, because each one has sent a reply; false would make QtDBus treat
    // the message as unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") && member == QLatin1String("Introspect")) {
            connection.send(message.createReply(QStringLiteral("<node>") + introspect(message.path()) + QStringLiteral("</node>")));
            return true;
        }
        if (message.interface() == QLatin1String("org.kde.StatusNotifierWatcher")) {
            // The emptiness check guards constFirst(); a call without arguments falls through to
            // the error reply.
            if (member == QLatin1String("RegisterStatusNotifierItem") && !message.arguments().isEmpty()) {
                // Repeated registrations are appended again, not merged.
                m_items.append({message.service(), message.arguments().constFirst().toString()});
                connection.send(message.createReply());
                return true;
            }
            if (member == QLatin1String("RegisterStatusNotifierHost")) {
                connection.send(message.createReply());
                return true;
            }
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")
            && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            // Stays invalid for an unknown property name, which then gets the error reply.
            QVariant value;
            if (name == QLatin1String("IsStatusNotifierHostRegistered"))
                value = true;
            else if (name == QLatin1String("ProtocolVersion"))
                value = 0;
            else if (name == QLatin1String("RegisteredStatusNotifierItems")) {
                QStringList named;
                for (const Item& item : m_items)
                    named.append(item.named);
                value = named;
            }
            if (value.isValid()) {
                // Get answers with a D-Bus variant, so the value is wrapped; unwrapped, true would
                // travel as a plain boolean.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
                return true;
            }
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

private:
    QList<Item> m_items;
};
