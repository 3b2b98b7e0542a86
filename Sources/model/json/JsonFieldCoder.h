#pragma once

#include "model/json/EnumStrings.h"
#include "model/json/JsonTextWriter.h"
#include "model/json/JsonTree.h"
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

#include <concepts>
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

class JsonReader;
class JsonWriter;

// A record that reads its members from any JsonReader, so that a file is read without
// Qt's tree.
template <typename R>
concept TreeReadableJsonRecord = JsonRecord<R> && requires(const JsonReader& reader) {
    { R::readJson(reader) } -> std::same_as<R>;
};

// A record that can write its members to any JsonWriter, so that a file is written
// without building its tree.
template <typename R>
concept StreamableJsonRecord = JsonRecord<R> && requires(const R& record, JsonWriter& writer) {
    record.writeJson(writer);
};

namespace JsonValues {
QString typeName(const QJsonValue& value);
[[noreturn]] void typeMismatch(const char* expected, const QJsonValue& value);
}

template <>
struct JsonCoding<QString> {
    static QString decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QString& value) { return value; }
    static void write(JsonTextWriter& text, const QString& value) { text.string(QStringView(value)); }
    static QString read(const JsonTree& tree, JsonTree::Index node, const Clock&);
};

template <>
struct JsonCoding<bool> {
    static bool decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(bool value) { return value; }
    static void write(JsonTextWriter& text, bool value) { text.boolean(value); }
    static bool read(const JsonTree& tree, JsonTree::Index node, const Clock&);
};

// Signed 64-bit; a number with a fraction is no integer.
template <>
struct JsonCoding<qint64> {
    static qint64 decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(qint64 value) { return value; }
    static void write(JsonTextWriter& text, qint64 value) { text.integer(value); }
    static qint64 read(const JsonTree& tree, JsonTree::Index node, const Clock&);
};

template <>
struct JsonCoding<double> {
    static double decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(double value) { return value; }
    static void write(JsonTextWriter& text, double value) { text.number(value); }
    static double read(const JsonTree& tree, JsonTree::Index node, const Clock&);
};

// ISO-8601 text in UTC with whole seconds, as in 2025-03-07T06:05:09Z.
template <>
struct JsonCoding<QDateTime> {
    static QDateTime decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QDateTime& value);
    static void write(JsonTextWriter& text, const QDateTime& value);
    static QDateTime read(const JsonTree& tree, JsonTree::Index node, const Clock&);
    static QDateTime fromText(const QString& text);
};

// The 36-character form, written in upper case.
template <>
struct JsonCoding<QUuid> {
    static QUuid decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QUuid& value);
    static void write(JsonTextWriter& text, const QUuid& value);
    static QUuid read(const JsonTree& tree, JsonTree::Index node, const Clock&);
    static QUuid fromText(const QString& text);
};

// A JSON object whose members are all strings.
template <>
struct JsonCoding<QMap<QString, QString>> {
    static QMap<QString, QString> decode(const QJsonValue& value, const Clock&);
    static QJsonValue encode(const QMap<QString, QString>& value);
    static void write(JsonTextWriter& text, const QMap<QString, QString>& value);
    static QMap<QString, QString> read(const JsonTree& tree, JsonTree::Index node, const Clock&);
};

namespace JsonText {

// Writes one value through its coding's direct form, or through its QJsonValue.
template <typename T>
void write(JsonTextWriter& text, const T& value)
{
    if constexpr (requires { JsonCoding<T>::write(text, value); })
        JsonCoding<T>::write(text, value);
    else
        text.value(JsonCoding<T>::encode(value));
}

} // namespace JsonText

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
    static void write(JsonTextWriter& text, const QList<T>& value)
    {
        text.beginArray();
        for (const T& element : value)
            JsonText::write(text, element);
        text.endArray();
    }
    static QList<T> read(const JsonTree& tree, JsonTree::Index node, const Clock& clock)
    {
        if (tree.type(node) != JsonTree::Type::array)
            throw JsonTreeMismatch();
        QList<T> result;
        const JsonTree::Index count = tree.childCount(node);
        result.reserve(count);
        for (JsonTree::Index i = 0; i < count; ++i)
            result.append(JsonCoding<T>::read(tree, tree.child(node, i), clock));
        return result;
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
    static void write(JsonTextWriter& text, E value)
    {
        for (const auto& entry : EnumTraits<E>::names) {
            if (entry.value == value) {
                text.string(QLatin1StringView(entry.name));
                return;
            }
        }
        text.string(QLatin1StringView());
    }
    static E read(const JsonTree& tree, JsonTree::Index node, const Clock& clock)
    {
        if (tree.type(node) != JsonTree::Type::string)
            throw JsonTreeMismatch();
        // The names are ASCII: their bytes match a stored string without escapes exactly
        // when its text does.
        if (const QByteArrayView bytes = tree.unescapedBytes(node); !bytes.isNull()) {
            for (const auto& entry : EnumTraits<E>::names) {
                if (bytes == QByteArrayView(entry.name))
                    return entry.value;
            }
            if constexpr (FallbackEnum<E>)
                return EnumTraits<E>::unknown;
            throw JsonTreeMismatch();
        }
        const QString text = JsonCoding<QString>::read(tree, node, clock);
        if (const auto known = fromString<E>(text))
            return *known;
        if constexpr (FallbackEnum<E>)
            return EnumTraits<E>::unknown;
        throw JsonTreeMismatch();
    }
};

