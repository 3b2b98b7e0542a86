#pragma once

#include <QString>

#include <optional>

// Whether a conversation read later is the one a reply was drafted for, and whether a
// name stands in a text as a token of its own. Pure.
namespace ReplyConversationIdentityMatcher {

// Equal identifiers decide; otherwise the groups, then the topics (one edit allowed
// between topics of 5 characters or more), else the titles, compared folded and without
// spaces, punctuation or symbols.
bool matches(const std::optional<QString>& expectedID, const std::optional<QString>& expectedTitle,
             const std::optional<QString>& expectedGroup, const std::optional<QString>& expectedTopic,
             const std::optional<QString>& currentID, const std::optional<QString>& currentTitle,
             const std::optional<QString>& currentGroup, const std::optional<QString>& currentTopic);

// The folded needle (white space removed, which may stand between its characters on one
// line) occurs in the folded haystack, not touching a letter, number, mark, "_", ".", "@"
// or "-".
bool hasTextEvidence(const QString& needle, const QString& haystack);

// Folded, only letters, marks and numbers kept, lower-cased.
QString normalized(const std::optional<QString>& text);

} // namespace ReplyConversationIdentityMatcher
