/*
 * Builds prompt texts purely from the arguments, with no shared state, so the functions can be
 * called in any order. The user prompt and the history text are collected as string lists and
 * joined at the end, while the counting rules are appended straight to the summary.
 */
#include "assistant/conversation/AssistantPromptAssembly.h"

#include <QFileInfo>

namespace AssistantPromptAssembly {

QString buildAssistantUserPrompt(const TaskFrame& needFrame, const ContextPackage& contextPackage,
                                 const std::optional<QString>& aggregateJoinedPeopleSessionSummary)
{
    const EnvironmentContext& environment = contextPackage.environment;
    QStringList elements {
        QStringLiteral("当前轮用户请求："),
        needFrame.rawText,
        QStringLiteral("任务卡："),
        QStringLiteral("intent=") + toString(needFrame.surfaceIntent),
        QStringLiteral("goal=") + needFrame.trueGoal,
        QStringLiteral("object=") + needFrame.object,
        QStringLiteral("target=") + toString(needFrame.target),
        QStringLiteral("risk=") + toString(needFrame.riskLevel),
    };
    // The leading line break adds to the one from the join, which puts a blank line before this
    // heading.
    if (aggregateJoinedPeopleSessionSummary)
        elements.append(QStringLiteral("\n当前长任务会话状态：\n") + *aggregateJoinedPeopleSessionSummary);
    // A missing value is written as "nil", while a present but empty one leaves nothing after the
    // equals sign, so the two stay distinguishable.
    elements.append({
        QStringLiteral("当前环境："),
        QStringLiteral("App=") + environment.frontmostAppName.value_or(QStringLiteral("nil")),
        QStringLiteral("selectedText=") + environment.selectedText.value_or(QStringLiteral("nil")),
        QStringLiteral("focusedText=") + environment.focusedTextPreview.value_or(QStringLiteral("nil")),
    });
    // Only the request text can be empty here, since the other elements carry a label. An empty
    // request loses its line, and the task card follows its heading directly; a request of blanks
    // is kept.
    elements.removeAll(QString());
    return elements.join(QLatin1Char('\n'));
}

QString assistantConversationText(const QList<AssistantConversationTurn>& turns)
{
    QStringList blocks;
    for (qsizetype index = 0; index < turns.size(); ++index) {
        const AssistantConversationTurn& turn = turns[index];
        QStringList names;
        // Only the last path component is listed: "/a/b/shot.png" becomes "shot.png".
        for (const QString& path : turn.userImages)
            names.append(QFileInfo(path).fileName());
        const QString images = names.isEmpty() ? QStringLiteral("无") : names.join(QStringLiteral(", "));
        // A stored but empty reply is treated like a missing one and gets the same placeholder.
        const QString reply = turn.assistantText && !turn.assistantText->isEmpty()
            ? *turn.assistantText
            : QStringLiteral("（本轮没有已保存的 Assistant 回复）");
        // The number is filled in before the user's text is appended, so a "%1" typed by the user
        // stays as typed. Counting starts at 1 for the first turn in the list.
        blocks.append(QStringLiteral("历史第%1轮：\n用户：").arg(index + 1) + turn.userText
                      + QStringLiteral("\n本轮图片：") + images + QStringLiteral("\nAssistant：") + reply);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

std::optional<QString> aggregateJoinedPeoplePromptBlock(const std::optional<QString>& summary)
{
    // Only an absent summary gives no block; an empty one still yields the rules, after two line
    // breaks.
    if (!summary)
        return std::nullopt;
    return *summary + QStringLiteral("\n\n针对这一类“多屏累计统计人数”的任务，额外要求：\n")
        + QStringLiteral("1. 如果这张图属于同一连续任务，必须在已有累计集合基础上继续更新，不要重置成“只看当前一屏”。\n")
        + QStringLiteral("2. 先列出这张图里当前新确认到的名字，再给当前累计去重人数。\n")
        + QStringLiteral("3. 如果有遮挡或无法确认的行，单独说明待确认条数。");
}

} // namespace AssistantPromptAssembly
