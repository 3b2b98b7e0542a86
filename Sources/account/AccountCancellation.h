#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>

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

    // Awaits the next `woke`. The awaiting coroutine is resumed from `receiver`'s event queue,
    // never inside the emitter, and at most once: a second wake emitted before the first was
    // delivered finds no connection, so it cannot resume a wait that has already ended.
    class NextWake {
    public:
        NextWake(AccountCancellation* source, QObject* receiver);
        ~NextWake();

        bool await_ready() const noexcept { return !m_source; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        QPointer<AccountCancellation> m_source;
        QObject* m_receiver;
        QMetaObject::Connection m_connection;
    };

signals:
    void cancelled();
    void woke();

private:
    bool m_cancelled = false;
    quint64 m_ticket = 0;
};
