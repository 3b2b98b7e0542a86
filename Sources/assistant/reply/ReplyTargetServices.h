#pragma once

#include "assistant/reply/ReplyAgentServices.h"

class TargetAppInserter;
class VoiceConversationLocator;
struct PlatformServices;

// The running program's reply side: the landed inserter's paste and accessibility prompt,
// the target read again through the front application's focus (its window title) and
// the conversation locator, and the language recogniser of the platform. The toasts are
// left to the caller.
namespace ReplyTargetServices {

// `inserter` and `locator` must outlive the services.
std::shared_ptr<ReplyAgentServices> make(const PlatformServices& platform, TargetAppInserter& inserter,
                                         std::shared_ptr<VoiceConversationLocator> locator);

// The target as it is now: the front application's focus and window title, and the
// conversation `locator` (when given) names in the front window.
QCoro::Task<ReplyTargetReading> readTarget(PlatformServices platform, std::shared_ptr<VoiceConversationLocator> locator);

} // namespace ReplyTargetServices
