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

// Asks the window manager to activate `application` (`activate` none: only looks), then
// waits, up to 2 s, until it is the application in front; `inFront` hears of it then. Each
// look is asynchronous: on some desktops the applications themselves answer it.
QCoro::Task<bool> bringToFront(std::shared_ptr<RunningApplications> applications,
                               std::function<QCoro::Task<bool>(RunningApplication)> activate,
                               std::function<void(const RunningApplication&)> inFront, RunningApplication application);

// The target as it is now: the front application's focus and window title, and the
// conversation `locator` (when given) names in the front window.
QCoro::Task<ReplyTargetReading> readTarget(PlatformServices platform, std::shared_ptr<VoiceConversationLocator> locator);

} // namespace ReplyTargetServices
