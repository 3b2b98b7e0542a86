/*
 * Converts between Qt's JSON values and the tagged VekValue, recursively in both directions. The
 * factories pair a kind with its content, encode walks that tree into QJsonValue while tracking
 * where it is, and fromJson builds the tree back through the same factories. The first value that
 * cannot be represented ends the whole conversion with an exception, so no partial result is
 * returned.
 */
#include "llm/client/VekValue.h"

#include "configuration/L10n.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

// m_description is declared before m_utf8, so it is already set when converted; keep that order.
// what() points into m_utf8 and so lives as long as the exception.
VekEncodingError::VekEncodingError(QString path)
    : m_description(QStringLiteral("number is not finite at ") + path)
    , m_utf8(m_description.toStdString())
{
}

VekReadError::VekReadError(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toStdString())
{
}

// Each factory fills only the field of its kind and leaves the others at their defaults. The
// defaulted operator== compares all fields, so a leftover in an unused one would make equal values
// differ.
VekValue VekValue::string(QString text)
{
    VekValue value;
    value.m_kind = Kind::string;
    value.m_string = std::move(text);
    return value;
}

VekValue VekValue::number(double number)
{
    VekValue value;
    value.m_kind = Kind::number;
    value.m_number = number;
    return value;
}

VekValue VekValue::boolean(bool flag)
{
    VekValue value;
    value.m_kind = Kind::boolean;
    value.m_bool = flag;
    return value;
}

VekValue VekValue::object(Object members)
{
    VekValue value;
    value.m_kind = Kind::object;
    value.m_object = std::move(members);
    return value;
}

VekValue VekValue::array(Array elements)
{
    VekValue value;
    value.m_kind = Kind::array;
    value.m_array = std::move(elements);
    return value;
}

namespace {

// `path` grows on the way down and serves only the error: in {"a": [1, NaN]} the failure is
// reported at ".a[1]", and a bare NaN at "$".
QJsonValue encode(const VekValue& value, const QString& path)
{
    switch (value.kind()) {
    case VekValue::Kind::string:
        return value.stringValue();
    case VekValue::Kind::number:
        // Qt would write null for it: the state would silently change.
        if (!std::isfinite(value.numberValue()))
            throw VekEncodingError(path.isEmpty() ? QStringLiteral("$") : path);
        return value.numberValue();
    case VekValue::Kind::boolean:
        return value.boolValue();
    case VekValue::Kind::object: {
        QJsonObject object;
        for (const auto& [key, member] : value.objectValue())
            object.insert(key, encode(member, path + QLatin1Char('.') + key));
        return object;
    }
    case VekValue::Kind::array: {
        QJsonArray array;
        int index = 0;
        for (const VekValue& element : value.arrayValue())
            array.append(encode(element, path + QStringLiteral("[%1]").arg(index++)));
        return array;
    }
    case VekValue::Kind::null:
        return QJsonValue::Null;
    }
    return QJsonValue::Null;
}

} // namespace

QJsonValue VekValue::toJson() const
{
    return encode(*this, {});
}

VekValue VekValue::fromJson(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Null:
        return null();
    case QJsonValue::Bool:
        return boolean(json.toBool());
    case QJsonValue::Double:
        // Integers arrive as doubles too, so whole numbers beyond 2^53 may be rounded.
        return number(json.toDouble());
    case QJsonValue::String:
        return string(json.toString());
    case QJsonValue::Object: {
        Object members;
        const QJsonObject source = json.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            members.emplace(it.key(), fromJson(it.value()));
        return object(std::move(members));
    }
    case QJsonValue::Array: {
        Array elements;
        for (const QJsonValue& element : json.toArray())
            elements.push_back(fromJson(element));
        return array(std::move(elements));
    }
    // Leaves the switch to reach the throw below; null, by contrast, is a valid value.
    case QJsonValue::Undefined:
        break;
    }
    throw VekReadError(QStringLiteral(L10N_MARK("不支持的 Vek JSON 值。")));
}
