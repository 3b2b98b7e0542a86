#include "platform/linux/atspi/AtSpiAccessibilityService.h"

#include "platform/linux/atspi/AtSpiWire.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QRegularExpression>

using namespace AtSpiWire;

namespace {

namespace AX = AccessibilityAttribute;

} // namespace

void AtSpiAccessibilityService::readAhead(const AccessibleElement& element, const QStringList& attributes, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return;
    QList<Request> requests;
    for (const QString& attribute : attributes) {
        if (attribute == AX::role || attribute == AX::subrole || attribute == AX::value || attribute == AX::selectedTextRange)
            requests << roleRequest << stateRequest;
        else if (attribute == AX::focused || attribute == AX::enabled || attribute == AX::selected || attribute == AX::editable)
            requests << stateRequest;
        else if (attribute == AX::placeholderValue || attribute == AX::domIdentifier || attribute == AX::domClassList)
            requests << attributesRequest;
        else if (attribute == AX::title)
            requests << nameRequest;
        else if (attribute == AX::position || attribute == AX::size)
            requests << extentsRequest;
    }
    plan(*connection, element, requests, timeout);
}

AccessibleRead AtSpiAccessibilityService::fieldValue(const AccessibleElement& element, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::monostate(), AccessibilityError::apiDisabled};
    // Whether it is a field at all its caller knows: only a password field is refused.
    const QDBusMessage kind = call(*connection, element, roleRequest.interface, roleRequest.method, {}, timeout);
    if (kind.type() != QDBusMessage::ReplyMessage || kind.arguments().isEmpty())
        return {std::monostate(), timedOut(kind) ? AccessibilityError::cannotComplete : AccessibilityError::noValue};
    const int code = kind.arguments().at(0).toInt();
    if (code == AtSpiRole::passwordText)
        return {std::monostate(), AccessibilityError::noValue};
    if (code == AtSpiRole::checkBox || code == AtSpiRole::toggleButton || code == AtSpiRole::switchRole)
        return read(element, AX::value, timeout);
    const QDBusMessage reply = call(*connection, element, textRequest.interface, textRequest.method, textRequest.arguments, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {std::monostate(), timedOut(reply) ? AccessibilityError::cannotComplete : AccessibilityError::noValue};
    return {reply.arguments().at(0).toString(), AccessibilityError::success};
}

