#pragma once

#include "assistant/reply/ReplyScenarioContracts.h"

// The chat channel of the frontmost application, by names in its name, identifier or
// surface (Telegram first). Pure.
namespace ReplyChannelResolver {

ReplyChannel resolve(const std::optional<QString>& appName, const std::optional<QString>& bundleIdentifier,
                     const std::optional<QString>& surface);

} // namespace ReplyChannelResolver
