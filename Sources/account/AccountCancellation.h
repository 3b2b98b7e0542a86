#pragma once

#include <QObject>

// Cancels one sign-in: its pending request is aborted and its wait between polls ends
// at once. `woke` also fires when a wait ends normally and when the object goes away,
// so an awaiting coroutine is never left hanging.
class AccountCancellation final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AccountCancellation() override;

    bool isCancelled() const { return m_cancelled; }
    void cancel();

    // A wait in progress; `wake(ticket)` ends it only while it is the current one.
    quint64 beginWait() { return ++m_ticket; }
    void wake(quint64 ticket);

signals:
    void cancelled();
    void woke();

private:
    bool m_cancelled = false;
    quint64 m_ticket = 0;
};
