#pragma once

#include "platform/screen/ScreenshotTool.h"

#include <QStringList>

// A command-line screenshot tool run as a child process with an argument list; by
// default ImageMagick's `import -silent -window root png:<path>`.
class ProcessScreenshotTool final : public ScreenshotTool {
public:
    ProcessScreenshotTool();
    // `program` with `leadingArguments`, then `pathPrefix` + the file's path.
    ProcessScreenshotTool(QString program, QStringList leadingArguments, QString pathPrefix);

    Run captureScreen(const QString& path, std::chrono::milliseconds deadline) override;

private:
    QString m_program;
    QStringList m_arguments;
    QString m_pathPrefix;
};
