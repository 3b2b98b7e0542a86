#pragma once

#include <QString>

// The fixed texts of the reply draft's model requests (they go to the model, never to the
// screen).
namespace ReplyDraftPrompts {

// Appended to the answer system prompt of the research call.
QString researchSystemSuffix();
// The draft request's system prompt: the answer and reply-agent prompts, whether research
// ran (its findings never go here), and the request for {"draft": ..., "observation": ...}.
QString draftSystemPrompt(const QString& answerSystem, const QString& replyAgentSystem, bool researched);
// The draft request's user prompt; `research` none without research.
QString userPrompt(const QString& instruction, const QString& contextJSON, const std::optional<QString>& selectedText,
                   const std::optional<QString>& focusedTextPreview, const std::optional<QString>& research);

} // namespace ReplyDraftPrompts
