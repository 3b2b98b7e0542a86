#include "llm/sentcontext/VoiceConversationTitleRules.h"

#include "llm/client/LLMText.h"

#include <QSet>

#include <algorithm>

namespace {

// Titles of empty windows, input placeholders and list headings of chat applications.
const QSet<QString>& genericTitles()
{
    static const QSet<QString> titles{
        QStringLiteral("window"),        QStringLiteral("untitled"),        QStringLiteral("document"),
        QStringLiteral("text field"),    QStringLiteral("text area"),       QStringLiteral("message"),
        QStringLiteral("composer"),      QStringLiteral("input"),           QStringLiteral("随心输入"),
        QStringLiteral("搜索"),          QStringLiteral("搜索或输入网址"),  QStringLiteral("新标签页"),
        QStringLiteral("新聊天"),        QStringLiteral("开始新聊天"),      QStringLiteral("请输入内容"),
        QStringLiteral("首页"),          QStringLiteral("主页"),            QStringLiteral("私信"),
        QStringLiteral("好友"),          QStringLiteral("通知"),            QStringLiteral("消息"),
        QStringLiteral("home"),          QStringLiteral("friends"),         QStringLiteral("direct messages"),
        QStringLiteral("chats"),
    };
    return titles;
}

bool anyStartsWith(const QStringList& classes, const QString& prefix)
{
    return std::any_of(classes.begin(), classes.end(), [&](const QString& c) { return c.startsWith(prefix); });
}

} // namespace

bool VoiceConversationTitleRules::isUsable(const QString& title, const QStringList& excluding)
{
    const QString folded = LLMText::trimmed(title).toLower();
    if (folded.isEmpty())
        return false;
    for (const QString& exclusion : excluding)
        if (folded == LLMText::trimmed(exclusion).toLower())
            return false;
    return !genericTitles().contains(folded);
}

std::optional<QString> VoiceConversationTitleRules::selectedTitle(const QList<QPair<QString, QString>>& titledElements)
{
    QList<QPair<QString, QString>> kept;
    for (const auto& element : titledElements)
        if (element.second == QLatin1String("AXRow") || element.second == QLatin1String("AXCell"))
            kept.append(element);
    if (kept.isEmpty())
        kept = titledElements;
    QSet<QString> titles;
    for (const auto& element : kept)
        titles.insert(LLMText::trimmed(element.first));
    if (titles.size() != 1 || titles.begin()->isEmpty())
        return std::nullopt;
    return *titles.begin();
}

bool VoiceConversationTitleRules::isSelectedChatRow(const QString& bundle, const QString& role,
                                                    const QStringList& classes, const QStringList& parentClasses)
{
    const QString folded = bundle.toLower();
    if (folded == QLatin1String("com.openai.codex")) {
        return role == QLatin1String("AXButton") && classes.contains(QStringLiteral("sidebar-item"))
            && classes.contains(QStringLiteral("data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover"))
            && classes.contains(QStringLiteral("bg-primary-ghost-hover"));
    }
    if (folded == QLatin1String("com.hnc.discord")) {
        return role == QLatin1String("AXGroup") && anyStartsWith(classes, QStringLiteral("interactiveSelected__"))
            && anyStartsWith(parentClasses, QStringLiteral("channel__"))
            && anyStartsWith(parentClasses, QStringLiteral("dm__"));
    }
    return false;
}
