/*
 * Turns a cancel, a wake with the current ticket and the object's destruction into one signal,
 * `woke`, which a NextWake awaiter hands on as a queued resumption.
 */
#include "account/AccountCancellation.h"

AccountCancellation::~AccountCancellation()
{
    emit woke();
}

void AccountCancellation::cancel()
{
    if (m_cancelled)
        return;
    // Set before the signals go out, so a directly connected slot already sees the cancelled
    // state.
    m_cancelled = true;
    emit cancelled();
    emit woke();
}

void AccountCancellation::wake(quint64 ticket)
{
    // With m_ticket at 3, a late wake(2) from an earlier wait does nothing.
    if (ticket == m_ticket)
        emit woke();
}

AccountCancellation::NextWake::NextWake(AccountCancellation* source, QObject* receiver)
    : m_source(source)
    , m_receiver(receiver)
{
}

AccountCancellation::NextWake::~NextWake()
{
    QObject::disconnect(m_connection);
}

void AccountCancellation::NextWake::await_suspend(std::coroutine_handle<> waiting)
{
    m_connection = QObject::connect(
        m_source.data(), &AccountCancellation::woke, m_receiver, [waiting] { waiting.resume(); },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}
