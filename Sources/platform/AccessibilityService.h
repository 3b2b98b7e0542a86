#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

// An element of another application's accessibility tree: a handle (bus name, object
// path), compared exactly. A handle stays valid as a value after its element is gone;
// reads through it then fail.
struct AccessibleElement {
    QString busName;
    QString objectPath;

    bool isNull() const { return busName.isEmpty(); }
    friend bool operator==(const AccessibleElement&, const AccessibleElement&) = default;
};
size_t qHash(const AccessibleElement& element, size_t seed = 0);

// A text range in UTF-16 code units.
struct AccessibleTextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const AccessibleTextRange&, const AccessibleTextRange&) = default;
};

// The value of one attribute, of whichever kind the application gave. Readers treat a
// value of another kind than they expect as absent. A list of texts is a web engine's
// class list ("AXDOMClassList").
using AccessibleValue = std::variant<std::monostate, QString, bool, double, QPointF, QSizeF, AccessibleTextRange,
    AccessibleElement, QList<AccessibleElement>, QStringList>;

// The result codes of a read, with the values the log lines show.
namespace AccessibilityError {
inline constexpr int success = 0;
inline constexpr int failure = -25200;
inline constexpr int cannotComplete = -25204;
inline constexpr int apiDisabled = -25211;
inline constexpr int noValue = -25212;
}

struct AccessibleRead {
    AccessibleValue value;
    int error = AccessibilityError::noValue;
};

// Attribute names, as the rest of the program asks for them.
namespace AccessibilityAttribute {
inline const QString role = QStringLiteral("AXRole");
inline const QString subrole = QStringLiteral("AXSubrole");
inline const QString roleDescription = QStringLiteral("AXRoleDescription");
inline const QString title = QStringLiteral("AXTitle");
inline const QString value = QStringLiteral("AXValue");
inline const QString description = QStringLiteral("AXDescription");
inline const QString identifier = QStringLiteral("AXIdentifier");
inline const QString placeholderValue = QStringLiteral("AXPlaceholderValue");
inline const QString enabled = QStringLiteral("AXEnabled");
inline const QString focused = QStringLiteral("AXFocused");
inline const QString selected = QStringLiteral("AXSelected");
inline const QString editable = QStringLiteral("AXEditable");
inline const QString position = QStringLiteral("AXPosition");
inline const QString size = QStringLiteral("AXSize");
inline const QString selectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString markedText = QStringLiteral("AXMarkedText");
inline const QString markedTextRange = QStringLiteral("AXMarkedTextRange");
inline const QString children = QStringLiteral("AXChildren");
inline const QString childrenInNavigationOrder = QStringLiteral("AXChildrenInNavigationOrder");
inline const QString visibleChildren = QStringLiteral("AXVisibleChildren");
inline const QString rows = QStringLiteral("AXRows");
inline const QString contents = QStringLiteral("AXContents");
inline const QString parent = QStringLiteral("AXParent");
inline const QString windows = QStringLiteral("AXWindows");
inline const QString focusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString mainWindow = QStringLiteral("AXMainWindow");
inline const QString focusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString highestEditableAncestor = QStringLiteral("AXHighestEditableAncestor");
inline const QString editableAncestor = QStringLiteral("AXEditableAncestor");
// Web engines: the element's class attribute split at white space, and its id.
inline const QString domClassList = QStringLiteral("AXDOMClassList");
inline const QString domIdentifier = QStringLiteral("AXDOMIdentifier");
// A link's target and a document's address, as text.
inline const QString url = QStringLiteral("AXURL");
inline const QString document = QStringLiteral("AXDocument");
}

// Action names.
namespace AccessibilityAction {
// Presses a button, row or link: whichever of the element's actions clicks or activates it.
inline const QString press = QStringLiteral("AXPress");
}

// The accessibility trees of other applications. Every call blocks its thread for at
// most its time-out (another application may hang); callers on the main thread go
// through AccessibilityCalls, which runs them elsewhere. Callable from any thread.
class AccessibilityService {
public:
    using Timeout = std::chrono::milliseconds;

