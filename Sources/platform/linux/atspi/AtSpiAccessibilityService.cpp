#include "platform/linux/atspi/AtSpiAccessibilityService.h"

#include "platform/linux/atspi/AtSpiWire.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QUuid>

using namespace AtSpiWire;

namespace {

namespace AX = AccessibilityAttribute;

// The name of a role that needs no other read.
QString roleName(int code);

} // namespace

AtSpiAccessibilityService::AtSpiAccessibilityService(std::shared_ptr<PermissionProbe> permissions, QString sessionBusAddress)
    : m_permissions(std::move(permissions))
    , m_sessionBusAddress(std::move(sessionBusAddress))
{
    registerTypes();
}

AtSpiAccessibilityService::~AtSpiAccessibilityService() = default;

std::optional<QDBusConnection> AtSpiAccessibilityService::bus()
{
    std::lock_guard locker(m_mutex);
    if (m_bus && m_bus->isConnected())
        return m_bus;
    const QString name = QStringLiteral("orvane-a11y-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection session = m_sessionBusAddress.isEmpty() ? QDBusConnection::sessionBus()
                                                            : QDBusConnection::connectToBus(m_sessionBusAddress, name + QStringLiteral("-session"));
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(request, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QDBusConnection accessibility = QDBusConnection::connectToBus(reply.arguments().at(0).toString(), name);
    if (!accessibility.isConnected())
        return std::nullopt;
    // Unique names belong to one bus: a new bus may hand the same ones out again.
    m_owners.clear();
    m_applications.clear();
    {
        std::lock_guard focusLocker(m_focusMutex);
        m_foundFocus.clear();
        m_announcedFocus.clear();
        m_activeWindows.clear();
        m_textFollows.clear();
        ++m_focusMoves;
    }
    // Only focus changes: every other state change of every application (showing, armed,
    // selected …) would wake the bus thread for nothing.
    accessibility.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"),
        {QStringLiteral("focused")}, QString(), this, SLOT(onFocusEvent(QString, int, int, QDBusVariant, QDBusMessage)));
    accessibility.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameOwnerChanged"), this, SLOT(onNameOwnerChanged(QString, QString, QString)));
    // Text changes too, from the start: an application sends only the events someone has
    // registered, and the paste a watch follows comes right after the watch starts. Only
    // a followed element's reach this program (followTextChanges).
    for (const QString& event : {QStringLiteral("object:state-changed:focused"), QStringLiteral("object:text-changed")}) {
        QDBusMessage subscribe = QDBusMessage::createMethodCall(registryBus, QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        subscribe.setArguments({event});
        accessibility.call(subscribe, QDBus::NoBlock);
    }
    m_bus = accessibility;
    return m_bus;
}

void AtSpiAccessibilityService::onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (!newOwner.isEmpty() || !name.startsWith(QLatin1Char(':')))
        return;
    {
        std::lock_guard locker(m_mutex);
        m_owners.remove(name);
        for (auto application = m_applications.begin(); application != m_applications.end();) {
            if (application->busName == name)
                application = m_applications.erase(application);
            else
                ++application;
        }
    }
    std::lock_guard locker(m_focusMutex);
    m_foundFocus.remove(name);
    if (m_announcedFocus.remove(name) > 0 || (m_lastFocused && m_lastFocused->busName == name))
        ++m_focusMoves;
    m_activeWindows.remove(name);
}

void AtSpiAccessibilityService::onFocusEvent(const QString& kind, int detail1, int, const QDBusVariant&, const QDBusMessage& message)
{
    if (kind != QStringLiteral("focused"))
        return;
    const AccessibleElement element {message.service(), message.path()};
    std::lock_guard locker(m_focusMutex);
    ++m_focusMoves;
    if (detail1 == 1) {
        m_lastFocused = element;
        m_announcedFocus.insert(element.busName, element);
    } else if (m_announcedFocus.value(element.busName) == element) {
        m_announcedFocus.remove(element.busName);
    }
}

void AtSpiAccessibilityService::onTextChanged(const QString&, int, int, const QDBusVariant&, const QDBusMessage& message)
{
    std::lock_guard locker(m_focusMutex);
    const auto found = m_textFollows.find(AccessibleElement {message.service(), message.path()});
    if (found != m_textFollows.end())
        ++found->changes;
}

std::optional<AccessibilityService::FocusAnnouncements> AtSpiAccessibilityService::focusAnnouncements()
{
    if (!connectedBus())
        return std::nullopt;
    std::lock_guard locker(m_focusMutex);
    return FocusAnnouncements {m_focusMoves, m_lastFocused};
}

void AtSpiAccessibilityService::followTextChanges(const AccessibleElement& element, bool follow)
{
    // Called on the main thread: never connects (that waits on the session bus), and only
    // a unique name, whose match rule needs no owner looked up.
    const auto connection = connectedBus();
    if (!connection || !element.busName.startsWith(QLatin1Char(':')))
        return;
    bool first = false;
    bool last = false;
    {
        std::lock_guard locker(m_focusMutex);
        auto found = m_textFollows.find(element);
        if (follow) {
            if (found == m_textFollows.end())
                found = m_textFollows.insert(element, TextFollow {});
            first = found->followers++ == 0;
        } else if (found != m_textFollows.end() && --found->followers <= 0) {
            m_textFollows.erase(found);
            last = true;
        }
    }
    const QString interface = QStringLiteral("org.a11y.atspi.Event.Object");
    const QString member = QStringLiteral("TextChanged");
    const char* slot = SLOT(onTextChanged(QString, int, int, QDBusVariant, QDBusMessage));
    QDBusConnection bus = *connection;
    if (first)
        bus.connect(element.busName, element.objectPath, interface, member, this, slot);
    else if (last)
        bus.disconnect(element.busName, element.objectPath, interface, member, this, slot);
}

std::optional<quint64> AtSpiAccessibilityService::announcedTextChanges(const AccessibleElement& element)
{
    std::lock_guard locker(m_focusMutex);
    const auto found = m_textFollows.constFind(element);
    if (found == m_textFollows.constEnd())
        return std::nullopt;
    return found->changes;
}

bool AtSpiAccessibilityService::isTrusted()
{
    // The desktop's answer is slow (the bus launcher's property); a yes holds for a moment,
    // a no is asked again each time so that switching on takes effect at once.
    const auto now = std::chrono::steady_clock::now();
    bool trusted = false;
    {
        std::lock_guard locker(m_mutex);
        trusted = m_trustedUntil && now < *m_trustedUntil;
    }
    if (!trusted) {
        trusted = m_permissions && m_permissions->accessibilityTrusted();
        std::lock_guard locker(m_mutex);
        if (trusted)
            m_trustedUntil = now + trustHeld;
        else
            m_trustedUntil.reset();
    }
    return trusted;
}

std::optional<QDBusConnection> AtSpiAccessibilityService::connectedBus()
{
    std::lock_guard locker(m_mutex);
    return m_bus;
}

void AtSpiAccessibilityService::beginReadBatch()
{
    // A batch needs the connection's name: connect now (a failure leaves no batch; the
    // reads then fail as they would without one).
    if (const auto connection = bus())
        beginBatch(connection->name());
}

void AtSpiAccessibilityService::endReadBatch()
{
    if (const auto connection = connectedBus())
        endBatch(connection->name());
}

void AtSpiAccessibilityService::refreshReadBatch()
{
    if (const auto connection = connectedBus())
        clearBatch(connection->name());
}

void AtSpiAccessibilityService::requestTrust()
{
    {
        std::lock_guard locker(m_mutex);
        m_trustedUntil.reset();
    }
    if (m_permissions)
        m_permissions->requestAccessibility();
}

bool AtSpiAccessibilityService::isSecureEventInputEnabled()
{
    // The focused element's state and role in one round trip.
    ReadBatch batch(*this);
    const AccessibleRead focus = systemFocusedElement(Timeout(50));
    const auto* element = std::get_if<AccessibleElement>(&focus.value);
    // A focused element whose role does not come in time may be a password field.
    return element && role(*element, Timeout(50)).value.value_or(QStringLiteral("AXSecureTextField")) == QStringLiteral("AXSecureTextField");
}

Answer<AtSpiAccessibilityService::States> AtSpiAccessibilityService::states(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::nullopt, AccessibilityError::apiDisabled};
    // The checks that read an element's states read its role too.
    prefetch(*connection, element, {stateRequest, roleRequest}, timeout);
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetState"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<States>::missing(reply);
    QList<uint> words;
    reply.arguments().at(0).value<QDBusArgument>() >> words;
    States result;
    for (int index = 0; index < words.size() && index < 2; ++index)
        result.bits |= quint64(words.at(index)) << (32 * index);
    return Answer<States>::of(result);
}

