#include "model/json/JsonFieldCoder.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <cmath>

JsonDecodingError::JsonDecodingError(QString reason)
    : m_reason(std::move(reason))
{
    refresh();
}

void JsonDecodingError::prependKey(const QString& key)
{
    if (m_path.isEmpty() || m_path.startsWith(QLatin1Char('[')))
        m_path.prepend(key);
    else
        m_path.prepend(key + QLatin1Char('.'));
    refresh();
}

void JsonDecodingError::prependIndex(qsizetype index)
{
    const QString step = QStringLiteral("[%1]").arg(index);
    if (m_path.isEmpty() || m_path.startsWith(QLatin1Char('[')))
        m_path.prepend(step);
    else
        m_path.prepend(step + QLatin1Char('.'));
    refresh();
}

QString JsonDecodingError::description() const
{
    return m_path.isEmpty() ? m_reason : m_path + QStringLiteral(": ") + m_reason;
}

void JsonDecodingError::refresh()
{
    m_what = description().toUtf8();
}

namespace JsonValues {

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

void typeMismatch(const char* expected, const QJsonValue& value)
{
    throw JsonDecodingError(QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), typeName(value)));
}

} // namespace JsonValues

QString JsonCoding<QString>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isString())
        JsonValues::typeMismatch("a string", value);
    return value.toString();
}

bool JsonCoding<bool>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isBool())
        JsonValues::typeMismatch("a boolean", value);
    return value.toBool();
}

qint64 JsonCoding<qint64>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isDouble())
        JsonValues::typeMismatch("an integer", value);
    const double number = value.toDouble();
    // 2^63 itself is out of range; anything below it converts exactly or is parsed as an integer.
    if (!std::isfinite(number) || std::trunc(number) != number || number >= 9223372036854775808.0
        || number < -9223372036854775808.0)
        throw JsonDecodingError(QStringLiteral("expected an integer, found %1").arg(number));
    return value.toInteger(static_cast<qint64>(number));
}

double JsonCoding<double>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isDouble())
        JsonValues::typeMismatch("a number", value);
    return value.toDouble();
}

QDateTime JsonCoding<QDateTime>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isString())
        JsonValues::typeMismatch("an ISO-8601 date", value);
    return fromText(value.toString());
}

namespace {

// The form this program writes (2025-03-07T06:05:09Z), read without Qt's general parser;
// `Text` is QStringView or the stored bytes.
template <typename Text>
std::optional<QDateTime> writtenDate(Text text)
{
    const auto at = [&](int i) -> char16_t {
        if constexpr (std::is_same_v<Text, QStringView>)
            return text[i].unicode();
        else
            return char16_t(uchar(text[i]));
    };
    if (text.size() != 20 || at(4) != u'-' || at(7) != u'-' || at(10) != u'T' || at(13) != u':' || at(16) != u':'
        || at(19) != u'Z')
        return std::nullopt;
    const auto number = [&](int from, int digits) {
        int value = 0;
        for (int i = from; i < from + digits; ++i) {
            const char16_t c = at(i);
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (number(0, 4) >= 1000 && day.isValid() && time.isValid())
        return QDateTime(day, time, Qt::UTC);
    return std::nullopt;
}

} // namespace

QDateTime JsonCoding<QDateTime>::fromText(const QString& text)
{
    if (auto written = writtenDate(QStringView(text)))
        return std::move(*written);
    QDateTime date;
    if (text.contains(QLatin1Char('T')))
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        throw JsonDecodingError(QStringLiteral("\"%1\" is not an ISO-8601 date").arg(text));
    // Without an offset the text is taken as UTC, the form this program writes.
    if (date.timeSpec() == Qt::LocalTime)
        date.setTimeSpec(Qt::UTC);
    return date.toUTC();
}

QDateTime JsonCoding<QDateTime>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) != JsonTree::Type::string)
        throw JsonTreeMismatch();
    // ASCII bytes read as the same characters, and any other byte fails the written form.
    if (auto written = writtenDate(tree.unescapedBytes(node)))
        return std::move(*written);
    return fromText(tree.string(node));
}

