#pragma once

#include <QString>

#include <optional>

// The one finished text of a reply worth copying alone (the content of its first fenced
// block, or what follows a cue such as "建议回复："), or none. Never the whole reply, never
// a single character. Stateless.
namespace ChatCopyableTextExtractor {

std::optional<QString> extract(const QString& reply);
// Drops one pair of quotes, then one bold wrapper, then "> " quote marks of each line.
QString stripPresentationMarkers(const QString& text);

} // namespace ChatCopyableTextExtractor