Answer<QString> AtSpiAccessibilityService::role(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::nullopt, AccessibilityError::apiDisabled};
    prefetch(*connection, element, {roleRequest, stateRequest}, timeout);
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetRole"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<QString>::missing(reply);
    const int code = reply.arguments().at(0).toInt();
    if (code != AtSpiRole::text && code != AtSpiRole::entry && code != AtSpiRole::paragraph)
        return Answer<QString>::of(roleName(code));
    // Whether a text is a field is in its states: a late answer leaves the role unknown.
    const auto bits = states(element, timeout);
    if (bits.isTimedOut())
        return Answer<QString>::timedOut();
    if (!bits || !bits->has(editable))
        return Answer<QString>::of(QStringLiteral("AXStaticText"));
    return Answer<QString>::of(bits->has(multiLine) && !bits->has(singleLine) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField"));
}

namespace {

QString roleName(int code)
{
    switch (code) {
    case AtSpiRole::passwordText:
        return QStringLiteral("AXSecureTextField");
    case AtSpiRole::pushButton:
        return QStringLiteral("AXButton");
    case AtSpiRole::checkBox:
    case AtSpiRole::toggleButton:
        return QStringLiteral("AXCheckBox");
    case AtSpiRole::switchRole:
        return QStringLiteral("AXSwitch");
    case AtSpiRole::radioButton:
        return QStringLiteral("AXRadioButton");
    case AtSpiRole::comboBox:
        return QStringLiteral("AXComboBox");
    case AtSpiRole::slider:
        return QStringLiteral("AXSlider");
    case AtSpiRole::spinButton:
        return QStringLiteral("AXIncrementor");
    case AtSpiRole::pageTab:
        return QStringLiteral("AXTab");
    case AtSpiRole::menuBar:
        return QStringLiteral("AXMenuBar");
    case AtSpiRole::menu:
    case AtSpiRole::popupMenu:
        return QStringLiteral("AXMenu");
    case AtSpiRole::menuItem:
    case AtSpiRole::checkMenuItem:
    case AtSpiRole::radioMenuItem:
        return QStringLiteral("AXMenuItem");
    case AtSpiRole::toolBar:
        return QStringLiteral("AXToolbar");
    case AtSpiRole::scrollBar:
        return QStringLiteral("AXScrollBar");
    case AtSpiRole::separator:
        return QStringLiteral("AXSplitter");
    case AtSpiRole::image:
    case AtSpiRole::icon:
        return QStringLiteral("AXImage");
    case AtSpiRole::progressBar:
        return QStringLiteral("AXProgressIndicator");
    case AtSpiRole::ruler:
        return QStringLiteral("AXRuler");
    case AtSpiRole::scrollPane:
        return QStringLiteral("AXScrollArea");
    case AtSpiRole::list:
    case AtSpiRole::listBox:
        return QStringLiteral("AXList");
    case AtSpiRole::table:
    case AtSpiRole::tree:
    case AtSpiRole::treeTable:
        return QStringLiteral("AXTable");
    case AtSpiRole::tableRow:
    case AtSpiRole::listItem:
    case AtSpiRole::treeItem:
        return QStringLiteral("AXRow");
    case AtSpiRole::tableCell:
        return QStringLiteral("AXCell");
    case AtSpiRole::frame:
    case AtSpiRole::window:
    case AtSpiRole::dialog:
        return QStringLiteral("AXWindow");
    case AtSpiRole::application:
        return QStringLiteral("AXApplication");
    case AtSpiRole::label:
    case AtSpiRole::staticRole:
        return QStringLiteral("AXStaticText");
    case AtSpiRole::link:
        return QStringLiteral("AXLink");
    case AtSpiRole::heading:
        return QStringLiteral("AXHeading");
    case AtSpiRole::documentWeb:
        return QStringLiteral("AXWebArea");
    case AtSpiRole::terminal:
        return QStringLiteral("AXTerminal");
    case AtSpiRole::panel:
    case AtSpiRole::filler:
    case AtSpiRole::section:
    case AtSpiRole::grouping:
    case AtSpiRole::form:
        return QStringLiteral("AXGroup");
    default:
        return QStringLiteral("AXUnknown");
    }
}

} // namespace

