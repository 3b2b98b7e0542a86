#pragma once

#include "platform/AccessibilityService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The AT-SPI wire: interface names, state bits and role codes, and the calls that read
// an element, answered from the read batch open on this thread where there is one.
namespace AtSpiWire {

extern const QString accessibleInterface;
extern const QString componentInterface;
extern const QString textInterface;
extern const QString actionInterface;
extern const QString hyperlinkInterface;
extern const QString documentInterface;
extern const QString propertiesInterface;
extern const QString registryBus;
extern const QString rootPath;
constexpr int screenCoordinates = 0;

// AT-SPI state bits.
enum StateBit { active = 1, checked = 4, editable = 7, enabled = 8, focused = 12, multiLine = 17, selected = 23, sensitive = 24, singleLine = 26 };
// AT-SPI roles this program tells apart.
namespace AtSpiRole {
enum : int {
    checkBox = 7, checkMenuItem = 8, comboBox = 11, dialog = 16, filler = 20, frame = 23, icon = 26, image = 27, label = 29,
    list = 31, listItem = 32, menu = 33, menuBar = 34, menuItem = 35, pageTab = 37, panel = 39, passwordText = 40, popupMenu = 41,
    progressBar = 42, pushButton = 43, radioButton = 44, radioMenuItem = 45, scrollBar = 48, scrollPane = 49, separator = 50,
    slider = 51, spinButton = 52, table = 55, tableCell = 56, terminal = 60, text = 61, toggleButton = 62, toolBar = 63, tree = 65,
    treeTable = 66, window = 69, paragraph = 73, ruler = 74, application = 75, entry = 79, heading = 83, section = 85, form = 87,
    link = 88, tableRow = 90, treeItem = 91, documentWeb = 95, listBox = 98, grouping = 99, staticRole = 116, switchRole = 130,
};
}

// Registers the element reference type with QtDBus; once, before the first read.
void registerTypes();

int waitMs(AccessibilityService::Timeout timeout);

// One read of an element: interface, method and arguments.
struct Request {
    QString interface;
    QString method;
    QVariantList arguments;
};

extern const Request roleRequest;
extern const Request stateRequest;
extern const Request childrenRequest;
extern const Request nameRequest;
extern const Request extentsRequest;
extern const Request textRequest;
extern const Request attributesRequest;

// The read batches open on this thread, by accessibility connection name.
void beginBatch(const QString& connectionName);
void endBatch(const QString& connectionName);
// Forgets the answers of the open batch, if any.
void clearBatch(const QString& connectionName);

// Inside a batch, sends the reads not yet made all at once, so the ones asked next wait
// for one round trip together; outside a batch nothing is read ahead.
void prefetch(const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout);
// Inside a batch, sends these reads of the element at once and marks it planned: from then
// on `prefetch` reads nothing more of it ahead. Outside a batch nothing is sent.
void plan(const QDBusConnection& bus, const AccessibleElement& element, const QList<Request>& requests,
    AccessibilityService::Timeout timeout);
QDBusMessage call(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface, const QString& method,
    const QVariantList& arguments, AccessibilityService::Timeout timeout);
// `cannotComplete` for a reply that did not come before its deadline.
int errorFor(const QDBusMessage& reply);
inline bool timedOut(const QDBusMessage& reply)
{
    return errorFor(reply) == AccessibilityError::cannotComplete;
}

// What an application answered, or why it gave nothing: a time-out stays one, so a caller
// can tell a late application from an absent value.
template <typename T>
struct Answer {
    std::optional<T> value;
    int error = AccessibilityError::success;

    static Answer of(T found) { return {std::move(found), AccessibilityError::success}; }
    static Answer missing(const QDBusMessage& reply)
    {
        const int error = errorFor(reply);
        return {std::nullopt, error == AccessibilityError::success ? AccessibilityError::failure : error};
    }
    static Answer timedOut() { return {std::nullopt, AccessibilityError::cannotComplete}; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
    bool isTimedOut() const { return error == AccessibilityError::cannotComplete; }
    // The read's error when nothing came: the time-out, else `otherwise`.
    int errorOr(int otherwise) const { return isTimedOut() ? AccessibilityError::cannotComplete : otherwise; }
};

Answer<QVariant> readProperty(const QDBusConnection& bus, const AccessibleElement& element, const QString& interface,
    const QString& name, AccessibilityService::Timeout timeout);
QList<AccessibleElement> referenceList(const QVariant& value);
std::optional<AccessibleElement> reference(const QVariant& value);
// AT-SPI counts code points; the rest of the program counts UTF-16 units.
qint64 utf16Offset(const QString& text, qint64 codePoints);

} // namespace AtSpiWire
