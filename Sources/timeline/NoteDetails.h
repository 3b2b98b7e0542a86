#pragma once

#include "timeline/NoteDetailText.h"

#include <optional>

struct AssistantNote;
struct AssistantImageRoutingSnapshot;
struct IntentClassifierContextSnapshot;
struct SpeechTranscriptionContext;

// The capture page's one-line and small-section summaries of a note, in the interface
// language; each is computed from the note's records alone.
namespace NoteDetails {

// The wait after the end of the recording: three numbers with the polishing outcome
// when the recognition and polishing times are known, else the short untranslated form.
// None without a total time.
std::optional<QString> latencyLine(const AssistantNote& note);

// The hot words sent to speech recognition.
DetailSection asrContext(const SpeechTranscriptionContext& context, const std::optional<QString>& provider);
// What the intent classifier was given; the recent inputs form the one block.
DetailSection intentClassifierContext(const IntentClassifierContextSnapshot& context);
// Whether the assistant sent a screenshot, and why.
DetailSection imageRouting(const AssistantImageRoutingSnapshot& routing);

// The original transcription when it differs from the final text (both trimmed).
std::optional<QString> originalTranscription(const AssistantNote& note);

} // namespace NoteDetails
