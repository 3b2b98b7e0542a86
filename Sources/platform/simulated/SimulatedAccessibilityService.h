#pragma once

#include "platform/AccessibilityService.h"

#include <QHash>
#include <QMutex>
#include <QSet>

#include <functional>

class SimulatedClock;

// A scripted accessibility tree. Tests build applications and elements with attributes,
// set the focus, and make elements slow or hung; every read is recorded.
class SimulatedAccessibilityService final : public AccessibilityService {
public:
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
    std::optional<QStringList> actionNames(const AccessibleElement& element, Timeout timeout) override;
    bool performAction(const AccessibleElement& element, const QString& action, Timeout timeout) override;
    std::optional<FocusAnnouncements> focusAnnouncements() override;
    void followTextChanges(const AccessibleElement& element, bool follow) override;
    std::optional<quint64> announcedTextChanges(const AccessibleElement& element) override;

    // Test face.
    AccessibleElement addApplication(qint64 processIdentifier);
    // Appends a child (to "AXChildren" of the parent) owned by the parent's process.
    AccessibleElement addElement(const AccessibleElement& parent, const QHash<QString, AccessibleValue>& attributes = {});
    void set(const AccessibleElement& element, const QString& attribute, AccessibleValue value);
    // The attribute as the application holds it, read without a delay or a record.
    AccessibleValue stored(const AccessibleElement& element, const QString& attribute) const;
    void setSettable(const AccessibleElement& element, const QString& attribute, bool settable);
    // Off by default. On: the desktop announces each focus move (setSystemFocus) and each
    // change of a followed element's value (set of "AXValue").
    void setAnnounces(bool announces);
    // How many follow the element's text changes.
    int textFollowers(const AccessibleElement& element) const;
    // The system-wide focused element (none: no focus) and the code its read gives.
    void setSystemFocus(std::optional<AccessibleElement> element, int error = AccessibilityError::success);
    // The owner a focused element reports, when it is not its application.
    void setOwner(const AccessibleElement& element, std::optional<qint64> processIdentifier);
    void setTrusted(bool trusted);
    // Each trust read takes this long, as the desktop's answer over the bus does.
    void setTrustDelay(std::chrono::milliseconds delay);
    // Trust reads made on the application's main thread.
    int trustReadsOnMainThread() const;
    void setSecureEventInput(bool enabled);
    // Every read of the element takes this long; longer than a call's time-out, the
    // call ends at its time-out without a value.
    void setDelay(const AccessibleElement& element, std::chrono::milliseconds delay);
    // Every read of a process's elements waits until its time-out (a hung target).
    void setHung(qint64 processIdentifier, bool hung);
    // Delays and hangs pass on `clock` (the reading thread waits for it to be moved on)
    // instead of the system's, and every read of an element takes `readCost` more.
    // None: the system's time again.
    void useClock(SimulatedClock* clock, std::chrono::milliseconds readCost = std::chrono::milliseconds(0));
    // Called on the reading thread as each attribute read begins.
    void setOnRead(std::function<void(const QString& attribute)> onRead);
    // "<object path> <attribute>" of every attribute read, in order.
    QStringList reads() const;
    void clearReads();
    int trustRequests() const;
    QList<qint64> enhancedProcesses() const;
    int readCount() const;
    // The element offers these actions; a refused one is offered but reports failure.
    void setActions(const AccessibleElement& element, const QStringList& actions, const QStringList& refused = {});
    // "<object path> <action>" of every action performed (refused ones too), in order.
    QStringList performedActions() const;

private:
    struct Node {
        qint64 processIdentifier = 0;
        std::optional<qint64> reportedOwner;
        QHash<QString, AccessibleValue> attributes;
        QSet<QString> settable;
        std::optional<QStringList> actions;
        QStringList refusedActions;
        std::chrono::milliseconds delay {0};
    };
    // Waits as the element's delay says; false when the time-out passed first.
    bool wait(const AccessibleElement& element, Timeout timeout);
    AccessibleRead deepestAt(const AccessibleElement& element, QPointF point, int depth);

    mutable QMutex m_mutex;
    QHash<AccessibleElement, Node> m_nodes;
    QHash<qint64, AccessibleElement> m_applications;
    QSet<qint64> m_hung;
    SimulatedClock* m_clock = nullptr;
    std::chrono::milliseconds m_readCost {0};
    std::optional<AccessibleElement> m_systemFocus;
    int m_systemFocusError = AccessibilityError::noValue;
    bool m_trusted = true;
    bool m_secureEventInput = false;
    bool m_announces = false;
    quint64 m_focusMoves = 0;
    QHash<AccessibleElement, std::pair<int, quint64>> m_textFollows;
    int m_trustRequests = 0;
    std::chrono::milliseconds m_trustDelay {0};
    int m_mainThreadTrustReads = 0;
    int m_nextIdentifier = 1;
    QStringList m_reads;
    QList<qint64> m_enhanced;
    std::function<void(const QString&)> m_onRead;
    QStringList m_performed;
};
