#include "platform/linux/PingLatencyProbe.h"

#include <QProcess>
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
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments(host));
    if (!process.waitForStarted(2000))
        return std::nullopt;
    // One second for the reply, plus time for name resolution; never longer.
    if (!process.waitForFinished(4000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray output = process.readAll();
    const QString text = QString::fromUtf8(output);
    if (text.toUtf8() != output)
        return std::nullopt; // not UTF-8
    return text;
}
