#pragma once

#include "model/json/EnumStrings.h"

#include <QString>

// Where the text of a finished voice input goes.
enum class VoiceInputDestination { targetApp, assistantComposer, aiAssistantDirect };

template <>
struct EnumTraits<VoiceInputDestination> {
    static constexpr const char* typeName = "VoiceInputDestination";
    static constexpr EnumName<VoiceInputDestination> names[] = {
        {VoiceInputDestination::targetApp, "targetApp"},
        {VoiceInputDestination::assistantComposer, "assistantComposer"},
        {VoiceInputDestination::aiAssistantDirect, "aiAssistantDirect"},
    };
};

struct VoiceInputRouteDecision {
    VoiceInputDestination destination;
    // "explicitAssistantMode", "assistantComposerFocused", "externalFocusedTextInput" or
    // "defaultDictation".
    QString reason;

    bool operator==(const VoiceInputRouteDecision&) const = default;
};

// Pure rules: where a voice input goes, and whether the chat panel's composer really has
// the keyboard. Callable from any thread.
namespace VoiceInputRoutePolicy {

VoiceInputRouteDecision decide(bool assistantComposerFocused, bool externalFocusedTextInput, bool explicitAssistantMode);

// The composer's own report is taken but does not decide: the panel's first responder does.
bool assistantComposerIsFocused(bool appIsActive, bool panelVisible, bool panelMinimized, bool panelIsKeyWindow,
                                bool reportedComposerFocused, bool firstResponderIsComposer, bool panelIsNonactivating);

// "assistantComposerFocused=… externalFocusedTextInput=… explicitAssistantMode=…
// finalDestination=… reason=…", the voice flow's route line.
QString logDescription(bool assistantComposerFocused, bool externalFocusedTextInput, bool explicitAssistantMode,
                       const VoiceInputRouteDecision& decision);

} // namespace VoiceInputRoutePolicy
