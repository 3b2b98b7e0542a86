#include "platform/linux/LinuxHotKeyEnvironment.h"

#include "platform/RunningApplications.h"
#include "platform/linux/x11/XcbConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QStringList inputMethodNames {QStringLiteral("ibus-daemon"), QStringLiteral("fcitx5"), QStringLiteral("fcitx"),
                                    QStringLiteral("uim-xim"), QStringLiteral("scim"), QStringLiteral("kime"),
                                    QStringLiteral("nimf"), QStringLiteral("hime"), QStringLiteral("gcin")};

QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.read(256)).trimmed();
}

} // namespace

LinuxHotKeyEnvironment::LinuxHotKeyEnvironment(std::shared_ptr<RunningApplications> applications, QByteArray displayName)
    : m_applications(std::move(applications))
    , m_displayName(std::move(displayName))
{
}

QList<HotKeyEnvironment::Process> LinuxHotKeyEnvironment::runningProcesses()
{
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());
    QList<Process> processes;
    for (const qint64 pid : pids) {
        const QString name = processName(pid);
        if (name.isEmpty())
            continue;
        const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        processes.append({pid, name, executable.isEmpty() ? std::nullopt : std::optional<QString>(executable)});
    }
    return processes;
}

QList<HotKeyEnvironment::Process> LinuxHotKeyEnvironment::inputMethodProcesses()
{
    QList<Process> daemons;
    for (const Process& process : runningProcesses()) {
        if (inputMethodNames.contains(process.name.value_or(QString())))
            daemons.append(process);
    }
    return daemons;
}

std::optional<HotKeyEnvironment::Process> LinuxHotKeyEnvironment::frontmost()
{
    const auto application = m_applications ? m_applications->frontmost() : std::nullopt;
    if (!application)
        return std::nullopt;
    return Process {application->processIdentifier, application->localizedName, application->bundleIdentifier};
}

std::optional<std::pair<QStringList, QStringList>> LinuxHotKeyEnvironment::layouts()
{
    if (m_displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    XcbConnection x(m_displayName);
    if (!x.isOpen())
        return std::nullopt;
    const xcb_atom_t atom = x.atom(QByteArrayLiteral("_XKB_RULES_NAMES"), true);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    const auto property = x.reply<xcb_get_property_reply_t>(
        xcb_get_property(x.get(), 0, x.root(), atom, XCB_ATOM_STRING, 0, 1024).sequence);
    if (!property || property->format != 8)
        return std::nullopt;
    // rules, model, layout, variant, options: NUL-separated.
    const QList<QByteArray> fields = QByteArray(static_cast<const char*>(xcb_get_property_value(property.get())),
                                                xcb_get_property_value_length(property.get()))
                                         .split('\0');
    if (fields.size() < 4 || fields.at(2).isEmpty())
        return std::nullopt;
    return std::pair {QString::fromUtf8(fields.at(2)).split(QLatin1Char(',')),
                      QString::fromUtf8(fields.at(3)).split(QLatin1Char(','))};
}

std::optional<QString> LinuxHotKeyEnvironment::currentLayout()
{
    const auto names = layouts();
    if (!names)
        return std::nullopt;
    return names->first.constFirst();
}

std::optional<QList<HotKeyEnvironment::InputSource>> LinuxHotKeyEnvironment::inputSources(const QString& key)
{
    if (key != QLatin1String("AppleSelectedInputSources"))
        return std::nullopt;
    const auto names = layouts();
    if (!names)
        return std::nullopt;
    QList<InputSource> sources;
    for (qsizetype i = 0; i < names->first.size(); ++i) {
        const QString variant = names->second.value(i);
        InputSource source;
        source.layoutName = names->first.at(i) + (variant.isEmpty() ? QString() : QLatin1Char('(') + variant + QLatin1Char(')'));
        sources.append(source);
    }
    return sources;
}
