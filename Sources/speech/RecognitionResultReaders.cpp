#include "speech/RecognitionResultReaders.h"

#include "speech/AudioPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace SpeechTranscriptionService {

namespace {

const QStringList transcriptTextKeys {"text", "transcript", "sentence", "delta", "content"};
const QStringList transcriptContainerKeys {"result", "data", "payload", "response", "choices",
                                           "utterances", "segments", "items", "alternatives"};
const QStringList streamTextKeys {"text", "transcript", "sentence"};
const QStringList statusKeys {"status", "state", "phase", "type"};
// Status and error texts are never transcripts, wherever the walk meets them.
const QStringList nonTranscriptKeys {"status", "state", "phase", "type", "message", "error", "detail", "err_msg"};
const QStringList terminalStatusWords {"complete", "completed", "final", "done", "success", "successful", "succeeded"};

std::optional<QString> nonBlankString(const QJsonValue& value)
{
    return value.isString() ? trimmedTranscript(value.toString()) : std::nullopt;
}

std::optional<QString> firstStreamText(const QJsonObject& object)
{
    for (const QString& key : streamTextKeys) {
        if (auto text = nonBlankString(object.value(key)))
            return text;
    }
    return std::nullopt;
}

// Shared walk of the two key readers; `bareStrings` says whether a string reached
// outside the keys counts.
std::optional<QString> searchUnderKeys(const QJsonValue& value, const QStringList& keys, bool bareStrings)
{
    if (value.isString())
        return bareStrings ? trimmedTranscript(value.toString()) : std::nullopt;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const QString& key : keys) {
            const auto found = object.constFind(key);
            if (found == object.constEnd())
                continue;
            if (found->isString()) {
                if (auto text = trimmedTranscript(found->toString()))
                    return text;
                continue;
            }
            if (auto text = searchUnderKeys(*found, keys, bareStrings))
                return text;
        }
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (auto text = searchUnderKeys(*it, keys, bareStrings))
                return text;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = searchUnderKeys(element, keys, bareStrings))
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
    const QStringList words = status.toLower().split(separators, Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (terminalStatusWords.contains(word))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> extractTranscript(const QJsonValue& value)
{
    if (value.isString())
        return trimmedTranscript(value.toString());
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (const QStringList* keys : {&transcriptTextKeys, &transcriptContainerKeys}) {
            for (const QString& key : *keys) {
                const auto found = object.constFind(key);
                if (found == object.constEnd())
                    continue;
                if (auto text = extractTranscript(*found))
                    return text;
            }
        }
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it->isString() && nonTranscriptKeys.contains(it.key()))
                continue;
            if (auto text = extractTranscript(*it))
                return text;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = extractTranscript(element))
                return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> extractDoubaoStreamTranscript(const QJsonValue& value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QJsonValue utterances = object.value(QStringLiteral("utterances"));
        if (utterances.isArray()) {
            const QJsonArray list = utterances.toArray();
            const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
            if (allObjects) {
                if (auto text = joinDoubaoUtterances(list))
                    return text;
            }
        }
        if (object.contains(QStringLiteral("result"))) {
            if (auto text = extractDoubaoStreamTranscript(object.value(QStringLiteral("result"))))
                return text;
        }
        return firstStreamText(object);
    }
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) {
            if (auto text = extractDoubaoStreamTranscript(element))
                return text;
        }
    }
    return std::nullopt;
}

std::optional<QString> joinDoubaoUtterances(const QJsonArray& utterances)
{
    QString joined;
    bool any = false;
    for (const QJsonValue& utterance : utterances) {
        if (auto text = firstStreamText(utterance.toObject())) {
            joined += *text;
            any = true;
        }
    }
    return any ? trimmedTranscript(joined) : std::nullopt;
}

bool isTerminalSuccess(const QJsonValue& value)
{
    if (const auto status = extractErrorStringValue(value, statusKeys); status && hasTerminalWord(*status))
        return true;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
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
    return searchUnderKeys(value, keys, true);
}

std::optional<QString> extractErrorStringValue(const QJsonValue& value, const QStringList& keys)
{
    return searchUnderKeys(value, keys, false);
}

const QStringList& errorTextKeys()
{
    static const QStringList keys {"message", "error", "detail", "err_msg"};
    return keys;
}

std::optional<QString> extractErrorMessage(const QByteArray& body)
{
    const QJsonValue parsed = parseJson(body);
    if (parsed.isUndefined())
        return std::nullopt;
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
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace SpeechTranscriptionService