Answer<QString> AtSpiAccessibilityService::text(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::nullopt, AccessibilityError::apiDisabled};
    // Who reads a field's text (never a password's: callers check the role first) reads its
    // caret, selection and place next.
    prefetch(*connection, element,
        {textRequest, {propertiesInterface, QStringLiteral("Get"), {textInterface, QStringLiteral("CaretOffset")}},
            {textInterface, QStringLiteral("GetSelection"), {0}}, extentsRequest},
        timeout);
    const QDBusMessage reply = call(*connection, element, textRequest.interface, textRequest.method, textRequest.arguments, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<QString>::missing(reply);
    return Answer<QString>::of(reply.arguments().at(0).toString());
}

Answer<QList<AccessibleElement>> AtSpiAccessibilityService::children(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::nullopt, AccessibilityError::apiDisabled};
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetChildren"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<QList<AccessibleElement>>::missing(reply);
    return Answer<QList<AccessibleElement>>::of(referenceList(reply.arguments().at(0)));
}

Answer<QList<AccessibleElement>> AtSpiAccessibilityService::frames(const AccessibleElement& applicationElement, Timeout timeout)
{
    // An application's children are its top-level windows, whatever role they report: a Qt
    // window made from a plain widget is a "filler", not a frame.
    return children(applicationElement, timeout);
}

