#include "platform/linux/atspi/AtSpiWire.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QHash>
#include <QSet>

namespace AtSpiWire {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString hyperlinkInterface = QStringLiteral("org.a11y.atspi.Hyperlink");
const QString documentInterface = QStringLiteral("org.a11y.atspi.Document");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString registryBus = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

int waitMs(AccessibilityService::Timeout timeout)
{
    return std::max<int>(1, static_cast<int>(timeout.count()));
}

namespace {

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

} // namespace AtSpiWire

Q_DECLARE_METATYPE(AtSpiWire::ObjectReference)

namespace AtSpiWire {

namespace {

// The answers of the read batches open on this thread, by accessibility connection. An
// answer may still be on its way: reads sent together share one round trip.
struct ReadMemo {
    int depth = 0;
    QHash<QString, QDBusPendingCall> replies;
    // Elements whose reads the caller named: nothing more of them is read ahead.
    QSet<QString> planned;
};
thread_local QHash<QString, ReadMemo> openBatches;

ReadMemo* openBatch(const QString& connectionName)
{
    const auto found = openBatches.find(connectionName);
    return found == openBatches.end() ? nullptr : &found.value();
}

QString elementKey(const AccessibleElement& element)
{
    return element.busName + QLatin1Char('\n') + element.objectPath;
}

QString memoKey(const AccessibleElement& element, const Request& request)
{
    QString key = elementKey(element) + QLatin1Char('\n') + request.interface + QLatin1Char('.') + request.method;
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

// Sends the reads the batch has not made yet, all before any answer is awaited.
void sendMissing(ReadMemo& memo, const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout)
{
    for (const Request& request : requests) {
        const QString key = memoKey(element, request);
        if (!memo.replies.contains(key))
            memo.replies.insert(key, send(bus, element, request, timeout));
    }
}

} // namespace

void registerTypes()
{
    qDBusRegisterMetaType<ObjectReference>();
    qDBusRegisterMetaType<QList<ObjectReference>>();
}

void beginBatch(const QString& connectionName)
{
    ++openBatches[connectionName].depth;
}

void endBatch(const QString& connectionName)
{
    const auto found = openBatches.find(connectionName);
    if (found != openBatches.end() && --found->depth <= 0)
        openBatches.erase(found);
}

void clearBatch(const QString& connectionName)
{
    if (ReadMemo* memo = openBatch(connectionName)) {
        memo->replies.clear();
        memo->planned.clear();
    }
}

void prefetch(const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout)
{
    ReadMemo* memo = openBatch(bus.name());
    if (memo && !memo->planned.contains(elementKey(element)))
        sendMissing(*memo, bus, element, requests, timeout);
}

void plan(const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout)
{
    ReadMemo* memo = openBatch(bus.name());
    if (!memo)
        return;
    sendMissing(*memo, bus, element, requests, timeout);
    memo->planned.insert(elementKey(element));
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
const Request textRequest {textInterface, QStringLiteral("GetText"), {0, -1}};
const Request attributesRequest {accessibleInterface, QStringLiteral("GetAttributes"), {}};

Answer<QVariant> readProperty(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface,
    const QString& name, AccessibilityService::Timeout timeout)
{
    const QDBusMessage reply = call(bus, element, propertiesInterface, QStringLiteral("Get"), {interface, name}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Answer<QVariant>::missing(reply);
    return Answer<QVariant>::of(qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant());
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

} // namespace AtSpiWire
