#include "platform/linux/ProcessScreenshotTool.h"

#include "platform/screen/ScreenCaptureFailure.h"

#include <QElapsedTimer>
#include <QProcess>

ProcessScreenshotTool::ProcessScreenshotTool()
    : ProcessScreenshotTool(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root")},
                            QStringLiteral("png:"))
{
}

ProcessScreenshotTool::ProcessScreenshotTool(QString program, QStringList leadingArguments, QString pathPrefix)
    : m_program(std::move(program))
    , m_arguments(std::move(leadingArguments))
    , m_pathPrefix(std::move(pathPrefix))
{
}

ScreenshotTool::Run ProcessScreenshotTool::captureScreen(const QString& path, std::chrono::milliseconds deadline)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer elapsed;
    elapsed.start();
    process.start(m_program, m_arguments + QStringList{m_pathPrefix + path});
    if (!process.waitForStarted(int(deadline.count())))
        throw ScreenCaptureFailure(QStringLiteral("Could not start %1: %2").arg(m_program, process.errorString()));
    const int left = int(std::max<qint64>(0, deadline.count() - elapsed.elapsed()));
    if (!process.waitForFinished(left)) {
        process.kill();
        process.waitForFinished(2000);
        return {.exitStatus = -1, .timedOut = true};
    }
    return {.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1};
}
