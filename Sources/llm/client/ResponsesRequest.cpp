/*
 * Writes the reduced request and reads its reply into records that keep only the text of each
 * part. Encoding goes through `LLMResponsesRequest`, so both request families share one JSON
 * layout. Unlike `LLMResponsesResponse`, the reply drops the types, so `outputText` cannot tell
 * kinds of items apart.
 */
#include "llm/client/ResponsesRequest.h"

#include "llm/client/LLMDecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>

// The body of a Responses request without limit, stream or tools.
QJsonObject ResponsesRequest::toJson() const
{
    // The values are matched by position, so reordering the fields of `LLMResponsesRequest` would
    // break this line. The empty braces stand for the settings this request does not offer.
    return LLMResponsesRequest{model, input, {}, {}, {}, {}, reasoning}.toJson();
}

QByteArray ResponsesRequest::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

ResponsesResponse ResponsesResponse::decode(const QByteArray& body)
{
    using E = LLMDecodingError;
    const QJsonObject root = E::requireObject(E::parse(body), QStringLiteral("the body"));
    ResponsesResponse response;
    for (const auto& itemValue : E::requireArray(root, QStringLiteral("output"), QStringLiteral("the body"))) {
        const QJsonObject item = E::requireObject(itemValue, QStringLiteral("output"));
        ResponsesOutput output;
        const QJsonValue content = item.value(QStringLiteral("content"));
        if (!content.isUndefined() && !content.isNull()) {
            if (!content.isArray())
                throw E(QStringLiteral("The data couldn’t be read because \"content\" in output is not a list."));
            QList<ResponsesOutputContent> parts;
            for (const auto& part : content.toArray())
                parts.append({E::optionalString(E::requireObject(part, QStringLiteral("content")), QStringLiteral("text"),
                                                QStringLiteral("content"))});
            output.content = parts;
        }
        // An item without content is still appended, so `output` has one entry per item of the
        // reply.
        response.output.append(output);
    }
    return response;
}

QString ResponsesResponse::outputText() const
{
    QStringList texts;
    for (const auto& item : output) {
        if (!item.content)
            continue;
        for (const auto& part : *item.content) {
            if (part.text)
                texts.append(*part.text);
        }
    }
    return texts.join(QLatin1Char('\n'));
}
