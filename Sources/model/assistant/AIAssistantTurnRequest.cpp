#include "model/assistant/AIAssistantTurnRequest.h"

#include "model/json/StandardizedPath.h"

#include <QSet>

QList<QUrl> AIAssistantTurnRequest::effectiveImageURLs() const
{
    QSet<QString> seen;
    QList<QUrl> result;
    for (const QUrl& url : imageURLs) {
        const QString path = standardizedPath(url);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        result.append(url);
    }
    return result;
}

QList<AssistantConversationTurn> AIAssistantTurnRequest::previousConversationTurns() const
{
    return AssistantConversationTurnBuilder::make(previousConversationNotes, historyTurns);
}

AssistantConversationTurn AIAssistantTurnRequest::currentConversationTurn() const
{
    QStringList images;
    for (const QUrl& url : effectiveImageURLs())
        images.append(url.isLocalFile() ? url.toLocalFile() : url.path());
    return {
        .id = id,
        .userText = prompt,
        .userImages = images,
        .assistantText = std::nullopt,
        .createdAt = startedAt,
        .isCurrentTurn = true,
    };
}
