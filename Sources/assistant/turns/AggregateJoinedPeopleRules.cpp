/*
 * Decides by fixed phrases whether a prompt belongs to the running count of people, and finds or
 * opens the session for it. The predicates only read the prompt and share one matcher;
 * resolveSession combines two of them with the store's recent session and is the one function here
 * that can start a session.
 */
#include "assistant/turns/AggregateJoinedPeopleRules.h"

#include "store/AssistantStore.h"

#include <initializer_list>

namespace AggregateJoinedPeopleRules {
namespace {

bool containsAny(const QString& prompt, std::initializer_list<const char16_t*> phrases)
{
    // Only the prompt is lowered, so Latin phrases in the lists must be written in lower case or
    // they never match.
    const QString lowered = prompt.toLower();
    for (const char16_t* phrase : phrases) {
        if (lowered.contains(QString::fromUtf16(phrase)))
            return true;
    }
    return false;
}

} // namespace

bool hasCountingKeyword(const QString& prompt)
{
    return containsAny(prompt, {u"today", u"joined the group", u"涨了多少粉", u"多少粉", u"人名", u"排重", u"多少人", u"去重"});
}

bool isFollowup(const QString& prompt)
{
    return containsAny(prompt, {u"好几屏", u"好几瓶", u"这一屏", u"这一瓶", u"包括这里", u"还不全", u"总共", u"一共",
                                u"到底多少", u"我们要的是", u"继续统计", u"继续算", u"这些记录"});
}

bool asksForFinalCount(const QString& prompt)
{
    return containsAny(prompt, {u"总共", u"一共", u"到底多少", u"好几屏", u"好几瓶", u"我们要的是", u"去重后", u"累计"});
}

bool shouldComplete(const QString& prompt)
{
    return containsAny(prompt, {u"总共", u"一共", u"最终", u"就这些", u"结论", u"累计"});
}

std::optional<ConversationSession> resolveSession(const QString& prompt, const std::optional<QUrl>& screenshotURL,
                                                  AssistantStore& store, const QDateTime& now)
{
    const std::optional<ConversationSession> recent = store.recentAggregateJoinedPeopleSession(now);
    if (!screenshotURL)
        return recent && isFollowup(prompt) ? recent : std::nullopt;
    // With a screenshot, "多少人" is enough to open a count, while "继续算" needs a recent session to
    // continue. Without a screenshot, even "多少人" alone returns nothing.
    if (!hasCountingKeyword(prompt) && !(recent && isFollowup(prompt)))
        return std::nullopt;
    // The previous turn's application: this turn publishes its own frame and package later.
    std::optional<QString> appName;
    if (const auto package = store.lastContextPackage())
        appName = package->environment.frontmostAppName;
    // Used only when the last package is absent or names no application.
    if (!appName) {
        if (const auto frame = store.lastNeedFrame())
            appName = frame->object;
    }
    return store.startOrContinueAggregateJoinedPeopleSession(sessionGoal, appName, screenshotURL->toLocalFile());
}

} // namespace AggregateJoinedPeopleRules
