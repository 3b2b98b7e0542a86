#pragma once

#include "platform/AccessibilityService.h"
#include "platform/PermissionProbe.h"
#include "platform/linux/atspi/AtSpiWire.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Accessibility of other applications over AT-SPI (D-Bus). Every call carries its own
// time-out, never QtDBus's 25 s. The desktop's focus is the element that last announced
// "object:state-changed:focused" while it still reports the focused state; an
// application's focus is the element it last announced, confirmed by one state read,
// else the one its last search found, else a search of its active window that ends
// after `focusSearchDeadline`. Trust is the permission probe's accessibility check.
class AtSpiAccessibilityService final : public QObject, public AccessibilityService {
    Q_OBJECT
public:
    // `sessionBusAddress` empty: the session bus of the environment. Create it on the
    // thread that runs the event loop: focus announcements arrive there.
    // How long a yes of the trust check is kept: a paste asks several times in a quarter second.
    static constexpr std::chrono::seconds trustHeld {1};
    // The whole tree search for an application's focused element, whatever its size.
    static constexpr std::chrono::milliseconds focusSearchDeadline {50};

    explicit AtSpiAccessibilityService(std::shared_ptr<PermissionProbe> permissions, QString sessionBusAddress = {});
    ~AtSpiAccessibilityService() override;

    bool isTrusted() override;
    void requestTrust() override;
    bool isSecureEventInputEnabled() override;
    std::optional<AccessibleElement> applicationElement(qint64 processIdentifier, Timeout timeout) override;
    AccessibleRead systemFocusedElement(Timeout timeout) override;
    AccessibleRead read(const AccessibleElement& element, const QString& attribute, Timeout timeout) override;
    std::optional<bool> isSettable(const AccessibleElement& element, const QString& attribute, Timeout timeout) override;
    std::optional<qint64> processIdentifier(const AccessibleElement& element, Timeout timeout) override;
    AccessibleRead elementAtPosition(const AccessibleElement& application, QPointF point, Timeout timeout) override;
    QStringList attributeNames(const AccessibleElement& element, Timeout timeout) override;
    void enableEnhancedAccessibility(const AccessibleElement& application, Timeout timeout) override;
    // The element's actions, the first one that presses, clicks or activates it named "AXPress".
    std::optional<QStringList> actionNames(const AccessibleElement& element, Timeout timeout) override;
    bool performAction(const AccessibleElement& element, const QString& action, Timeout timeout) override;

    // The accessibility bus; connects (and subscribes to focus events) on first use.
    std::optional<QDBusConnection> bus();
    void refreshReadBatch() override;
    // A field's text is never asked ahead: only `read` asks for it, once the role says it
    // is no password field.
    void readAhead(const AccessibleElement& element, const QStringList& attributes, Timeout timeout) override;
    // The role, then the text: two calls.
    AccessibleRead fieldValue(const AccessibleElement& element, Timeout timeout) override;
    std::optional<FocusAnnouncements> focusAnnouncements() override;
    // Each followed element has a match rule of its own: no other application's text
    // change reaches this program.
    void followTextChanges(const AccessibleElement& element, bool follow) override;
    std::optional<quint64> announcedTextChanges(const AccessibleElement& element) override;

protected:
    void beginReadBatch() override;
    void endReadBatch() override;

private slots:
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void onFocusEvent(const QString& kind, int detail1, int detail2, const QDBusVariant& value, const QDBusMessage& message);
    void onTextChanged(const QString& kind, int detail1, int detail2, const QDBusVariant& value, const QDBusMessage& message);

private:
    struct States {
        quint64 bits = 0;
        bool has(int bit) const { return (bits >> bit) & 1; }
    };
    // The bus if connected already; never connects.
    std::optional<QDBusConnection> connectedBus();
    // Each read's answer keeps its time-out (AtSpiWire::Answer).
    AtSpiWire::Answer<States> states(const AccessibleElement& element, Timeout timeout);
    AtSpiWire::Answer<QString> role(const AccessibleElement& element, Timeout timeout);
    AtSpiWire::Answer<QString> text(const AccessibleElement& element, Timeout timeout);
    AtSpiWire::Answer<QList<AccessibleElement>> children(const AccessibleElement& element, Timeout timeout);
    // None found: timed out when a read of the search did.
    AtSpiWire::Answer<AccessibleElement> focusedDescendant(const AccessibleElement& root, Timeout timeout,
        std::chrono::steady_clock::time_point deadline);
    AtSpiWire::Answer<QList<AccessibleElement>> frames(const AccessibleElement& application, Timeout timeout);
    // The object attributes (name to value) an application gives an element.
    AtSpiWire::Answer<QMap<QString, QString>> objectAttributes(const AccessibleElement& element, Timeout timeout);
    // The element's action names as the application gives them.
    std::optional<QStringList> rawActionNames(const AccessibleElement& element, Timeout timeout);

    std::shared_ptr<PermissionProbe> m_permissions;
    QString m_sessionBusAddress;
    std::mutex m_mutex;
    std::optional<QDBusConnection> m_bus;
    // Unique bus names of the connected bus to their processes.
    QHash<QString, qint64> m_owners;
    // Processes to their application elements, as last found in the registry.
    QHash<qint64, AccessibleElement> m_applications;
    // Until when the last yes of the trust check holds.
    std::optional<std::chrono::steady_clock::time_point> m_trustedUntil;
    std::mutex m_focusMutex;
    std::optional<AccessibleElement> m_lastFocused;
    quint64 m_focusMoves = 0;
    // Followed elements: how many follow each, and the text changes it announced.
    struct TextFollow {
        int followers = 0;
        quint64 changes = 0;
    };
    QHash<AccessibleElement, TextFollow> m_textFollows;
    // Applications (by bus name) to the element each last announced as focused.
    QHash<QString, AccessibleElement> m_announcedFocus;
    // Applications (by bus name) to the active window and focused element their last
    // search found.
    struct FoundFocus {
        AccessibleElement window;
        AccessibleElement element;
    };
    QHash<QString, FoundFocus> m_foundFocus;
    // Applications (by bus name) to the window last found active.
    QHash<QString, AccessibleElement> m_activeWindows;
};
