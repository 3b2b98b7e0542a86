/*
 * Sets the flag before emitting, so slots see isFinished() as true.
 */
#include "store/ScreenshotSessionHandle.h"

void ScreenshotSessionHandle::markFinished()
{
    m_finished = true;
    emit finished();
}
