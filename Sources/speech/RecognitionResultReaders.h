#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Tolerant readers of the speech services' JSON replies, whose shapes differ between
// providers and versions. Pure and recursive; every text found is trimmed and never
// empty. An object's own values are visited in QJsonObject order (sorted by key).
namespace SpeechTranscriptionService {

// The first transcript: a string itself; in an object the text keys ("text",
// "transcript", "sentence", "delta", "content"), then the container keys ("result",
// "data", "payload", "response", "choices", "utterances", "segments", "items",
// "alternatives"), then every other value except the strings held directly by a status or
// error key ("status", "state", "phase", "type", "message", "error", "detail", "err_msg");
// in an array the first element with one.
std::optional<QString> extractTranscript(const QJsonValue& value);

// The text of one Doubao streaming result: its utterances joined, else its "result",
// else its own "text", "transcript" or "sentence". A bare string gives none.
std::optional<QString> extractDoubaoStreamTranscript(const QJsonValue& value);

// The texts of the utterance objects joined without a separator, trimmed.
std::optional<QString> joinDoubaoUtterances(const QJsonArray& utterances);

// Whether the value reports a finished, successful recognition: a status found under
// "status", "state", "phase" or "type" (never another key) holding one of the words
// complete(d), final, done, success(ful), succeeded as a whole word; else an
// "is_final" true; else a boolean "final".
bool isTerminalSuccess(const QJsonValue& value);

// The first non-blank string under one of `keys` (in their order, nested values searched
// the same way), else the first non-blank string anywhere; a bare string is itself.
std::optional<QString> extractStringValue(const QJsonValue& value, const QStringList& keys);

// Like extractStringValue, but only a string stored directly under one of `keys`, at any
// depth, counts; a bare string gives none.
std::optional<QString> extractErrorStringValue(const QJsonValue& value, const QStringList& keys);

// The keys under which the services put their error texts.
const QStringList& errorTextKeys();

// The error text in a reply body (parsed as JSON; none when it does not parse), searched
// with extractStringValue and the error-text keys.
std::optional<QString> extractErrorMessage(const QByteArray& body);
// The error text in a decoded event, found only under the error-text keys.
std::optional<QString> extractErrorMessage(const QJsonValue& value);

// The body as a JSON object or array; Undefined when it is neither.
QJsonValue parseJson(const QByteArray& body);

} // namespace SpeechTranscriptionService