namespace {

// An invalid date would make the whole file unreadable; the epoch keeps it loadable.
QDateTime storedDate(const QDateTime& value)
{
    return value.isValid() ? value.toUTC() : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

// Qt::ISODate's form for a UTC date of years 1000..9999, written without a formatter: the
// store writes one per note.
bool formatIsoDate(const QDateTime& date, char (&out)[20])
{
    int year = 0;
    int month = 0;
    int day = 0;
    date.date().getDate(&year, &month, &day);
    if (year < 1000 || year > 9999)
        return false;
    const QTime time = date.time();
    const auto two = [&](int at, int value) {
        out[at] = char('0' + value / 10);
        out[at + 1] = char('0' + value % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    out[4] = '-';
    two(5, month);
    out[7] = '-';
    two(8, day);
    out[10] = 'T';
    two(11, time.hour());
    out[13] = ':';
    two(14, time.minute());
    out[16] = ':';
    two(17, time.second());
    out[19] = 'Z';
    return true;
}

} // namespace

QJsonValue JsonCoding<QDateTime>::encode(const QDateTime& value)
{
    const QDateTime date = storedDate(value);
    char text[20];
    if (formatIsoDate(date, text))
        return QString::fromLatin1(text, sizeof text);
    return date.toString(Qt::ISODate);
}

void JsonCoding<QDateTime>::write(JsonTextWriter& text, const QDateTime& value)
{
    const QDateTime date = storedDate(value);
    char form[20];
    if (formatIsoDate(date, form))
        text.plainString(form, sizeof form);
    else
        text.string(QStringView(date.toString(Qt::ISODate)));
}

QUuid JsonCoding<QUuid>::decode(const QJsonValue& value, const Clock&)
{
    if (!value.isString())
        JsonValues::typeMismatch("a UUID", value);
    return fromText(value.toString());
}

QUuid JsonCoding<QUuid>::fromText(const QString& text)
{
    const QUuid uuid = text.size() == 36 ? QUuid::fromString(text) : QUuid();
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        throw JsonDecodingError(QStringLiteral("\"%1\" is not a UUID").arg(text));
    return uuid;
}

namespace {

// The 36-character form as written (hex digits of either case, dashes in place), read
// without the general parser; anything else is left to it.
std::optional<QUuid> canonicalUuid(QByteArrayView text)
{
    static constexpr auto digits = [] {
        std::array<qint8, 256> table{};
        table.fill(-1);
        for (int i = 0; i < 10; ++i)
            table['0' + i] = qint8(i);
        for (int i = 0; i < 6; ++i) {
            table['a' + i] = qint8(10 + i);
            table['A' + i] = qint8(10 + i);
        }
        return table;
    }();
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    static constexpr int starts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    uchar bytes[16];
    int invalid = 0;
    for (int i = 0; i < 16; ++i) {
        const int high = digits[uchar(text[starts[i]])];
        const int low = digits[uchar(text[starts[i] + 1])];
        invalid |= high | low;
        bytes[i] = uchar(high << 4 | low);
    }
    if (invalid < 0)
        return std::nullopt;
    return QUuid(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3],
                 quint16(bytes[4] << 8 | bytes[5]), quint16(bytes[6] << 8 | bytes[7]), bytes[8], bytes[9], bytes[10],
                 bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

} // namespace

QUuid JsonCoding<QUuid>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) != JsonTree::Type::string)
        throw JsonTreeMismatch();
    // Without a string in between: an identifier is ASCII, and a byte past ASCII fails it.
    if (const QByteArrayView bytes = tree.unescapedBytes(node); bytes.size() == 36) {
        const std::optional<QUuid> written = canonicalUuid(bytes);
        const QUuid uuid = written ? *written : QUuid::fromString(QLatin1StringView(bytes));
        if (!uuid.isNull())
            return uuid;
    }
    return fromText(tree.string(node));
}

QJsonValue JsonCoding<QUuid>::encode(const QUuid& value)
{
    return value.toString(QUuid::WithoutBraces).toUpper();
}

void JsonCoding<QUuid>::write(JsonTextWriter& text, const QUuid& value)
{
    // Upper-case digits without braces, written without a temporary string.
    constexpr char digits[] = "0123456789ABCDEF";
    char form[36];
    int at = 0;
    const auto hex = [&](quint64 value, int count) {
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
            form[at++] = digits[(value >> shift) & 0xf];
    };
    hex(value.data1, 8);
    form[at++] = '-';
    hex(value.data2, 4);
    form[at++] = '-';
    hex(value.data3, 4);
    form[at++] = '-';
    hex(value.data4[0], 2);
    hex(value.data4[1], 2);
    form[at++] = '-';
    for (int i = 2; i < 8; ++i)
        hex(value.data4[i], 2);
    text.plainString(form, sizeof form);
}

QMap<QString, QString> JsonCoding<QMap<QString, QString>>::decode(const QJsonValue& value, const Clock& clock)
{
    if (!value.isObject())
        JsonValues::typeMismatch("an object", value);
    const QJsonObject object = value.toObject();
    QMap<QString, QString> result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        try {
            result.insert(it.key(), JsonCoding<QString>::decode(it.value(), clock));
        } catch (JsonDecodingError& error) {
            error.prependKey(it.key());
            throw;
        }
    }
    return result;
}

