#include "llm/client/CompactJson.h"

#include <QJsonDocument>

namespace {

// A "/" can only stand inside a string of the encoded text, so replacing every one of
// them escapes exactly the solidus characters of keys and values.
QByteArray escapeSolidus(QByteArray json)
{
    return json.replace('/', QByteArrayLiteral("\\/"));
}

} // namespace

QByteArray CompactJson::encode(const QJsonObject& object)
{
    return escapeSolidus(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray CompactJson::encode(const QJsonArray& array)
{
    return escapeSolidus(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
