/*
 * Finds transcripts, finished states and error texts in JSON replies by depth-first walks that
 * stop at the first usable text. The public readers start one of three private walks at depth 0:
 * one for general replies, one for Doubao stream results and one for keys chosen by the caller.
 * The finished check and both error readers build on the keyed walk. An empty optional means that
 * a branch held nothing, which sends the walk on to the next key or element. Nothing but constant
 * lists is shared, so calls may come in any order.
 */
#include "speech/RecognitionResultReaders.h"

#include "speech/capture/AudioPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace SpeechTranscriptionService {

namespace {

// The order is the precedence: {"delta":"a","text":"b"} gives "b", although "delta" sorts first in
// the object.
const QStringList transcriptTextKeys {"text", "transcript", "sentence", "delta", "content"};
const QStringList transcriptContainerKeys {"result", "data", "payload", "response", "choices",
                                           "utterances", "segments", "items", "alternatives"};
// Narrower than the general text keys: a stream object holding just "delta" or "content" gives no
// text.
const QStringList streamTextKeys {"text", "transcript", "sentence"};
const QStringList statusKeys {"status", "state", "phase", "type"};
// Status and error texts are never transcripts, wherever the walk meets them.
const QStringList nonTranscriptKeys {"status", "state", "phase", "type", "message", "error", "detail", "err_msg"};
const QStringList terminalStatusWords {"complete", "completed", "final", "done", "success", "successful", "succeeded"};
// Deeper values than this are not read: nothing a service sends nests so far, and the
// walk must not exhaust the stack of the thread that reads a hostile reply.
constexpr int maximumDepth = 256;

std::optional<QString> nonBlankString(const QJsonValue& value)
{
    return value.isString() ? trimmedTranscript(value.toString()) : std::nullopt;
}

// Looks at the object's direct strings and does not descend. A missing, blank or non-string value
// passes the turn to the next key, so {"text":" ","sentence":"hi"} gives "hi".
std::optional<QString> firstStreamText(const QJsonObject& object)
{
    for (const QString& key : streamTextKeys) {
        if (auto text = nonBlankString(object.value(key)))
            return text;
    }
    return std::nullopt;
}

// Shared walk of the two key readers; `bareStrings` says whether a string reached
// outside the keys counts. Each value is visited once: the second pass skips the keys the
// first one searched.
std::optional<QString> searchUnderKeys(const QJsonValue& value, const QStringList& keys, bool bareStrings, int depth)
{
    // Gives up this branch alone; the callers go on with its siblings. The root is depth 0, so a
    // value at depth 256 is still read.
    if (depth > maximumDepth)
        return std::nullopt;
    if (value.isString())
        return bareStrings ? trimmedTranscript(value.toString()) : std::nullopt;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const QString& key : keys) {
            const auto found = object.constFind(key);
            if (found == object.constEnd())
                continue;
            // Must be handled here and not by recursion: one level down the key is no longer
            // known, and with `bareStrings` false the string would be dropped.
            if (found->isString()) {
                if (auto text = trimmedTranscript(found->toString()))
                    return text;
                continue;
            }
            // A key's whole subtree comes before the next key. For the keys "message", "error" and
            // the value {"message":{"code":"x"},"error":"y"}, the result is "x" with `bareStrings`
            // and "y" without.
            if (auto text = searchUnderKeys(*found, keys, bareStrings, depth + 1))
                return text;
        }
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (keys.contains(it.key()))
                continue;
            if (auto text = searchUnderKeys(*it, keys, bareStrings, depth + 1))
                return text;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = searchUnderKeys(element, keys, bareStrings, depth + 1))
                return text;
        }
    }
    return std::nullopt;
}

bool hasTerminalWord(const QString& status)
{
    // Whole words only: "incomplete" or "finalizing" are not finished, and a status like
    // "conversation.item.completed" or "TASK_DONE" is.
    static const QRegularExpression separators(QStringLiteral("[^a-z]+"));
    // Lowercasing has to come first, because the pattern treats capitals as separators: "DONE"
    // would otherwise leave no word at all.
    const QStringList words = status.toLower().split(separators, Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (terminalStatusWords.contains(word))
            return true;
    }
    return false;
}