QJsonValue JsonCoding<QMap<QString, QString>>::encode(const QMap<QString, QString>& value)
{
    QJsonObject object;
    for (auto it = value.begin(); it != value.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

void JsonCoding<QMap<QString, QString>>::write(JsonTextWriter& text, const QMap<QString, QString>& value)
{
    text.beginObject();
    for (auto it = value.begin(); it != value.end(); ++it) {
        text.key(it.key());
        text.string(QStringView(it.value()));
    }
    text.endObject();
}

QString JsonCoding<QString>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) != JsonTree::Type::string)
        throw JsonTreeMismatch();
    return tree.string(node);
}

bool JsonCoding<bool>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) != JsonTree::Type::boolean)
        throw JsonTreeMismatch();
    return tree.boolean(node);
}

qint64 JsonCoding<qint64>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) == JsonTree::Type::integer)
        return tree.integer(node);
    if (tree.type(node) != JsonTree::Type::number)
        throw JsonTreeMismatch();
    const double number = tree.number(node);
    // Within ±2^53, where a double and its integer agree; Qt decides the rest.
    if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        throw JsonTreeMismatch();
    return qint64(number);
}

double JsonCoding<double>::read(const JsonTree& tree, JsonTree::Index node, const Clock&)
{
    if (tree.type(node) != JsonTree::Type::integer && tree.type(node) != JsonTree::Type::number)
        throw JsonTreeMismatch();
    return tree.number(node);
}

QMap<QString, QString> JsonCoding<QMap<QString, QString>>::read(const JsonTree& tree, JsonTree::Index node,
                                                                const Clock& clock)
{
    if (tree.type(node) != JsonTree::Type::object)
        throw JsonTreeMismatch();
    QMap<QString, QString> result;
    for (JsonTree::Index i = 0; i < tree.childCount(node); i += 2) {
        const QString key = tree.string(tree.child(node, i));
        if (result.contains(key))
            throw JsonTreeMismatch();
        result.insert(key, JsonCoding<QString>::read(tree, tree.child(node, i + 1), clock));
    }
    return result;
}

std::optional<JsonTree::Index> JsonReader::treeMember(const char* key) const
{
    const std::optional<JsonTree::Index> node = m_tree->member(m_node, QLatin1StringView(key), &m_search);
    if (!node || m_tree->type(*node) == JsonTree::Type::null)
        return std::nullopt;
    return node;
}

bool JsonReader::contains(const char* key) const
{
    if (m_tree)
        return treeMember(key).has_value();
    const QJsonValue value = m_object->value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

namespace JsonDocuments {

std::optional<QJsonObject> parseObject(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = QStringLiteral("invalid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("expected an object at the root");
        return std::nullopt;
    }
    return document.object();
}

QByteArray encodePretty(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace JsonDocuments
