#include "platform/simulated/screen/SimulatedScreenshotTool.h"

#include "platform/screen/ScreenCaptureFailure.h"

#include <QFile>

ScreenshotTool::Run SimulatedScreenshotTool::captureScreen(const QString& path, std::chrono::milliseconds deadline)
{
    QMutexLocker lock(&m_mutex);
    ++m_runs;
    m_lastDeadline = deadline;
    if (m_launchFailure)
        throw ScreenCaptureFailure(*m_launchFailure);
    if (m_hangs)
        return {.exitStatus = -1, .timedOut = true};
    if (m_bytes) {
        // Written with the default mode, as a real tool would.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(*m_bytes);
    }
    return {.exitStatus = m_status};
}

void SimulatedScreenshotTool::setOutcome(std::optional<QByteArray> fileBytes, int status)
{
    QMutexLocker lock(&m_mutex);
    m_bytes = std::move(fileBytes);
    m_status = status;
}

void SimulatedScreenshotTool::setHangs(bool hangs)
{
    QMutexLocker lock(&m_mutex);
    m_hangs = hangs;
}

void SimulatedScreenshotTool::setLaunchFailure(std::optional<QString> description)
{
    QMutexLocker lock(&m_mutex);
    m_launchFailure = std::move(description);
}

int SimulatedScreenshotTool::runs() const
{
    QMutexLocker lock(&m_mutex);
    return m_runs;
}

std::chrono::milliseconds SimulatedScreenshotTool::lastDeadline() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastDeadline;
}