Answer<AccessibleElement> AtSpiAccessibilityService::focusedDescendant(const AccessibleElement& root, Timeout requested,
    std::chrono::steady_clock::time_point deadline)
{
    // A bounded breadth-first search for the element with the focused state.
    constexpr qsizetype searched = 400;
    QList<AccessibleElement> queue {root};
    const auto connection = bus();
    Answer<AccessibleElement> none {std::nullopt, AccessibilityError::noValue};
    for (qsizetype head = 0; head < queue.size() && head < searched; ++head) {
        const auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return none;
        const Timeout timeout = std::min(requested, left);
        const AccessibleElement element = queue.at(head);
        if (connection)
            prefetch(*connection, element, {stateRequest, childrenRequest}, timeout);
        const auto bits = states(element, timeout);
        if (bits && bits->has(focused) && element != root)
            return Answer<AccessibleElement>::of(element);
        const auto found = children(element, timeout);
        if (bits.isTimedOut() || found.isTimedOut())
            none = Answer<AccessibleElement>::timedOut();
        const QList<AccessibleElement> next = found.value.value_or(QList<AccessibleElement>());
        // Ahead only as far as the search can go: a list may have thousands of rows.
        if (connection) {
            for (qsizetype child = 0; child < next.size() && queue.size() + child < searched; ++child)
                prefetch(*connection, next.at(child), {stateRequest, roleRequest}, timeout);
        }
        queue.append(next);
    }
    return none;
}

std::optional<AccessibleElement> AtSpiAccessibilityService::applicationElement(qint64 pid, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    // An application keeps its unique bus name while it is connected; the bus announces
    // when a name goes (`onNameOwnerChanged`), so the registry is asked only for a process
    // not seen yet.
    {
        std::lock_guard locker(m_mutex);
        if (const auto found = m_applications.constFind(pid); found != m_applications.constEnd())
            return found.value();
    }
    for (const AccessibleElement& application : children(AccessibleElement {registryBus, rootPath}, timeout).value.value_or(QList<AccessibleElement>())) {
        if (processIdentifier(application, timeout) == pid) {
            std::lock_guard locker(m_mutex);
            if (m_bus && m_bus->name() == connection->name() && application.busName.startsWith(QLatin1Char(':')))
                m_applications.insert(pid, application);
            return application;
        }
    }
    return std::nullopt;
}

AccessibleRead AtSpiAccessibilityService::systemFocusedElement(Timeout timeout)
{
    if (!bus())
        return {std::monostate(), AccessibilityError::apiDisabled};
    std::optional<AccessibleElement> last;
    {
        std::lock_guard locker(m_focusMutex);
        last = m_lastFocused;
    }
    if (!last)
        return {std::monostate(), AccessibilityError::noValue};
    const auto bits = states(*last, timeout);
    if (!bits)
        return {std::monostate(), bits.errorOr(AccessibilityError::failure)};
    if (!bits->has(focused))
        return {std::monostate(), AccessibilityError::noValue};
    return {*last, AccessibilityError::success};
}


std::optional<bool> AtSpiAccessibilityService::isSettable(const AccessibleElement& element, const QString& attribute, Timeout timeout)
{
    const auto bits = states(element, timeout);
    if (!bits)
        return std::nullopt;
    if (attribute == AX::value || attribute == AX::selectedTextRange)
        return bits->has(editable);
    return false;
}

std::optional<qint64> AtSpiAccessibilityService::processIdentifier(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    // A bus never hands a unique name to a second connection, so its owner stays known.
    {
        std::lock_guard locker(m_mutex);
        if (const auto known = m_owners.constFind(element.busName); known != m_owners.constEnd())
            return known.value();
    }
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    request.setArguments({element.busName});
    const QDBusMessage reply = connection->call(request, QDBus::Block, waitMs(timeout));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const qint64 owner = reply.arguments().at(0).toUInt();
    std::lock_guard locker(m_mutex);
    if (m_bus && m_bus->name() == connection->name() && element.busName.startsWith(QLatin1Char(':')))
        m_owners.insert(element.busName, owner);
    return owner;
}

