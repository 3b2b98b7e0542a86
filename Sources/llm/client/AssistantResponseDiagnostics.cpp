/*
 * Gathers what a model reply says about itself into a snapshot and writes that out as compact
 * JSON. `received` takes the response head and `envelope` the reply object; the remaining fields
 * are only read here. Strings taken from the reply are first matched against fixed lists of names,
 * so unexpected text doesn't get into the snapshot through these methods.
 */
#include "llm/client/AssistantResponseDiagnostics.h"

#include "llm/client/CompactJson.h"

#include <QJsonArray>

namespace {

// Bounds each type list: of 40 output items, the first 32 have their type recorded.
constexpr int listCap = 32;

// Gives the value back only when it exactly matches a listed name; a different letter case, an
// unknown name or a non-string becomes "other".
QString known(const QJsonValue& value, std::initializer_list<const char*> names)
{
    if (value.isString()) {
        const QString text = value.toString();
        for (const char* name : names)
            if (text == QLatin1String(name))
                return text;
    }
    return QStringLiteral("other");
}

} // namespace

QJsonObject AssistantResponseDiagnostics::toJson() const
{
    QJsonObject object{{QStringLiteral("outputTypes"), QJsonArray::fromStringList(outputTypes)},
                       {QStringLiteral("contentTypes"), QJsonArray::fromStringList(contentTypes)},
                       {QStringLiteral("eventTypes"), QJsonArray::fromStringList(eventTypes)},
                       {QStringLiteral("invalidEventCount"), invalidEventCount},
                       {QStringLiteral("completedEvent"), completedEvent}};
    // Tests presence, not value: an optional holding 0 is written, while an empty one leaves its
    // key out.
    const auto put = [&](const char* key, const auto& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put("httpStatus", httpStatus);
    put("contentType", contentType);
    put("responseStatus", responseStatus);
    put("incompleteReason", incompleteReason);
    put("responseMs", responseMs);
    put("firstEventMs", firstEventMs);
    put("firstTokenMs", firstTokenMs);
    put("totalMs", totalMs);
    put("outputCharacters", outputCharacters);
    return object;
}

QString AssistantResponseDiagnostics::summary() const
{
    return QString::fromUtf8(CompactJson::encode(toJson()));
}

void LLMResponseDiagnostics::received(std::optional<int> httpStatus, const QString& contentTypeHeader, int elapsedMs)
{
    snapshot.httpStatus = httpStatus;
    // Parameters and letter case are dropped so that "Text/HTML; charset=utf-8" matches
    // "text/html"; an empty header ends up as "other".
    const QString mime = contentTypeHeader.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    snapshot.contentType = known(mime, {"application/json", "text/event-stream", "text/html", "text/plain"});
    snapshot.responseMs = elapsedMs;
}

void LLMResponseDiagnostics::envelope(const QJsonObject& object)
{
    const QJsonValue status = object.value(QStringLiteral("status"));
    // A missing status keeps the one from an earlier call.
    if (status.isString())
        snapshot.responseStatus = known(status, {"completed", "incomplete", "failed", "in_progress", "queued", "cancelled"});
    const QJsonValue details = object.value(QStringLiteral("incomplete_details"));
    if (details.isObject() && details.toObject().value(QStringLiteral("reason")).isString())
        snapshot.incompleteReason = known(details.toObject().value(QStringLiteral("reason")), {"max_output_tokens", "content_filter"});

    const QJsonValue output = object.value(QStringLiteral("output"));
    if (!output.isArray())
        return;
    const QJsonArray items = output.toArray();
    for (const auto& item : items)
        if (!item.isObject())
            return; // not a list of objects: leave both lists as they were
    QStringList outputTypes;
    QStringList contentTypes;
    for (const auto& item : items) {
        const QJsonObject itemObject = item.toObject();
        if (outputTypes.size() < listCap)
            outputTypes.append(known(itemObject.value(QStringLiteral("type")),
                                     {"message", "reasoning", "function_call", "web_search_call", "custom_tool_call"}));
        const QJsonValue content = itemObject.value(QStringLiteral("content"));
        if (!content.isArray())
            continue;
        const QJsonArray parts = content.toArray();
        bool allObjects = true;
        for (const auto& part : parts)
            allObjects = allObjects && part.isObject();
        // One part that isn't an object skips all of this item's content types, though its output
        // type is already recorded.
        if (!allObjects)
            continue;
        for (const auto& part : parts) {
            if (contentTypes.size() >= listCap)
                break;
            contentTypes.append(known(part.toObject().value(QStringLiteral("type")), {"output_text", "refusal", "reasoning_text"}));
        }
    }
    // Replaces rather than appends, so a repeated envelope doesn't double the entries, and an
    // empty output array clears both lists.
    snapshot.outputTypes = outputTypes;
    snapshot.contentTypes = contentTypes;
}
