#include "platform/RunningApplications.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <utility>

std::optional<qint64> RunningApplications::frontmostProcessIdentifier()
{
    const std::optional<RunningApplication> application = frontmost();
    if (!application)
        return std::nullopt;
    return application->processIdentifier;
}

bool RunningApplications::isFrontmost(qint64 processIdentifier)
{
    return frontmostProcessIdentifier() == processIdentifier;
}

QCoro::Task<std::optional<RunningApplication>> RunningApplications::frontmostAsync()
{
    co_return frontmost();
}

QCoro::Task<std::optional<qint64>> RunningApplications::frontmostProcessIdentifierAsync()
{
    co_return frontmostProcessIdentifier();
}

QCoro::Task<bool> RunningApplications::isFrontmostAsync(qint64 processIdentifier)
{
    auto looking = frontmostProcessIdentifierAsync();
    const std::optional<qint64> front = co_await std::move(looking);
    co_return front == processIdentifier;
}

QCoro::Task<std::optional<RunningApplication>> RunningApplications::applicationAsync(qint64 processIdentifier)
{
    co_return application(processIdentifier);
}

std::optional<QString> RunningApplications::bundleIdentifierForWindowClass(const QString& windowClass)
{
    const QString key = windowClass.trimmed().toLower();
    if (key.isEmpty())
        return std::nullopt;
    // The window classes of Linux builds of applications the program knows by bundle.
    static const std::array<std::pair<const char*, const char*>, 22> table = {{
        {"google-chrome", "com.google.Chrome"},
        {"google-chrome-beta", "com.google.Chrome.beta"},
        {"chromium", "org.chromium.Chromium"},
        {"chromium-browser", "org.chromium.Chromium"},
        {"microsoft-edge", "com.microsoft.edgemac"},
        {"firefox", "org.mozilla.firefox"},
        {"firefox-esr", "org.mozilla.firefox"},
        {"navigator", "org.mozilla.firefox"},
        {"slack", "com.tinyspeck.slackmacgap"},
        {"discord", "com.hnc.discord"},
        {"microsoft teams - preview", "com.microsoft.teams"},
        {"teams-for-linux", "com.microsoft.teams2"},
        {"telegramdesktop", "ru.keepcoder.Telegram"},
        {"telegram-desktop", "ru.keepcoder.Telegram"},
        {"whatsapp", "net.whatsapp.WhatsApp"},
        {"wechat", "com.tencent.xinWeChat"},
        {"feishu", "com.bytedance.lark"},
        {"lark", "com.bytedance.lark"},
        {"code", "com.microsoft.VSCode"},
        {"obsidian", "md.obsidian"},
        {"notion-app", "notion.id"},
        {"thunderbird", "org.mozilla.thunderbird"},
    }};
    for (const auto& [windowClassName, bundle] : table) {
        if (key == QLatin1String(windowClassName))
            return QString::fromLatin1(bundle);
    }
    return key;
}

std::optional<quint64> RunningApplications::processStartTime(qint64 processIdentifier)
{
    if (processIdentifier <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processIdentifier));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // A zombie has exited already.
    if (fields.isEmpty() || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    // After the name: state is field 3 of the line, start time field 22.
    constexpr qsizetype startTimeIndex = 22 - 3;
    if (fields.size() <= startTimeIndex)
        return std::nullopt;
    bool ok = false;
    const quint64 value = fields.at(startTimeIndex).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString RunningApplications::executablePath(qint64 processIdentifier)
{
    if (processIdentifier <= 0)
        return {};
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(processIdentifier)).canonicalFilePath();
}
