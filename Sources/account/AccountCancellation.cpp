#include "account/AccountCancellation.h"

AccountCancellation::~AccountCancellation()
{
    emit woke();
}

void AccountCancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
    emit woke();
}

void AccountCancellation::wake(quint64 ticket)
{
    if (ticket == m_ticket)
        emit woke();
}
