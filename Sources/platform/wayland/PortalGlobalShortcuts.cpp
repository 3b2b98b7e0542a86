#include "platform/wayland/PortalGlobalShortcuts.h"

#include <QDBusMetaType>

namespace {

const QString requestService = QString::fromLatin1(PortalRequest::service);
const QString portalPath = QString::fromLatin1(PortalRequest::path);

bool isMissingInterface(const QString& error)
{
    return error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
           || error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
           || error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

QString handleText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QList<Definition> definitions,
                                             std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_definitions(std::move(definitions)), m_deadline(deadline)
{
    PortalShortcut::registerTypes();
    qRegisterMetaType<PortalGlobalShortcuts::State>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    close();
}

QString PortalGlobalShortcuts::stateName(State state)
{
    switch (state) {
    case State::idle: return QStringLiteral("idle");
    case State::binding: return QStringLiteral("binding");
    case State::bound: return QStringLiteral("bound");
    case State::unavailable: return QStringLiteral("unavailable");
    case State::refused: return QStringLiteral("refused");
    case State::cancelled: return QStringLiteral("cancelled");
    case State::timedOut: return QStringLiteral("timedOut");
    case State::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

QList<PortalShortcut> PortalGlobalShortcuts::shortcutList() const
{
    QList<PortalShortcut> list;
    for (const Definition& definition : m_definitions) {
        QVariantMap properties {{QStringLiteral("description"), definition.description}};
        if (!definition.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), definition.preferredTrigger);
        list.append({definition.id, properties});
    }
    return list;
}

void PortalGlobalShortcuts::setState(State state)
{
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

void PortalGlobalShortcuts::fail(const PortalResponse& response, const char*)
{
    m_session.clear();
    subscribe(false);
    switch (response.status) {
    case PortalResponse::Status::refused: setState(State::refused); break;
    case PortalResponse::Status::cancelled: setState(State::cancelled); break;
    case PortalResponse::Status::timedOut: setState(State::timedOut); break;
    default: setState(isMissingInterface(response.error) ? State::unavailable : State::failed); break;
    }
}

void PortalGlobalShortcuts::start()
{
    if (m_state == State::binding || m_state == State::bound)
        return;
    setState(State::binding);
    const QString sessionToken = PortalRequest::newToken();
    // Plasma 5.27-6.0 register the shortcuts only from this option; the list goes to
    // BindShortcuts as well.
    const QVariantMap options {{QStringLiteral("session_handle_token"), sessionToken},
                               {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList())}};
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("CreateSession"), {}, options,
                         m_deadline, this, [this](PortalResponse response) {
                             if (!response.ok()) {
                                 fail(response, "createSession");
                                 return;
                             }
                             m_session = handleText(response.results.value(QStringLiteral("session_handle")));
                             if (m_session.isEmpty()) {
                                 fail({PortalResponse::Status::failed, {}, {}}, "createSession");
                                 return;
                             }
                             subscribe(true);
                             bind();
                         });
}

void PortalGlobalShortcuts::bind()
{
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcutList()),
                                  QString()};
    PortalRequest::start(m_bus, QString::fromLatin1(interfaceName), QStringLiteral("BindShortcuts"), arguments, {},
                         m_deadline, this, [this](PortalResponse response) {
                             if (!response.ok()) {
                                 close();
                                 fail(response, "bindShortcuts");
                                 return;
                             }
                             const QList<PortalShortcut> bound =
                                 PortalShortcut::listFrom(response.results.value(QStringLiteral("shortcuts")));
                             // A session with none of our shortcuts hears nothing.
                             if (bound.isEmpty()) {
                                 close();
                                 fail({PortalResponse::Status::failed, {}, {}}, "bindShortcuts");
                                 return;
                             }
                             takeTriggers(bound);
                             setState(State::bound);
                         });
}

void PortalGlobalShortcuts::close()
{
    subscribe(false);
    if (!m_session.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(requestService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
        m_session.clear();
    }
    QSet<QString> released;
    {
        std::lock_guard lock(m_lock);
        released.swap(m_active);
    }
    for (const QString& id : std::as_const(released))
        emit deactivated(id);
    if (m_state == State::bound || m_state == State::binding)
        setState(State::idle);
}

bool PortalGlobalShortcuts::isActive(const QString& id) const
{
    std::lock_guard lock(m_lock);
    return m_active.contains(id);
}

QMap<QString, QString> PortalGlobalShortcuts::triggers() const
{
    std::lock_guard lock(m_lock);
    return m_triggers;
}

void PortalGlobalShortcuts::takeTriggers(const QList<PortalShortcut>& shortcuts)
{
    {
        std::lock_guard lock(m_lock);
        for (const PortalShortcut& shortcut : shortcuts)
            m_triggers.insert(shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString());
    }
    emit triggersChanged();
}

void PortalGlobalShortcuts::subscribe(bool on)
{
    if (on == m_subscribed)
        return;
    m_subscribed = on;
    const QString interface = QString::fromLatin1(interfaceName);
    const auto apply = [&](const char* name, const char* slot) {
        if (on)
            m_bus.connect(requestService, portalPath, interface, QString::fromLatin1(name), this, slot);
        else
            m_bus.disconnect(requestService, portalPath, interface, QString::fromLatin1(name), this, slot);
    };
    apply("Activated", SLOT(onActivated(QDBusMessage)));
    apply("Deactivated", SLOT(onDeactivated(QDBusMessage)));
    apply("ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage)));
}

QString PortalGlobalShortcuts::ownShortcut(const QDBusMessage& message) const
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || handleText(arguments.at(0)) != m_session || m_session.isEmpty())
        return {};
    const QString id = arguments.at(1).toString();
    for (const Definition& definition : m_definitions) {
        if (definition.id == id)
            return id;
    }
    return {};
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message)
{
    const QString id = ownShortcut(message);
    if (id.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (m_active.contains(id))
            return;
        m_active.insert(id);
    }
    emit activated(id);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message)
{
    const QString id = ownShortcut(message);
    if (id.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        if (!m_active.remove(id))
            return;
    }
    emit deactivated(id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || handleText(arguments.at(0)) != m_session)
        return;
    takeTriggers(PortalShortcut::listFrom(arguments.at(1)));
}