    virtual ~AccessibilityService() = default;

    // Trusted: accessibility is switched on and synthetic keys can be sent.
    virtual bool isTrusted() = 0;
    // Switches accessibility on, once per run; the result is not awaited.
    virtual void requestTrust() = 0;
    // A password field has the keyboard, so typed and pasted keys are protected.
    virtual bool isSecureEventInputEnabled() = 0;

    // The element of a running application; none when it publishes no tree.
    virtual std::optional<AccessibleElement> applicationElement(qint64 processIdentifier, Timeout timeout) = 0;
    // The focused element of the whole desktop.
    virtual AccessibleRead systemFocusedElement(Timeout timeout) = 0;
    virtual AccessibleRead read(const AccessibleElement& element, const QString& attribute, Timeout timeout) = 0;
    // None: the query itself failed.
    virtual std::optional<bool> isSettable(const AccessibleElement& element, const QString& attribute, Timeout timeout) = 0;
    virtual std::optional<qint64> processIdentifier(const AccessibleElement& element, Timeout timeout) = 0;
    // The deepest element of the application under a screen point (top-left origin).
    virtual AccessibleRead elementAtPosition(const AccessibleElement& application, QPointF point, Timeout timeout) = 0;
    virtual QStringList attributeNames(const AccessibleElement& element, Timeout timeout) = 0;
    // Asks a web-engine application for its full tree.
    virtual void enableEnhancedAccessibility(const AccessibleElement& application, Timeout timeout) = 0;

    // The actions the element offers; none when they cannot be read. A backend that knows
    // no actions offers none.
    virtual std::optional<QStringList> actionNames(const AccessibleElement& element, Timeout timeout);
    // Performs one action; true when the application reports success.
    virtual bool performAction(const AccessibleElement& element, const QString& action, Timeout timeout);

    // One look at the trees: while a batch is open on a thread, the service may answer a
    // read it has already made on that thread (a failed one too) from that first answer
    // instead of asking the application again. Checks that read one element many times
    // then cost one round trip per attribute. Batches nest; actions are never held back.
    class ReadBatch {
    public:
        explicit ReadBatch(AccessibilityService& service)
            : m_service(service)
        {
            m_service.beginReadBatch();
        }
        ~ReadBatch() { m_service.endReadBatch(); }
        ReadBatch(const ReadBatch&) = delete;
        ReadBatch& operator=(const ReadBatch&) = delete;

    private:
        AccessibilityService& m_service;
    };
    // Drops what the open batch of this thread holds: the next reads ask again (a retry
    // after a wait).
    virtual void refreshReadBatch() { }
    // Inside a batch, asks for these attributes of the element at once: their reads that
    // follow share one round trip, and nothing more of the element is read ahead (a poll
    // that reads the same few attributes each time asks for no more than those).
    virtual void readAhead(const AccessibleElement& element, const QStringList& attributes, Timeout timeout) { }

    // A field's text in as few calls as the backend needs: none for a password field or one
    // whose role does not come in time (the role is asked first, the text only after).
    virtual AccessibleRead fieldValue(const AccessibleElement& element, Timeout timeout);

    // What applications announced, so that a watcher of one field can tell without asking
    // them that nothing moved. None: the backend hears no such announcements, and callers
    // look each time.
    struct FocusAnnouncements {
        // Grows with each move of the desktop's focus (an element gaining or losing it, its
        // application going away).
        quint64 moves = 0;
        std::optional<AccessibleElement> focused;
    };
    virtual std::optional<FocusAnnouncements> focusAnnouncements() { return std::nullopt; }
    // Starts or ends hearing the element's announced text changes; calls nest.
    virtual void followTextChanges(const AccessibleElement& element, bool follow) { }
    // The text changes the element announced while followed; none when it is not followed
    // or the backend hears no such announcements.
    virtual std::optional<quint64> announcedTextChanges(const AccessibleElement& element) { return std::nullopt; }

protected:
    virtual void beginReadBatch() { }
    virtual void endReadBatch() { }
};