// A text key may hold an object or array as well as a string, since its value is walked like any
// other: {"text":{"content":"hi"}} gives "hi".
std::optional<QString> transcriptWithin(const QJsonValue& value, int depth)
{
    if (depth > maximumDepth)
        return std::nullopt;
    if (value.isString())
        return trimmedTranscript(value.toString());
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // All text keys of an object are tried before its first container key, so
        // {"result":"a","content":"b"} gives "b".
        for (const QStringList* keys : {&transcriptTextKeys, &transcriptContainerKeys}) {
            for (const QString& key : *keys) {
                const auto found = object.constFind(key);
                if (found == object.constEnd())
                    continue;
                if (auto text = transcriptWithin(*found, depth + 1))
                    return text;
            }
        }
        // The keys above were searched already: visiting them again doubles the work at
        // every level of nesting.
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (transcriptTextKeys.contains(it.key()) || transcriptContainerKeys.contains(it.key()))
                continue;
            // Skips just strings held directly; an object or array under such a key is still
            // walked, so {"type":{"text":"hi"}} gives "hi".
            if (it->isString() && nonTranscriptKeys.contains(it.key()))
                continue;
            if (auto text = transcriptWithin(*it, depth + 1))
                return text;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = transcriptWithin(element, depth + 1))
                return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> doubaoStreamTranscriptWithin(const QJsonValue& value, int depth)
{
    if (depth > maximumDepth)
        return std::nullopt;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonValue utterances = object.value(QStringLiteral("utterances"));
        if (utterances.isArray()) {
            const QJsonArray list = utterances.toArray();
            // One element that is not an object rules out the whole list, and the walk falls back
            // to "result" and the object's own text. An empty list passes this test but joins to
            // nothing, with the same fallback.
            const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
            if (allObjects) {
                if (auto text = joinDoubaoUtterances(list))
                    return text;
            }
        }
        // The nested result wins over the object's own text: {"text":"a","result":{"text":"b"}}
        // gives "b".
        if (object.contains(QStringLiteral("result"))) {
            if (auto text = doubaoStreamTranscriptWithin(object.value(QStringLiteral("result")), depth + 1))
                return text;
        }
        return firstStreamText(object);
    }
    if (value.isArray()) {
        // Takes the first element with a text; unlike utterances, the elements of a plain array
        // are not joined.
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = doubaoStreamTranscriptWithin(element, depth + 1))
                return text;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> extractTranscript(const QJsonValue& value)
{
    return transcriptWithin(value, 0);
}

std::optional<QString> extractDoubaoStreamTranscript(const QJsonValue& value)
{
    return doubaoStreamTranscriptWithin(value, 0);
}

std::optional<QString> joinDoubaoUtterances(const QJsonArray& utterances)
{
    QString joined;
    bool any = false;
    for (const QJsonValue& utterance : utterances) {
        // Each text is already trimmed when it is appended, so "ab " and "cd" give "abcd". An
        // element that is not an object converts to an empty one and adds nothing.
        if (auto text = firstStreamText(utterance.toObject())) {
            joined += *text;
            any = true;
        }
    }
    return any ? trimmedTranscript(joined) : std::nullopt;
}

bool isTerminalSuccess(const QJsonValue& value)
{
    // Judges the first status text found, at whatever depth. One without a terminal word does not
    // settle the matter: {"status":"running","is_final":true} still counts as finished through the
    // flag below.
    if (const auto status = extractErrorStringValue(value, statusKeys); status && hasTerminalWord(*status))
        return true;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // The comparison needs a real boolean, so 1 or "true" does not count. A false value does
        // not end the check either; "final" is still read. Both flags are looked up on the
        // outermost object alone.
        if (object.value(QStringLiteral("is_final")) == QJsonValue(true))
            return true;
        const QJsonValue final = object.value(QStringLiteral("final"));
        if (final.isBool())
            return final.toBool();
    }
    return false;
}

std::optional<QString> extractStringValue(const QJsonValue& value, const QStringList& keys)
{
    return searchUnderKeys(value, keys, true, 0);
}

std::optional<QString> extractErrorStringValue(const QJsonValue& value, const QStringList& keys)
{
    return searchUnderKeys(value, keys, false, 0);
}

const QStringList& errorTextKeys()
{
    // Built on the first call and kept until the process ends, so callers may hold on to the
    // reference.
    static const QStringList keys {"message", "error", "detail", "err_msg"};
    return keys;
}

std::optional<QString> extractErrorMessage(const QByteArray& body)
{
    const QJsonValue parsed = parseJson(body);
    if (parsed.isUndefined())
        return std::nullopt;
    // Accepts a string outside the error keys as a last resort: the body {"code":"E1"} gives "E1",
    // while the overload for a decoded value gives none.
    return extractStringValue(parsed, errorTextKeys());
}

std::optional<QString> extractErrorMessage(const QJsonValue& value)
{
    return extractErrorStringValue(value, errorTextKeys());
}

QJsonValue parseJson(const QByteArray& body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Undefined marks the failure, which keeps it distinct from an empty object or array. An empty
    // body is a parse error and ends here too.
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace SpeechTranscriptionService