AccessibleRead AtSpiAccessibilityService::read(const AccessibleElement& element, const QString& attribute, Timeout timeout)
{
    const auto connection = bus();
    if (!connection)
        return {std::monostate(), AccessibilityError::apiDisabled};
    const auto fromProperty = [&](const QString& name) -> AccessibleRead {
        const auto value = readProperty(*connection, element, accessibleInterface, name, timeout);
        if (!value)
            return {std::monostate(), value.errorOr(AccessibilityError::failure)};
        const QString text = value->toString();
        if (text.isEmpty())
            return {std::monostate(), AccessibilityError::noValue};
        return {text, AccessibilityError::success};
    };
    const auto fromState = [&](int bit) -> AccessibleRead {
        const auto bits = states(element, timeout);
        if (!bits)
            return {std::monostate(), bits.errorOr(AccessibilityError::failure)};
        if (bit == enabled)
            return {bits->has(enabled) && bits->has(sensitive), AccessibilityError::success};
        return {bits->has(bit), AccessibilityError::success};
    };
    const auto wrap = [](const Answer<QString>& value) -> AccessibleRead {
        if (!value)
            return {std::monostate(), value.errorOr(AccessibilityError::noValue)};
        return {*value, AccessibilityError::success};
    };
    // A call's single text; an empty one is no value.
    const auto textOf = [](const QDBusMessage& reply) -> Answer<QString> {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return Answer<QString>::missing(reply);
        const QString value = reply.arguments().at(0).toString();
        if (value.isEmpty())
            return {std::nullopt, AccessibilityError::noValue};
        return Answer<QString>::of(value);
    };
    if (attribute == AX::role)
        return wrap(role(element, timeout));
    if (attribute == AX::subrole) {
        // Unknown counts as protected: a role read that timed out (a slow or stopped
        // application) must not let the guards treat a password field as plain text.
        const auto own = role(element, timeout);
        if (!own)
            return {QStringLiteral("AXSecureTextField"), AccessibilityError::success};
        if (*own != QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        return {*own, AccessibilityError::success};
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
        if (!own)
            return {std::monostate(), own.errorOr(AccessibilityError::noValue)};
        if (*own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        // A check box's or switch's value is whether it is on.
        if (*own == QStringLiteral("AXCheckBox") || *own == QStringLiteral("AXSwitch"))
            return fromState(checked);
        return wrap(text(element, timeout));
    }
    if (attribute == AX::roleDescription) {
        const QDBusMessage reply = call(*connection, element, accessibleInterface, QStringLiteral("GetLocalizedRoleName"), {}, timeout);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return {reply.arguments().at(0).toString(), AccessibilityError::success};
        return {std::monostate(), timedOut(reply) ? AccessibilityError::cannotComplete : AccessibilityError::noValue};
    }
    if (attribute == AX::placeholderValue || attribute == AX::domIdentifier) {
        const auto attributes = objectAttributes(element, timeout);
        if (!attributes)
            return {std::monostate(), attributes.errorOr(AccessibilityError::failure)};
        const QString value = attributes->value(attribute == AX::placeholderValue ? QStringLiteral("placeholder-text") : QStringLiteral("id"));
        if (value.isEmpty())
            return {std::monostate(), AccessibilityError::noValue};
        return {value, AccessibilityError::success};
    }
    if (attribute == AX::domClassList) {
        // Web engines hand the class attribute over as one text.
        const auto attributes = objectAttributes(element, timeout);
        if (!attributes)
            return {std::monostate(), attributes.errorOr(AccessibilityError::failure)};
        const QStringList classes = attributes->value(QStringLiteral("class")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (classes.isEmpty())
            return {std::monostate(), AccessibilityError::noValue};
        return {classes, AccessibilityError::success};
    }
    if (attribute == AX::url) {
        const Answer<QString> address = textOf(call(*connection, element, hyperlinkInterface, QStringLiteral("GetURI"), {0}, timeout));
        if (!address)
            return {std::monostate(), address.errorOr(AccessibilityError::noValue)};
        return {*address, AccessibilityError::success};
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
        if (!own)
            return {std::monostate(), own.errorOr(AccessibilityError::noValue)};
        if (*own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        const auto content = text(element, timeout);
        const auto caret = readProperty(*connection, element, textInterface, QStringLiteral("CaretOffset"), timeout);
        if (content.isTimedOut() || caret.isTimedOut())
            return {std::monostate(), AccessibilityError::cannotComplete};
        if (!content || !caret)
            return {std::monostate(), AccessibilityError::noValue};
        qint64 start = caret->toInt();
        qint64 end = start;
        const QDBusMessage selection = call(*connection, element, textInterface, QStringLiteral("GetSelection"), {0}, timeout);
        // A late selection would pass for a caret without one.
        if (timedOut(selection))
            return {std::monostate(), AccessibilityError::cannotComplete};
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
        if (!own)
            return {std::monostate(), own.errorOr(AccessibilityError::noValue)};
        if (*own == QStringLiteral("AXSecureTextField"))
            return {std::monostate(), AccessibilityError::noValue};
        const auto content = text(element, timeout);
        const QDBusMessage selection = call(*connection, element, textInterface, QStringLiteral("GetSelection"), {0}, timeout);
        if (content.isTimedOut() || timedOut(selection))
            return {std::monostate(), AccessibilityError::cannotComplete};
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
    // An element without children, or one whose children cannot be read, has none; one that
    // answers late has not said.
    const auto list = [](const Answer<QList<AccessibleElement>>& elements) -> AccessibleRead {
        if (elements.isTimedOut())
            return {std::monostate(), AccessibilityError::cannotComplete};
        return {elements.value.value_or(QList<AccessibleElement>()), AccessibilityError::success};
    };
    if (attribute == AX::children || attribute == AX::childrenInNavigationOrder)
        return list(children(element, timeout));
    if (attribute == AX::parent) {
        const auto value = readProperty(*connection, element, accessibleInterface, QStringLiteral("Parent"), timeout);
        const auto parent = value ? reference(*value) : std::nullopt;
        if (!parent)
            return {std::monostate(), value.errorOr(AccessibilityError::noValue)};
        return {*parent, AccessibilityError::success};
    }
    if (attribute == AX::windows)
        return list(frames(element, timeout));
    if (attribute == AX::focusedWindow || attribute == AX::mainWindow) {
        // The window last found active, while it still is, spares asking for every window
        // and its state.
        std::optional<AccessibleElement> lastActive;
        {
            std::lock_guard locker(m_focusMutex);
            if (const auto found = m_activeWindows.constFind(element.busName); found != m_activeWindows.constEnd())
                lastActive = found.value();
        }
        // Not found while a read ran out: a time-out, not an application without a window.
        bool late = false;
        // Who asks for the focused window reads its title and place next.
        if (lastActive) {
            if (const auto connection = bus())
                prefetch(*connection, *lastActive, {stateRequest, nameRequest, extentsRequest}, timeout);
            const auto bits = states(*lastActive, timeout);
            if (bits && bits->has(active))
                return {*lastActive, AccessibilityError::success};
            late = bits.isTimedOut();
            std::lock_guard locker(m_focusMutex);
            m_activeWindows.remove(element.busName);
        }
        const auto found = frames(element, timeout);
        if (found.isTimedOut())
            return {std::monostate(), AccessibilityError::cannotComplete};
        const QList<AccessibleElement> windows = found.value.value_or(QList<AccessibleElement>());
        if (const auto connection = bus()) {
            for (const AccessibleElement& frame : windows)
                prefetch(*connection, frame, {stateRequest, roleRequest}, timeout);
        }
        for (const AccessibleElement& frame : windows) {
            const auto bits = states(frame, timeout);
            late = late || bits.isTimedOut();
            if (bits && bits->has(active)) {
                if (const auto connection = bus())
                    prefetch(*connection, frame, {nameRequest, extentsRequest}, timeout);
                std::lock_guard locker(m_focusMutex);
                m_activeWindows.insert(element.busName, frame);
                return {frame, AccessibilityError::success};
            }
        }
        if (attribute == AX::mainWindow && !windows.isEmpty())
            return {windows.first(), AccessibilityError::success};
        return {std::monostate(), late ? AccessibilityError::cannotComplete : AccessibilityError::noValue};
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
        // Every way is still tried (a busy application may answer a later one); nothing found
        // while a read ran out is a time-out, not an application without a focus.
        bool late = false;
        if (announced) {
            const auto bits = states(*announced, timeout);
            if (bits && bits->has(focused))
                return {*announced, AccessibilityError::success};
            late = bits.isTimedOut();
        }
        if (last && last->element != announced) {
            if (const auto connection = bus()) {
                prefetch(*connection, last->window, {stateRequest}, timeout);
                prefetch(*connection, last->element, {stateRequest, roleRequest}, timeout);
            }
            const auto windowBits = states(last->window, timeout);
            const auto elementBits = windowBits && windowBits->has(active) ? states(last->element, timeout) : Answer<States> {};
            if (elementBits && elementBits->has(focused))
                return {last->element, AccessibilityError::success};
            late = late || windowBits.isTimedOut() || elementBits.isTimedOut();
        }
        const auto deadline = std::chrono::steady_clock::now() + focusSearchDeadline;
        const AccessibleRead window = read(element, AX::focusedWindow, std::min(timeout, Timeout(focusSearchDeadline)));
        late = late || window.error == AccessibilityError::cannotComplete;
        const auto* frame = std::get_if<AccessibleElement>(&window.value);
        const auto found = frame ? focusedDescendant(*frame, timeout, deadline) : Answer<AccessibleElement> {std::nullopt, AccessibilityError::noValue};
        {
            std::lock_guard locker(m_focusMutex);
            if (found)
                m_foundFocus.insert(element.busName, FoundFocus {*frame, *found});
            else
                m_foundFocus.remove(element.busName);
        }
        if (!found)
            return {std::monostate(), late || found.isTimedOut() ? AccessibilityError::cannotComplete : AccessibilityError::noValue};
        return {*found, AccessibilityError::success};
    }
    // Marked text, rows and the rest have no AT-SPI counterpart.
    return {std::monostate(), AccessibilityError::noValue};
}
