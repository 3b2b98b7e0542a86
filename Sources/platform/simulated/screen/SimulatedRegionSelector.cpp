/*
 * Counts each selection, then throws if a launch failure is set or returns the scripted picture.
 */
#include "platform/simulated/screen/SimulatedRegionSelector.h"

#include "platform/screen/ScreenCaptureFailure.h"

QCoro::Task<std::optional<QImage>> SimulatedRegionSelector::selectRegion()
{
    ++m_selections;
    if (m_launchFailure)
        throw ScreenCaptureFailure(*m_launchFailure);
    co_return m_picture;
}
