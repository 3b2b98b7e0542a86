#pragma once

#include "model/assistant/ConversationSession.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class AssistantStore;

// Ties a turn to the one long counting task: how many distinct people joined, counted
// across several screenshots of a list. Every phrase list matches by plain containment in
// the lower-cased prompt.
namespace AggregateJoinedPeopleRules {

inline const QString sessionGoal = QStringLiteral("跨多屏统计 Today 后新增人数并去重");

bool hasCountingKeyword(const QString& prompt);
bool isFollowup(const QString& prompt);
// The prompt asks for the total of the open count.
bool asksForFinalCount(const QString& prompt);
// The prompt closes the count once it is answered.
bool shouldComplete(const QString& prompt);

// The counting session this turn belongs to, if any. A screenshot turn with a counting
// keyword, or with a follow-up phrase while a recent session exists, starts or continues
// the session in the store; a text turn only finds a recent one by a follow-up phrase.
std::optional<ConversationSession> resolveSession(const QString& prompt, const std::optional<QUrl>& screenshotURL,
                                                  AssistantStore& store, const QDateTime& now);

} // namespace AggregateJoinedPeopleRules
