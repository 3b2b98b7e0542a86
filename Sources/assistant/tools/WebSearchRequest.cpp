/*
 * Converts a search result to a JSON object and back, using the same three keys in both
 * directions.
 */
#include "assistant/tools/WebSearchRequest.h"

#include "model/json/JsonFieldCoder.h"

QJsonObject WebSearchResult::toJson() const
{
    return {{"title", title}, {"url", url}, {"snippet", snippet}};
}

WebSearchResult WebSearchResult::fromJson(const QJsonObject& object)
{
    const auto field = [&](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        // An absent key reports "missing"; null or a number reports "expected a string". An empty
        // string is accepted.
        if (!value.isString()) {
            JsonDecodingError error(value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("expected a string"));
            error.prependKey(QLatin1String(key));
            throw error;
        }
        return value.toString();
    };
    return {field("title"), field("url"), field("snippet")};
}
