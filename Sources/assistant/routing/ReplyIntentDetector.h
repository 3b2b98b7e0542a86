#pragma once

#include <QString>

// Whether an instruction asks to reply to a message (Chinese phrases only). Pure.
namespace ReplyIntentDetector {

bool matches(const QString& text);

} // namespace ReplyIntentDetector
