#include "platform/linux/AtSpiAccessibilityService.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

namespace {

namespace AX = AccessibilityAttribute;

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString hyperlinkInterface = QStringLiteral("org.a11y.atspi.Hyperlink");
const QString documentInterface = QStringLiteral("org.a11y.atspi.Document");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString registryBus = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int screenCoordinates = 0;

// AT-SPI state bits.
enum StateBit { active = 1, checked = 4, editable = 7, enabled = 8, focused = 12, multiLine = 17, selected = 23, sensitive = 24, singleLine = 26 };
// AT-SPI roles this program tells apart.
namespace AtSpiRole {
enum : int {
    checkBox = 7, checkMenuItem = 8, comboBox = 11, dialog = 16, filler = 20, frame = 23, icon = 26, image = 27, label = 29,
    list = 31, listItem = 32, menu = 33, menuBar = 34, menuItem = 35, pageTab = 37, panel = 39, passwordText = 40, popupMenu = 41,
    progressBar = 42, pushButton = 43, radioButton = 44, radioMenuItem = 45, scrollBar = 48, scrollPane = 49, separator = 50,
    slider = 51, spinButton = 52, table = 55, tableCell = 56, text = 61, toggleButton = 62, toolBar = 63, tree = 65,
    treeTable = 66, window = 69, paragraph = 73, ruler = 74, application = 75, entry = 79, heading = 83, section = 85, form = 87,
    link = 88, tableRow = 90, treeItem = 91, documentWeb = 95, listBox = 98, grouping = 99, staticRole = 116, switchRole = 130,
};
}

int waitMs(AccessibilityService::Timeout timeout)
{
    return std::max<int>(1, static_cast<int>(timeout.count()));
}

// One element reference as AT-SPI writes it: (bus name, object path).
struct ObjectReference {
    QString service;
    QDBusObjectPath path;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectReference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ObjectReference& reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

std::optional<AccessibleElement> toElement(const ObjectReference& reference)
{
    if (reference.service.isEmpty() || reference.path.path() == QStringLiteral("/org/a11y/atspi/null"))
        return std::nullopt;
    return AccessibleElement {reference.service, reference.path.path()};
}

} // namespace

Q_DECLARE_METATYPE(ObjectReference)

struct AtSpiAccessibilityService::States {
    quint64 bits = 0;
    bool has(int bit) const { return (bits >> bit) & 1; }
};

namespace {

// The answers of the read batches open on this thread, by accessibility connection. An
// answer may still be on its way: reads sent together share one round trip.
struct ReadMemo {
    int depth = 0;
    QHash<QString, QDBusPendingCall> replies;
};
thread_local QHash<QString, ReadMemo> openBatches;

ReadMemo* openBatch(const QString& connectionName)
{
    const auto found = openBatches.find(connectionName);
    return found == openBatches.end() ? nullptr : &found.value();
}

// One read of an element: interface, method and arguments.
struct Request {
    QString interface;
    QString method;
    QVariantList arguments;
};

QString memoKey(const AccessibleElement& element, const Request& request)
{
    QString key = element.busName + QLatin1Char('\n') + element.objectPath + QLatin1Char('\n') + request.interface + QLatin1Char('.')
        + request.method;
    for (const QVariant& argument : request.arguments)
        key += QLatin1Char('\n') + argument.toString();
    return key;
}

QDBusPendingCall send(const QDBusConnection& bus, const AccessibleElement& element, const Request& request,
    AccessibilityService::Timeout timeout)
{
    QDBusMessage message = QDBusMessage::createMethodCall(element.busName, element.objectPath, request.interface, request.method);
    message.setArguments(request.arguments);
    return bus.asyncCall(message, waitMs(timeout));
}

// Inside a batch, sends the reads not yet made all at once, so the ones asked next wait
// for one round trip together; outside a batch nothing is read ahead.
void prefetch(const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout)
{
    ReadMemo* memo = openBatch(bus.name());
    if (!memo)
        return;
    for (const Request& request : requests) {
        const QString key = memoKey(element, request);
        if (!memo->replies.contains(key))
            memo->replies.insert(key, send(bus, element, request, timeout));
    }
}

QDBusMessage call(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface, const QString& method,
    const QVariantList& arguments, AccessibilityService::Timeout timeout)
{
    const Request request {interface, method, arguments};
    // Only reads ("Get…") are answered from a batch; actions always reach the application.
    ReadMemo* memo = method.startsWith(QLatin1String("Get")) ? openBatch(bus.name()) : nullptr;
    if (!memo) {
        QDBusMessage message = QDBusMessage::createMethodCall(element.busName, element.objectPath, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, waitMs(timeout));
    }
    const QString key = memoKey(element, request);
    auto known = memo->replies.find(key);
    if (known == memo->replies.end())
        known = memo->replies.insert(key, send(bus, element, request, timeout));
    QDBusPendingCall reply = known.value();
    reply.waitForFinished();
    return reply.reply();
}

const Request roleRequest {accessibleInterface, QStringLiteral("GetRole"), {}};
const Request stateRequest {accessibleInterface, QStringLiteral("GetState"), {}};
const Request childrenRequest {accessibleInterface, QStringLiteral("GetChildren"), {}};
const Request nameRequest {propertiesInterface, QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")}};
const Request extentsRequest {componentInterface, QStringLiteral("GetExtents"), {uint(screenCoordinates)}};

std::optional<QVariant> readProperty(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface,
    const QString& name, AccessibilityService::Timeout timeout)
{
    const QDBusMessage reply = call(bus, element, propertiesInterface, QStringLiteral("Get"), {interface, name}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
}

int errorFor(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return AccessibilityError::success;
    return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ? AccessibilityError::cannotComplete
                                                                                      : AccessibilityError::failure;
}

QList<AccessibleElement> referenceList(const QVariant& value)
{
    QList<AccessibleElement> elements;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        ObjectReference reference;
        argument >> reference;
        if (auto element = toElement(reference))
            elements.append(*element);
    }
    argument.endArray();
    return elements;
}

std::optional<AccessibleElement> reference(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    ObjectReference found;
    value.value<QDBusArgument>() >> found;
    return toElement(found);
}

// AT-SPI counts code points; the rest of the program counts UTF-16 units.
qint64 utf16Offset(const QString& text, qint64 codePoints)
{
    qint64 units = 0;
    for (qint64 point = 0; point < codePoints && units < text.size(); ++point)
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return units;
}

} // namespace

AtSpiAccessibilityService::AtSpiAccessibilityService(std::shared_ptr<PermissionProbe> permissions, QString sessionBusAddress)
    : m_permissions(std::move(permissions))
    , m_sessionBusAddress(std::move(sessionBusAddress))
{
    qDBusRegisterMetaType<ObjectReference>();
    qDBusRegisterMetaType<QList<ObjectReference>>();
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
    }
    accessibility.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"), this,
        SLOT(onFocusEvent(QString, int, int, QDBusVariant, QDBusMessage)));
    accessibility.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameOwnerChanged"), this, SLOT(onNameOwnerChanged(QString, QString, QString)));
    QDBusMessage subscribe = QDBusMessage::createMethodCall(registryBus, QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    subscribe.setArguments({QStringLiteral("object:state-changed:focused")});
    accessibility.call(subscribe, QDBus::NoBlock);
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
    m_announcedFocus.remove(name);
    m_activeWindows.remove(name);
}

void AtSpiAccessibilityService::onFocusEvent(const QString& kind, int detail1, int, const QDBusVariant&, const QDBusMessage& message)
{
    if (kind != QStringLiteral("focused"))
        return;
    const AccessibleElement element {message.service(), message.path()};
    std::lock_guard locker(m_focusMutex);
    if (detail1 == 1) {
        m_lastFocused = element;
        m_announcedFocus.insert(element.busName, element);
    } else if (m_announcedFocus.value(element.busName) == element) {
        m_announcedFocus.remove(element.busName);
    }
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
        ++openBatches[connection->name()].depth;
}

void AtSpiAccessibilityService::endReadBatch()
{
    const auto connection = connectedBus();
    if (!connection)
        return;
    const auto found = openBatches.find(connection->name());
    if (found != openBatches.end() && --found->depth <= 0)
        openBatches.erase(found);
}

void AtSpiAccessibilityService::refreshReadBatch()
{
    const auto connection = connectedBus();
    if (!connection)
        return;
    if (ReadMemo* memo = openBatch(connection->name()))
        memo->replies.clear();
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
    return element && role(*element, Timeout(50)).value_or(QStringLiteral("AXSecureTextField")) == QStringLiteral("AXSecureTextField");
}

std::optional<AtSpiAccessibilityService::States> AtSpiAccessibilityService::states(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    // The checks that read an element's states read its role too.
    prefetch(*connection, element, {stateRequest, roleRequest}, timeout);
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetState"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QList<uint> words;
    reply.arguments().at(0).value<QDBusArgument>() >> words;
    States result;
    for (int index = 0; index < words.size() && index < 2; ++index)
        result.bits |= quint64(words.at(index)) << (32 * index);
    return result;
}

std::optional<QString> AtSpiAccessibilityService::role(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    prefetch(*connection, element, {roleRequest, stateRequest}, timeout);
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetRole"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const int code = reply.arguments().at(0).toInt();
    switch (code) {
    case AtSpiRole::passwordText:
        return QStringLiteral("AXSecureTextField");
    case AtSpiRole::text:
    case AtSpiRole::entry:
    case AtSpiRole::paragraph: {
        const auto bits = states(element, timeout);
        if (!bits || !bits->has(editable))
            return QStringLiteral("AXStaticText");
        return bits->has(multiLine) && !bits->has(singleLine) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    }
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

std::optional<QString> AtSpiAccessibilityService::text(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    // Who reads a field's text (never a password's: callers check the role first) reads its
    // caret, selection and place next.
    prefetch(*connection, element,
        {{textInterface, QStringLiteral("GetText"), {0, -1}}, {propertiesInterface, QStringLiteral("Get"), {textInterface, QStringLiteral("CaretOffset")}},
            {textInterface, QStringLiteral("GetSelection"), {0}}, extentsRequest},
        timeout);
    const QDBusMessage reply = call(*connection, element, textInterface, QStringLiteral("GetText"), {0, -1}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().at(0).toString();
}

QList<AccessibleElement> AtSpiAccessibilityService::children(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {};
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetChildren"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return referenceList(reply.arguments().at(0));
}

QList<AccessibleElement> AtSpiAccessibilityService::frames(const AccessibleElement& applicationElement, Timeout timeout)
{
    // An application's children are its top-level windows, whatever role they report: a Qt
    // window made from a plain widget is a "filler", not a frame.
    return children(applicationElement, timeout);
}

std::optional<AccessibleElement> AtSpiAccessibilityService::focusedDescendant(const AccessibleElement& root, Timeout requested,
    std::chrono::steady_clock::time_point deadline)
{
    // A bounded breadth-first search for the element with the focused state.
    constexpr qsizetype searched = 400;
    QList<AccessibleElement> queue {root};
    const auto connection = bus();
    for (qsizetype head = 0; head < queue.size() && head < searched; ++head) {
        const auto left = std::chrono::duration_cast<Timeout>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        const Timeout timeout = std::min(requested, left);
        const AccessibleElement element = queue.at(head);
        if (connection)
            prefetch(*connection, element, {stateRequest, childrenRequest}, timeout);
        if (const auto bits = states(element, timeout); bits && bits->has(focused) && element != root)
            return element;
        const QList<AccessibleElement> next = children(element, timeout);
        // Ahead only as far as the search can go: a list may have thousands of rows.
        if (connection) {
            for (qsizetype child = 0; child < next.size() && queue.size() + child < searched; ++child)
                prefetch(*connection, next.at(child), {stateRequest, roleRequest}, timeout);
        }
        queue.append(next);
    }
    return std::nullopt;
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
    for (const AccessibleElement& application : children(AccessibleElement {registryBus, rootPath}, timeout)) {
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
        return {std::monostate(), AccessibilityError::cannotComplete};
    if (!bits->has(focused))
        return {std::monostate(), AccessibilityError::noValue};
    return {*last, AccessibilityError::success};
}

AccessibleRead AtSpiAccessibilityService::read(const AccessibleElement& element, const QString& attribute, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::monostate(), AccessibilityError::apiDisabled};
    const auto fromProperty = [&](const QString& name) -> AccessibleRead {
        const auto value = readProperty(*connection, element, accessibleInterface, name, timeout);
        if (!value)
            return {std::monostate(), AccessibilityError::failure};
        const QString text = value->toString();
        if (text.isEmpty())
            return {std::monostate(), AccessibilityError::noValue};
        return {text, AccessibilityError::success};
    };
    const auto fromState = [&](int bit) -> AccessibleRead {
        const auto bits = states(element, timeout);
        if (!bits)
            return {std::monostate(), AccessibilityError::failure};
        if (bit == enabled)
            return {bits->has(enabled) && bits->has(sensitive), AccessibilityError::success};
        return {bits->has(bit), AccessibilityError::success};
    };
    const auto wrap = [](std::optional<QString> value) -> AccessibleRead {
        if (!value)
            return {std::monostate(), AccessibilityError::noValue};
        return {*value, AccessibilityError::success};
    };
    if (attribute == AX::role)
        return wrap(role(element, timeout));
    if (attribute == AX::subrole) {
        // Unknown counts as protected: a role read that timed out (a slow or stopped
        // application) must not let the guards treat a password field as plain text.
        const auto own = role(element, timeout);
        if (!own)
            return {QStringLiteral("AXSecureTextField"), AccessibilityError::success};
        return wrap(own == QStringLiteral("AXSecureTextField") ? own : std::nullopt);
    }
    if (attribute == AX::title)
        return fromProperty(QStringLiteral("Name"));
    if (attribute == AX::description)
        return fromProperty(QStringLiteral("Description"));
    if (attribute == AX::identifier)
        return fromProperty(QStringLiteral("AccessibleId"));
    if (attribute == AX::value) {
        // A field's text is read only once its role says it is no password field.
        const auto own = role(element, timeout);
        if (!own || *own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        // A check box's or switch's value is whether it is on.
        if (*own == QStringLiteral("AXCheckBox") || *own == QStringLiteral("AXSwitch"))
            return fromState(checked);
        return wrap(text(element, timeout));
    }
    if (attribute == AX::roleDescription) {
        const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetLocalizedRoleName"), {}, timeout);
        return wrap(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                ? std::optional<QString>(reply.arguments().at(0).toString())
                : std::nullopt);
    }
    if (attribute == AX::placeholderValue || attribute == AX::domIdentifier) {
        const auto attributes = objectAttributes(element, timeout);
        if (!attributes)
            return {std::monostate(), AccessibilityError::failure};
        const QString value = attributes->value(attribute == AX::placeholderValue ? QStringLiteral("placeholder-text") : QStringLiteral("id"));
        return wrap(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
    }
    if (attribute == AX::domClassList) {
        // Web engines hand the class attribute over as one text.
        const auto attributes = objectAttributes(element, timeout);
        if (!attributes)
            return {std::monostate(), AccessibilityError::failure};
        const QStringList classes = attributes->value(QStringLiteral("class")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (classes.isEmpty())
            return {std::monostate(), AccessibilityError::noValue};
        return {classes, AccessibilityError::success};
    }
    if (attribute == AX::url) {
        const QDBusMessage reply = call(*connection, element, hyperlinkInterface, QStringLiteral("GetURI"), {0}, timeout);
        return wrap(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && !reply.arguments().at(0).toString().isEmpty()
                ? std::optional<QString>(reply.arguments().at(0).toString())
                : std::nullopt);
    }
    if (attribute == AX::document) {
        for (const QString& name : {QStringLiteral("DocURL"), QStringLiteral("URI")}) {
            const QDBusMessage reply = call(*connection, element, documentInterface, QStringLiteral("GetAttributeValue"), {name}, timeout);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && !reply.arguments().at(0).toString().isEmpty())
                return {reply.arguments().at(0).toString(), AccessibilityError::success};
            if (reply.type() != QDBusMessage::ReplyMessage)
                return {std::monostate(), errorFor(reply)};
        }
        return {std::monostate(), AccessibilityError::noValue};
    }
    if (attribute == AX::enabled)
        return fromState(enabled);
    if (attribute == AX::focused)
        return fromState(focused);
    if (attribute == AX::selected)
        return fromState(selected);
    if (attribute == AX::editable)
        return fromState(editable);
    if (attribute == AX::position || attribute == AX::size) {
        const QDBusMessage reply = call(*connection, element, componentInterface, QStringLiteral("GetExtents"), {uint(screenCoordinates)}, timeout);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {std::monostate(), errorFor(reply)};
        int x = 0, y = 0, width = 0, height = 0;
        const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        if (attribute == AX::position)
            return {QPointF(x, y), AccessibilityError::success};
        return {QSizeF(width, height), AccessibilityError::success};
    }
    if (attribute == AX::selectedTextRange) {
        const auto own = role(element, timeout);
        if (!own || *own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        const auto content = text(element, timeout);
        const auto caret = readProperty(*connection, element, textInterface, QStringLiteral("CaretOffset"), timeout);
        if (!content || !caret)
            return {std::monostate(), AccessibilityError::noValue};
        qint64 start = caret->toInt();
        qint64 end = start;
        const QDBusMessage selection = call(*connection, element, textInterface, QStringLiteral("GetSelection"), {0}, timeout);
        if (selection.type() == QDBusMessage::ReplyMessage && selection.arguments().size() >= 2
            && selection.arguments().at(0).toInt() != selection.arguments().at(1).toInt()) {
            start = selection.arguments().at(0).toInt();
            end = selection.arguments().at(1).toInt();
        }
        const qint64 location = utf16Offset(*content, start);
        return {AccessibleTextRange {location, utf16Offset(*content, end) - location}, AccessibilityError::success};
    }
    if (attribute == QLatin1String("AXSelectedText")) {
        // The selected part of a field's text; never of a password field.
        const auto own = role(element, timeout);
        if (!own || *own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        const auto content = text(element, timeout);
        const QDBusMessage selection = call(*connection, element, textInterface, QStringLiteral("GetSelection"), {0}, timeout);
        if (!content || selection.type() != QDBusMessage::ReplyMessage || selection.arguments().size() < 2)
            return {std::monostate(), AccessibilityError::noValue};
        // Offsets in code points, as the bus gives them.
        const qint64 start = std::min(selection.arguments().at(0).toLongLong(), selection.arguments().at(1).toLongLong());
        const qint64 end = std::max(selection.arguments().at(0).toLongLong(), selection.arguments().at(1).toLongLong());
        if (start < 0 || start == end)
            return {QString(), AccessibilityError::success};
        const qint64 from = utf16Offset(*content, start);
        return {content->mid(from, utf16Offset(*content, end) - from), AccessibilityError::success};
    }
    if (attribute == AX::children || attribute == AX::childrenInNavigationOrder)
        return {children(element, timeout), AccessibilityError::success};
    if (attribute == AX::parent) {
        const auto value = readProperty(*connection, element, accessibleInterface, QStringLiteral("Parent"), timeout);
        const auto parent = value ? reference(*value) : std::nullopt;
        if (!parent)
            return {std::monostate(), AccessibilityError::noValue};
        return {*parent, AccessibilityError::success};
    }
    if (attribute == AX::windows)
        return {frames(element, timeout), AccessibilityError::success};
    if (attribute == AX::focusedWindow || attribute == AX::mainWindow) {
        // The window last found active, while it still is, spares asking for every window
        // and its state.
        std::optional<AccessibleElement> lastActive;
        {
            std::lock_guard locker(m_focusMutex);
            if (const auto found = m_activeWindows.constFind(element.busName); found != m_activeWindows.constEnd())
                lastActive = found.value();
        }
        // Who asks for the focused window reads its title and place next.
        if (lastActive) {
            if (const auto connection = bus())
                prefetch(*connection, *lastActive, {stateRequest, nameRequest, extentsRequest}, timeout);
            if (const auto bits = states(*lastActive, timeout); bits && bits->has(active))
                return {*lastActive, AccessibilityError::success};
            std::lock_guard locker(m_focusMutex);
            m_activeWindows.remove(element.busName);
        }
        const QList<AccessibleElement> windows = frames(element, timeout);
        if (const auto connection = bus()) {
            for (const AccessibleElement& frame : windows)
                prefetch(*connection, frame, {stateRequest, roleRequest}, timeout);
        }
        for (const AccessibleElement& frame : windows) {
            if (const auto bits = states(frame, timeout); bits && bits->has(active)) {
                if (const auto connection = bus())
                    prefetch(*connection, frame, {nameRequest, extentsRequest}, timeout);
                std::lock_guard locker(m_focusMutex);
                m_activeWindows.insert(element.busName, frame);
                return {frame, AccessibilityError::success};
            }
        }
        if (attribute == AX::mainWindow && !windows.isEmpty())
            return {windows.first(), AccessibilityError::success};
        return {std::monostate(), AccessibilityError::noValue};
    }
    if (attribute == AX::focusedUIElement) {
        // The window and element the last search found, while the window is still active and
        // the element still focused, spare the search.
        std::optional<FoundFocus> last;
        {
            std::lock_guard locker(m_focusMutex);
            if (const auto found = m_foundFocus.constFind(element.busName); found != m_foundFocus.constEnd())
                last = found.value();
        }
        std::optional<AccessibleElement> announced;
        {
            std::lock_guard locker(m_focusMutex);
            if (const auto found = m_announcedFocus.constFind(element.busName); found != m_announcedFocus.constEnd())
                announced = found.value();
        }
        if (announced) {
            if (const auto bits = states(*announced, timeout); bits && bits->has(focused))
                return {*announced, AccessibilityError::success};
        }
        if (last && last->element != announced) {
            if (const auto connection = bus()) {
                prefetch(*connection, last->window, {stateRequest}, timeout);
                prefetch(*connection, last->element, {stateRequest, roleRequest}, timeout);
            }
            const auto windowBits = states(last->window, timeout);
            const auto elementBits = windowBits && windowBits->has(active) ? states(last->element, timeout) : std::nullopt;
            if (elementBits && elementBits->has(focused))
                return {last->element, AccessibilityError::success};
        }
        const auto deadline = std::chrono::steady_clock::now() + focusSearchDeadline;
        const AccessibleRead window = read(element, AX::focusedWindow, std::min(timeout, Timeout(focusSearchDeadline)));
        const auto* frame = std::get_if<AccessibleElement>(&window.value);
        const auto found = frame ? focusedDescendant(*frame, timeout, deadline) : std::nullopt;
        {
            std::lock_guard locker(m_focusMutex);
            if (found)
                m_foundFocus.insert(element.busName, FoundFocus {*frame, *found});
            else
                m_foundFocus.remove(element.busName);
        }
        if (!found)
            return {std::monostate(), AccessibilityError::noValue};
        return {*found, AccessibilityError::success};
    }
    // Marked text, rows and the rest have no AT-SPI counterpart.
    return {std::monostate(), AccessibilityError::noValue};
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
    for (const AccessibleElement& frame : frames(applicationElement, timeout)) {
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

std::optional<QMap<QString, QString>> AtSpiAccessibilityService::objectAttributes(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return std::nullopt;
    const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetAttributes"), {}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QMap<QString, QString> attributes;
    reply.arguments().at(0).value<QDBusArgument>() >> attributes;
    return attributes;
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
