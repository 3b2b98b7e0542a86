#pragma once

#include <QString>

// Text that looks like a credential (an OpenAI-style secret key, a chat-bot token, or a
// "password: ..." style assignment) is kept out of prompts and hot words.
namespace SensitiveText {

bool containsCredential(const QString& text);

} // namespace SensitiveText
