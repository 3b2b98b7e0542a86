/*
 * Turns the JSON body of a model reply into nested records and gathers its answer text. `decode`
 * parses the bytes and passes the root object to `fromJson`, which walks from output items to
 * content parts to annotations with one small decoder per level. The top "output" list is
 * required, while the fields below it are optional. `outputText` then reads the finished records
 * without touching the JSON again.
 */
#include "llm/client/LLMResponsesResponse.h"

#include "llm/client/LLMDecodingError.h"

#include <QJsonArray>

namespace {

using E = LLMDecodingError;

// `decode` builds the record for one element, so the same list check serves both nested levels. A
// missing or null key gives an absent list, whereas [] gives a present but empty one.
template <typename T, typename Decode>
std::optional<QList<T>> optionalList(const QJsonObject& object, const QString& key, const QString& path, Decode decode)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw E(QStringLiteral("The data couldn’t be read because \"%1\" in %2 is not a list.").arg(key, path));
    QList<T> list;
    for (const auto& element : value.toArray())
        list.append(decode(E::requireObject(element, path + QLatin1Char('.') + key)));
    return list;
}

LLMResponsesAnnotation decodeAnnotation(const QJsonObject& object)
{
    const QString path = QStringLiteral("annotation");
    return {E::optionalString(object, QStringLiteral("type"), path), E::optionalString(object, QStringLiteral("url"), path),
            E::optionalString(object, QStringLiteral("title"), path)};
}

LLMResponsesOutputContent decodeContent(const QJsonObject& object)
{
    const QString path = QStringLiteral("content");
    return {E::optionalString(object, QStringLiteral("type"), path), E::optionalString(object, QStringLiteral("text"), path),
            optionalList<LLMResponsesAnnotation>(object, QStringLiteral("annotations"), path, decodeAnnotation)};
}

LLMResponsesOutput decodeOutput(const QJsonObject& object)
{
    const QString path = QStringLiteral("output");
    return {E::optionalString(object, QStringLiteral("type"), path),
            optionalList<LLMResponsesOutputContent>(object, QStringLiteral("content"), path, decodeContent)};
}

} // namespace

LLMResponsesResponse LLMResponsesResponse::fromJson(const QJsonObject& object)
{
    LLMResponsesResponse response;
    for (const auto& item : E::requireArray(object, QStringLiteral("output"), QStringLiteral("response")))
        response.output.append(decodeOutput(E::requireObject(item, QStringLiteral("output"))));
    return response;
}

LLMResponsesResponse LLMResponsesResponse::decode(const QByteArray& body)
{
    return fromJson(E::requireObject(E::parse(body), QStringLiteral("the body")));
}

QString LLMResponsesResponse::outputText() const
{
    QStringList texts;
    for (const auto& item : output) {
        // Only a stated, different type excludes an item; one without a type is still read.
        if (item.type && *item.type != QLatin1String("message"))
            continue;
        if (!item.content)
            continue;
        for (const auto& part : *item.content) {
            // The same leniency applies to parts: {"text": "a"} is kept, while a part of another
            // stated type is dropped.
            if (part.type && *part.type != QLatin1String("output_text"))
                continue;
            if (part.text)
                texts.append(*part.text);
        }
    }
    // With no matching text the list is empty and so is the result.
    return texts.join(QLatin1Char('\n'));
}
