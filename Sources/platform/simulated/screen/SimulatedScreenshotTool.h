#pragma once

#include "platform/screen/ScreenshotTool.h"

#include <QByteArray>
#include <QMutex>

#include <optional>

// A screenshot tool that writes scripted bytes. By default it exits 0 without a file.
class SimulatedScreenshotTool final : public ScreenshotTool {
public:
    Run captureScreen(const QString& path, std::chrono::milliseconds deadline) override;

    // Test face.
    // The tool writes these bytes (none: no file) and exits with `status`.
    void setOutcome(std::optional<QByteArray> fileBytes, int status = 0);
    // The tool hangs until killed at the deadline.
    void setHangs(bool hangs);
    // The tool cannot be started (none: it starts).
    void setLaunchFailure(std::optional<QString> description);
    int runs() const;
    std::chrono::milliseconds lastDeadline() const;

private:
    mutable QMutex m_mutex;
    std::optional<QByteArray> m_bytes;
    int m_status = 0;
    bool m_hangs = false;
    std::optional<QString> m_launchFailure;
    int m_runs = 0;
    std::chrono::milliseconds m_lastDeadline{0};
};
