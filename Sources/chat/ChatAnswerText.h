#pragma once

#include "configuration/L10n.h"
#include "model/assistant/AssistantNote.h"

#include <QString>

// The answers the assistant composes itself and keeps in the chat history in Chinese (a
// request that failed, a reply draft's outcome), shown in the interface language. Only the
// frame of such an answer is ours to translate: the draft and its check text, as the model
// wrote them, and any answer of the model stay as written, even one that happens to read
// like one of our texts ("关闭").
namespace ChatAnswerText {

// A stored answer as the user reads it now: translated only when the program wrote it.
QString displayed(const AssistantNote& answer);
// A text the program composed, as the user reads it now.
QString displayed(const QString& stored);
// With a given language and catalogue (`templates` made from it by L10n).
QString displayed(const QString& stored, InterfaceLanguage language, const L10n::Catalog& catalog,
                  const QList<L10n::MessageTemplate>& templates);
// A text streamed into the pending answer: the model's, as written, but for our preview of
// a reply draft while it is pasted.
QString displayedStream(const QString& streamed);

// The frames recognised, untranslated (each is a catalogue text).
QStringList frames();

} // namespace ChatAnswerText