AccessibleRead AtSpiAccessibilityService::elementAtPosition(const AccessibleElement& applicationElement, QPointF point, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::monostate(), AccessibilityError::apiDisabled};
    std::optional<AccessibleElement> current;
    const auto windows = frames(applicationElement, timeout);
    if (windows.isTimedOut())
        return {std::monostate(), AccessibilityError::cannotComplete};
    for (const AccessibleElement& frame : windows.value.value_or(QList<AccessibleElement>())) {
        const AccessibleRead position = read(frame, AX::position, timeout);
        const AccessibleRead size = read(frame, AX::size, timeout);
        const auto* origin = std::get_if<QPointF>(&position.value);
        const auto* extent = std::get_if<QSizeF>(&size.value);
        if (origin && extent && QRectF(*origin, *extent).contains(point)) {
            current = frame;
            break;
        }
    }
    for (int depth = 0; current && depth < 64; ++depth) {
        const QDBusMessage reply = call(*connection, *current, componentInterface, QStringLiteral("GetAccessibleAtPoint"),
            {int(point.x()), int(point.y()), uint(screenCoordinates)}, timeout);
        // A late answer would leave a shallower element looking like the deepest one.
        if (timedOut(reply))
            return {std::monostate(), AccessibilityError::cannotComplete};
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            break;
        const auto next = reference(reply.arguments().at(0));
        if (!next || *next == *current)
            break;
        current = next;
    }
    if (!current)
        return {std::monostate(), AccessibilityError::noValue};
    return {*current, AccessibilityError::success};
}

QStringList AtSpiAccessibilityService::attributeNames(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {};
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetInterfaces"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QStringList names = {AX::role, AX::title, AX::description, AX::enabled, AX::focused, AX::children, AX::parent};
    const QStringList interfaces = reply.arguments().at(0).toStringList();
    if (interfaces.contains(componentInterface))
        names << AX::position << AX::size;
    if (interfaces.contains(textInterface))
        names << AX::value << AX::selectedTextRange;
    names.sort();
    return names;
}

Answer<QMap<QString, QString>> AtSpiAccessibilityService::objectAttributes(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::nullopt, AccessibilityError::apiDisabled};
    const QDBusMessage reply = call(*connection, element, attributesRequest.interface, attributesRequest.method, {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<QMap<QString, QString>>::missing(reply);
    QMap<QString, QString> attributes;
    reply.arguments().at(0).value<QDBusArgument>() >> attributes;
    return Answer<QMap<QString, QString>>::of(attributes);
}

std::optional<QStringList> AtSpiAccessibilityService::rawActionNames(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    const QDBusMessage reply = call(*connection, element, actionInterface, QStringLiteral("GetActions"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // a(sss): name, description, key binding.
    QStringList names;
    const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keyBinding;
        argument.beginStructure();
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        names.append(name);
    }
    argument.endArray();
    return names;
}

namespace {

// The action that presses: the first named press, click or activate, in any letter case.
qsizetype pressIndex(const QStringList& names)
{
    for (qsizetype index = 0; index < names.size(); ++index) {
        const QString name = names.at(index).toLower();
        if (name == QLatin1String("press") || name == QLatin1String("click") || name == QLatin1String("activate"))
            return index;
    }
    return -1;
}

} // namespace

std::optional<QStringList> AtSpiAccessibilityService::actionNames(const AccessibleElement& element, Timeout timeout)
{
    auto names = rawActionNames(element, timeout);
    if (!names)
        return std::nullopt;
    if (const qsizetype index = pressIndex(*names); index >= 0)
        (*names)[index] = AccessibilityAction::press;
    return names;
}

bool AtSpiAccessibilityService::performAction(const AccessibleElement& element, const QString& action, Timeout timeout)
{
    const auto connection = bus();
    const auto names = rawActionNames(element, timeout);
    if (!connection || !names)
        return false;
    const qsizetype index = action == AccessibilityAction::press ? pressIndex(*names) : names->indexOf(action);
    if (index < 0)
        return false;
    const QDBusMessage reply = call(*connection, element, actionInterface, QStringLiteral("DoAction"), {int(index)}, timeout);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && reply.arguments().at(0).toBool();
}

void AtSpiAccessibilityService::enableEnhancedAccessibility(const AccessibleElement&, Timeout)
{
    // AT-SPI has no per-application switch: the desktop-wide one is requestTrust.
}
