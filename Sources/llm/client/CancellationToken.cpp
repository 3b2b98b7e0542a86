/*
 * Sets the flag before emitting, so slots already see isCancelled() as true.
 */
#include "llm/client/CancellationToken.h"

void CancellationToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}
