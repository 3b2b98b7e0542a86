#include "platform/linux/PingLatencyProbe.h"

#include "platform/linux/SpawnedProcess.h"

#include <QStandardPaths>

QStringList PingLatencyProbe::arguments(const QString& host)
{
    return {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"),
            host};
}

std::optional<QString> PingLatencyProbe::ping(const QString& host)
{
    // A host that reads as an option is never handed to the tool.
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return std::nullopt;
    const QString program = QStandardPaths::findExecutable(
        QStringLiteral("ping"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                                 QStringLiteral("/sbin")});
    if (program.isEmpty())
        return std::nullopt;
    // One second for the reply, plus time for name resolution; never longer.
    const std::optional<SpawnedProcess::Result> finished = SpawnedProcess::run(program, arguments(host), std::chrono::seconds(4));
    if (!finished || finished->exitCode != 0)
        return std::nullopt;
    const QByteArray& output = finished->output;
    const QString text = QString::fromUtf8(output);
    if (text.toUtf8() != output)
        return std::nullopt; // not UTF-8
    return text;
}