// Reads the fields of one JSON object, of Qt's tree or of a JsonTree. A key that holds
// null counts as missing. Reading a JsonTree, anything Qt's reading would refuse raises
// JsonTreeMismatch instead, and the caller reads the document again the Qt way.
class JsonReader {
public:
    JsonReader(const QJsonObject& object, const Clock& clock)
        : m_object(&object)
        , m_clock(clock)
    {
    }
    JsonReader(const JsonTree& tree, JsonTree::Index object, const Clock& clock)
        : m_tree(&tree)
        , m_node(object)
        , m_clock(clock)
    {
        if (tree.type(object) != JsonTree::Type::object)
            throw JsonTreeMismatch();
    }

    QDateTime now() const { return m_clock.now(); }
    const Clock& clock() const { return m_clock; }
    // Present and not null.
    bool contains(const char* key) const;

    // Missing or null fails.
    template <typename T>
    T required(const char* key) const
    {
        if (m_tree) {
            const auto node = treeMember(key);
            if (!node)
                throw JsonTreeMismatch();
            return JsonCoding<T>::read(*m_tree, *node, m_clock);
        }
        const QJsonValue value = m_object->value(QLatin1String(key));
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
        if (m_tree) {
            const auto node = treeMember(key);
            if (!node)
                return std::nullopt;
            return JsonCoding<T>::read(*m_tree, *node, m_clock);
        }
        const QJsonValue value = m_object->value(QLatin1String(key));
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

    // The same with a fallback made only when needed (a fresh identifier, the current time).
    template <typename T, std::invocable F>
    T valueOr(const char* key, F&& makeFallback) const
    {
        if (auto decoded = optional<T>(key))
            return std::move(*decoded);
        return std::forward<F>(makeFallback)();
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
    // The member's node when present and not null.
    std::optional<JsonTree::Index> treeMember(const char* key) const;

    const QJsonObject* m_object = nullptr;
    const JsonTree* m_tree = nullptr;
    JsonTree::Index m_node = 0;
    // Kept across member searches; records read their fields in the file's order.
    mutable JsonTree::MemberSearch m_search;
    const Clock& m_clock;
};

// Writes the fields of one JSON object; an optional without a value is left out. Either
// builds a QJsonObject, or writes the members straight into the open object of a
// JsonTextWriter.
class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(JsonTextWriter& text)
        : m_text(&text)
    {
    }

    template <typename T>
    JsonWriter& set(const char* key, const T& value)
    {
        if (m_text) {
            m_text->key(QLatin1StringView(key));
            JsonText::write(*m_text, value);
        } else {
            m_object.insert(QLatin1String(key), JsonCoding<T>::encode(value));
        }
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
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (m_text) {
                m_text->key(it.key());
                m_text->value(it.value());
            } else {
                m_object.insert(it.key(), it.value());
            }
        }
        return *this;
    }

    QJsonObject object() const { return m_object; }

    // The object of a record that writes its members to any writer.
    template <StreamableJsonRecord R>
    static QJsonObject objectOf(const R& record)
    {
        JsonWriter writer;
        record.writeJson(writer);
        return writer.m_object;
    }

private:
    QJsonObject m_object;
    JsonTextWriter* m_text = nullptr;
};

// Records, read and written through their members. Defined in the class, after JsonReader
// and JsonWriter are complete: clang refuses out-of-line members of a constrained partial
// specialisation.
template <JsonRecord R>
struct JsonCoding<R> {
    static R decode(const QJsonValue& value, const Clock& clock)
    {
        if (!value.isObject())
            JsonValues::typeMismatch("an object", value);
        return R::fromJson(value.toObject(), clock);
    }
    static QJsonValue encode(const R& value) { return value.toJson(); }
    static void write(JsonTextWriter& text, const R& value)
    {
        if constexpr (StreamableJsonRecord<R>) {
            text.beginObject();
            JsonWriter writer(text);
            value.writeJson(writer);
            text.endObject();
        } else {
            text.value(value.toJson());
        }
    }
    static R read(const JsonTree& tree, JsonTree::Index node, const Clock& clock)
    {
        if constexpr (TreeReadableJsonRecord<R>) {
            return R::readJson(JsonReader(tree, node, clock));
        } else {
            if (tree.type(node) != JsonTree::Type::object)
                throw JsonTreeMismatch();
            return R::fromJson(tree.toJsonValue(node).toObject(), clock);
        }
    }
};

namespace JsonDocuments {

// Parses a whole document whose root is one record. On failure returns none and sets
// `error` to what failed: the parse error with its offset, or the path of the bad value.
template <JsonRecord R>
std::optional<R> decode(const QByteArray& bytes, const Clock& clock, QString* error = nullptr);

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error);

// Pretty-printed; QJsonObject keeps its keys sorted, so the file's keys are sorted too.
QByteArray encodePretty(const QJsonObject& object);

// The same bytes as encodePretty(record.toJson()), written without the tree.
template <JsonRecord R>
QByteArray encodePretty(const R& record)
{
    JsonTextWriter text;
    JsonText::write(text, record);
    return text.finish();
}

// The same bytes handed to `sink` piece by piece; false as JsonTextWriter::finishStream.
template <JsonRecord R>
bool writePretty(const R& record, const std::function<bool(QByteArrayView)>& sink, qsizetype piece)
{
    JsonTextWriter text;
    text.streamTo(sink, piece);
    JsonText::write(text, record);
    return text.finishStream();
}

template <JsonRecord R>
std::optional<R> decode(const QByteArray& bytes, const Clock& clock, QString* error)
{
    if constexpr (TreeReadableJsonRecord<R>) {
        // The quick reading; whatever it is unsure of is read again below, so results and
        // error texts are Qt's.
        if (const std::optional<JsonTree> tree = JsonTree::parse(bytes)) {
            try {
                return JsonCoding<R>::read(*tree, tree->root(), clock);
            } catch (const JsonTreeMismatch&) {
            } catch (const JsonDecodingError&) {
            }
        }
    }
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
