#include "assistant/routing/VoiceInputRoutePolicy.h"

namespace VoiceInputRoutePolicy {

VoiceInputRouteDecision decide(bool assistantComposerFocused, bool externalFocusedTextInput, bool explicitAssistantMode)
{
    if (explicitAssistantMode)
        return {VoiceInputDestination::aiAssistantDirect, QStringLiteral("explicitAssistantMode")};
    if (assistantComposerFocused)
        return {VoiceInputDestination::assistantComposer, QStringLiteral("assistantComposerFocused")};
    if (externalFocusedTextInput)
        return {VoiceInputDestination::targetApp, QStringLiteral("externalFocusedTextInput")};
    return {VoiceInputDestination::targetApp, QStringLiteral("defaultDictation")};
}

bool assistantComposerIsFocused(bool appIsActive, bool panelVisible, bool panelMinimized, bool panelIsKeyWindow,
                                bool reportedComposerFocused, bool firstResponderIsComposer, bool panelIsNonactivating)
{
    Q_UNUSED(reportedComposerFocused);
    return panelVisible && !panelMinimized && panelIsKeyWindow && firstResponderIsComposer
           && (appIsActive || panelIsNonactivating);
}

QString logDescription(bool assistantComposerFocused, bool externalFocusedTextInput, bool explicitAssistantMode,
                       const VoiceInputRouteDecision& decision)
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("assistantComposerFocused=") + flag(assistantComposerFocused)
           + QStringLiteral(" externalFocusedTextInput=") + flag(externalFocusedTextInput)
           + QStringLiteral(" explicitAssistantMode=") + flag(explicitAssistantMode)
           + QStringLiteral(" finalDestination=") + toString(decision.destination) + QStringLiteral(" reason=")
           + decision.reason;
}

} // namespace VoiceInputRoutePolicy
