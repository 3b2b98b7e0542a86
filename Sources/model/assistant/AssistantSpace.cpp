/*
 * Maps each assistant space to its fixed Chinese title.
 */
#include "model/assistant/AssistantSpace.h"

QString title(AssistantSpace space)
{
    switch (space) {
    case AssistantSpace::global:
        return QStringLiteral("全局");
    case AssistantSpace::work:
        return QStringLiteral("工作");
    case AssistantSpace::personal:
        return QStringLiteral("生活");
    }
    // Reached only by a value outside the three enumerators.
    return {};
}
