#pragma once

#include "model/EnumStrings.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

// A value that could not be decoded, with where it sits ("notes[2].role") and why.
class JsonDecodingError : public std::exception {
public:
    explicit JsonDecodingError(QString reason);

    void prependKey(const QString& key);
    void prependIndex(qsizetype index);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    // "<path>: <reason>", or the reason alone at the root.
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    void refresh();

    QString m_path;
    QString m_reason;
    QByteArray m_what;
};

// How one value type is read from and written to JSON. `decode` throws JsonDecodingError;
// the clock supplies "now" to records that put the current time in place of a missing date.
template <typename T>
struct JsonCoding;

template <typename R>
concept JsonRecord = requires(const R& record, const QJsonObject& object, const Clock& clock) {
    { record.toJson() } -> std::same_as<QJsonObject>;
    { R::fromJson(object, clock) } -> std::same_as<R>;
};

namespace JsonValues {
QString typeName(const QJsonValue& value);
[[noreturn]] void typeMismatch(const char* expected, const QJsonValue& value);
}

template <>
struct JsonCoding<QString> {
    static QString decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QString& value) { return value; }
};

template <>
struct JsonCoding<bool> {
    static bool decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(bool value) { return value; }
};

// Signed 64-bit; a number with a fraction is no integer.
template <>
struct JsonCoding<qint64> {
    static qint64 decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(qint64 value) { return value; }
};

template <>
struct JsonCoding<double> {
    static double decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(double value) { return value; }
};

// ISO-8601 text in UTC with whole seconds, as in 2025-03-07T06:05:09Z.
template <>
struct JsonCoding<QDateTime> {
    static QDateTime decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QDateTime& value);
};

// The 36-character form, written in upper case.
template <>
struct JsonCoding<QUuid> {
    static QUuid decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QUuid& value);
};

// A JSON object whose members are all strings.
template <>
struct JsonCoding<QMap<QString, QString>> {
    static QMap<QString, QString> decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QMap<QString, QString>& value);
};

template <typename T>
struct JsonCoding<QList<T>> {
    static QList<T> decode(const QJsonValue& value, const Clock& clock)
    {
        if (!value.isArray())
            JsonValues::typeMismatch("an array", value);
        const QJsonArray array = value.toArray();
        QList<T> result;
        result.reserve(array.size());
        for (qsizetype index = 0; index < array.size(); ++index) {
            try {
                result.append(JsonCoding<T>::decode(array.at(index), clock));
            } catch (JsonDecodingError& error) {
                error.prependIndex(index);
                throw;
            }
        }
        return result;
    }
    static QJsonValue encode(const QList<T>& value)
    {
        QJsonArray array;
        for (const T& element : value)
            array.append(JsonCoding<T>::encode(element));
        return array;
    }
};

// Enumerations are stored as their string; an unknown string fails unless the
// enumeration names a fallback case.
template <NamedEnum E>
struct JsonCoding<E> {
    static E decode(const QJsonValue& value, const Clock& clock)
    {
        const QString text = JsonCoding<QString>::decode(value, clock);
        if (const auto known = fromString<E>(text))
            return *known;
        if constexpr (FallbackEnum<E>) {
            return EnumTraits<E>::unknown;
        } else {
            throw JsonDecodingError(QStringLiteral("unknown %1 value \"%2\"")
                                        .arg(QLatin1String(EnumTraits<E>::typeName), text));
        }
    }
    static QJsonValue encode(E value) { return toString(value); }
};

template <JsonRecord R>
struct JsonCoding<R> {
    static R decode(const QJsonValue& value, const Clock& clock)
    {
        if (!value.isObject())
            JsonValues::typeMismatch("an object", value);
        return R::fromJson(value.toObject(), clock);
    }
    static QJsonValue encode(const R& value) { return value.toJson(); }
};

// Reads the fields of one JSON object. A key that holds null counts as missing.
class JsonReader {
public:
    JsonReader(const QJsonObject& object, const Clock& clock)
        : m_object(object)
        , m_clock(clock)
    {
    }

    QDateTime now() const { return m_clock.now(); }
    // Present and not null.
    bool contains(const char* key) const;

    // Missing or null fails.
    template <typename T>
    T required(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) {
            JsonDecodingError error(value.isNull() ? QStringLiteral("null value") : QStringLiteral("missing key"));
            error.prependKey(QLatin1String(key));
            throw error;
        }
        return decodeAt<T>(key, value);
    }

    // Missing or null gives none.
    template <typename T>
    std::optional<T> optional(const char* key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return decodeAt<T>(key, value);
    }

    // Tolerant: missing or null gives the fallback; a present value must still decode.
    template <typename T>
    T value(const char* key, const T& fallback) const
    {
        if (auto decoded = optional<T>(key))
            return std::move(*decoded);
        return fallback;
    }

private:
    template <typename T>
    T decodeAt(const char* key, const QJsonValue& value) const
    {
        try {
            return JsonCoding<T>::decode(value, m_clock);
        } catch (JsonDecodingError& error) {
            error.prependKey(QLatin1String(key));
            throw;
        }
    }

    const QJsonObject& m_object;
    const Clock& m_clock;
};

// Writes the fields of one JSON object; an optional without a value is left out.
class JsonWriter {
public:
    template <typename T>
    JsonWriter& set(const char* key, const T& value)
    {
        m_object.insert(QLatin1String(key), JsonCoding<T>::encode(value));
        return *this;
    }

    template <typename T>
    JsonWriter& set(const char* key, const std::optional<T>& value)
    {
        if (value)
            set(key, *value);
        return *this;
    }

    // Adds the members of a record that is written flat into this one.
    JsonWriter& merge(const QJsonObject& members)
    {
        for (auto it = members.begin(); it != members.end(); ++it)
            m_object.insert(it.key(), it.value());
        return *this;
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

namespace JsonDocuments {

// Parses a whole document whose root is one record. On failure returns none and sets
// `error` to what failed: the parse error with its offset, or the path of the bad value.
template <JsonRecord R>
std::optional<R> decode(const QByteArray& bytes, const Clock& clock, QString* error = nullptr);

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error);

// Pretty-printed; QJsonObject keeps its keys sorted, so the file's keys are sorted too.
QByteArray encodePretty(const QJsonObject& object);

template <JsonRecord R>
std::optional<R> decode(const QByteArray& bytes, const Clock& clock, QString* error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    try {
        return R::fromJson(*object, clock);
    } catch (const JsonDecodingError& failure) {
        if (error)
            *error = failure.description();
        return std::nullopt;
    }
}

} // namespace JsonDocuments
