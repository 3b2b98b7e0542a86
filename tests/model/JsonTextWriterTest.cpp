#include "ModelTestSupport.h"
#include "model/DictionaryEntry.h"
#include "model/json/JsonTextWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// Feeds a tree to the writer with the members of every object from `reversedFrom` levels
// down in reverse order, so the writer's own sorting is what puts them in place.
void writeReversed(JsonTextWriter& text, const QJsonValue& value, int reversedFrom = 0, int depth = 0)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        text.beginObject();
        QStringList keys = object.keys();
        if (depth >= reversedFrom)
            std::reverse(keys.begin(), keys.end());
        for (const QString& key : keys) {
            text.key(key);
            writeReversed(text, object.value(key), reversedFrom, depth + 1);
        }
        text.endObject();
    } else if (value.isArray()) {
        text.beginArray();
        for (const QJsonValue& element : value.toArray())
            writeReversed(text, element, reversedFrom, depth + 1);
        text.endArray();
    } else if (value.isString()) {
        text.string(QStringView(value.toString()));
    } else if (value.isBool()) {
        text.boolean(value.toBool());
    } else if (value.isDouble()) {
        const QCborValue cbor = QCborValue::fromJsonValue(value);
        if (cbor.isInteger())
            text.integer(cbor.toInteger());
        else
            text.number(value.toDouble());
    } else {
        text.null();
    }
}

QByteArray qtText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString fromUtf16(std::u16string_view units)
{
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

} // namespace

// The store's bytes must stay those of Qt's writer, so files stay readable both ways.
TEST(JsonTextWriter, WritesTheBytesOfQtsIndentedForm)
{
    const double doubles[] = {0.0, -0.0, 3.0, -2.0, 0.1, 1.5e-7, 1e15, 9007199254740992.0, 18014398509481984.0, 1e16,
                              1e300, 5e-324, -123456.75, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    QJsonArray numbers;
    for (double d : doubles)
        numbers.append(d);
    for (qint64 i : {qint64(0), qint64(-1), qint64(1) << 62, std::numeric_limits<qint64>::min(),
                     std::numeric_limits<qint64>::max()})
        numbers.append(i);

    const QString strings[] = {
        QString(),
        QStringLiteral("plain"),
        fromUtf16(u"quote\" backslash\\ slash/ \b\f\n\r\t \x01\x1f \x7f"),
        QStringLiteral("中文，标点。😀 é"),
        fromUtf16(u"lone \xD800 high, lone \xDC00 low, pair \xD83D\xDE00, swapped \xDE00\xD83D, end \xD83D"),
        fromUtf16(u"\xFFFE\xFFFF\xE000"),
        // Escapes and wide characters at every offset within runs of ASCII, and past the
        // writer's buffer many times over.
        fromUtf16(u"abcdefg\"hijklm\\nopqrs\ttuvwxyz012\x01" u"345\x7f" u"6789\xE9" u"abcd\x4E2D" u"efgh"),
        QStringLiteral("0123456789中文\"\n ab 😀 c\\").repeated(60),
    };
    QJsonArray texts;
    for (const QString& s : strings)
        texts.append(s);

    QJsonObject keyed;
    // UTF-16 order puts a supplementary character before U+FF01, byte order after.
    for (const QString& key : {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("ab"),
                               QStringLiteral("！"), QStringLiteral("😀"), QStringLiteral("é"), QString(),
                               fromUtf16(u"key\"\n\xD800")})
        keyed.insert(key, key.size());

    const QJsonObject documents[] = {
        QJsonObject(),
        QJsonObject{{"z", QJsonObject()}, {"y", QJsonArray()}, {"x", QJsonArray{QJsonObject(), QJsonArray()}}},
        QJsonObject{{"numbers", numbers}, {"texts", texts}, {"keyed", keyed}},
        QJsonObject{{"deep", QJsonArray{QJsonObject{{"b", QJsonArray{1, QJsonObject{{"d", true}, {"c", QJsonValue()}}}},
                                                     {"a", false}}}}},
    };
    for (const QJsonObject& document : documents) {
        SCOPED_TRACE(qtText(document).toStdString());
        JsonTextWriter text;
        writeReversed(text, document);
        EXPECT_EQ(text.finish(), qtText(document));
        // A whole subtree handed over as a value lands at its depth.
        JsonTextWriter nested;
        nested.beginObject();
        nested.key(QLatin1StringView("inner"));
        nested.value(document);
        nested.endObject();
        EXPECT_EQ(nested.finish(), qtText(QJsonObject{{"inner", document}}));
    }
}

// Keys and enumerated values come as Latin-1 and are checked a word at a time: a character
// to escape or encode anywhere in the first, a middle or an overlapping last word.
TEST(JsonTextWriter, Latin1KeysAndTextsAreWrittenAsQtWritesThem)
{
    const QByteArray texts[] = {"", "a", "plain", "exactly8", "nine char", "sixteen-chars-ok", "seventeen-chars-x",
                                "\"", "tab\there", "1234567\"", "12345678\\", "123456789abcdef\n",
                                "123456789abcdefg\x01", "caf\xe9", "0123456789\xe9xyz"};
    for (const QByteArray& latin : texts) {
        SCOPED_TRACE(latin.toStdString());
        const QString text = QString::fromLatin1(latin);
        JsonTextWriter writer;
        writer.beginObject();
        writer.key(QLatin1StringView(latin));
        writer.string(QLatin1StringView(latin));
        writer.endObject();
        EXPECT_EQ(writer.finish(), qtText(QJsonObject{{text, text}}));
    }
}

// Streamed, the writer hands over exactly the bytes it would return, at any piece size;
// what it cannot stream it says, and it never hands over a piece after a refusal.
TEST(JsonTextWriter, AStreamHandsOverTheSameBytesOrSaysItCannot)
{
    constexpr int inOrder = 99;
    QJsonArray records;
    for (int i = 0; i < 5; ++i)
        records.append(QJsonObject{{"0", i}, {"a", QStringLiteral("中文 \"x\"")}, {"b", QJsonArray{1, 2}}});
    const QJsonObject store{{"a", records}, {"b", true}};
    struct Case {
        const char* name;
        QJsonObject document;
        int reversedFrom;
        bool streams;
    };
    const Case cases[] = {
        {"members in order", store, inOrder, true},
        // Cut only between whole records: one that sorts its members after an array of its
        // own still comes out sorted.
        {"records out of order after an array of their own", store, 2, true},
        {"a root out of order before any cut is held back and sorted", QJsonObject{{"a", QJsonArray{1, 2}}, {"b", 3}}, 0,
         true},
        {"a root out of order after a cut cannot be sorted", QJsonObject{{"a", 3}, {"b", QJsonArray{1, 2}}}, 0, false},
    };
    for (const Case& item : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64), qsizetype(1) << 20}) {
            SCOPED_TRACE(std::string(item.name) + ", pieces of " + std::to_string(piece));
            QByteArray streamed;
            JsonTextWriter text;
            text.streamTo([&](QByteArrayView bytes) { streamed += bytes; return true; }, piece);
            writeReversed(text, item.document, item.reversedFrom);
            // Pieces larger than the document before its first cut leave it whole.
            const bool streams = item.streams || piece >= 64;
            EXPECT_EQ(text.finishStream(), streams);
            if (streams) {
                EXPECT_EQ(streamed, qtText(item.document));
            }
        }
    }

    // A sink that refuses its second piece is never called again.
    int calls = 0;
    JsonTextWriter text;
    text.streamTo([&](QByteArrayView) { return ++calls < 2; }, 1);
    writeReversed(text, store, inOrder);
    EXPECT_FALSE(text.finishStream());
    EXPECT_EQ(calls, 2);
}

TEST(JsonTextWriter, ARepeatedKeyKeepsTheLastValue)
{
    JsonTextWriter text;
    text.beginObject();
    text.key(QLatin1StringView("b"));
    text.integer(1);
    text.key(QLatin1StringView("a"));
    text.integer(2);
    text.key(QStringLiteral("b"));
    text.integer(3);
    text.endObject();
    EXPECT_EQ(text.finish(), qtText(QJsonObject{{"a", 2}, {"b", 3}}));
}

// Records are written member by member; the result must be their toJson() to the byte.
TEST(JsonTextWriter, RecordsWriteWhatTheirObjectsHold)
{
    const QDateTime dates[] = {
        utc(2025, 3, 7, 6, 5, 9),
        QDateTime(QDate(2025, 3, 7), QTime(23, 59, 59, 999), QTimeZone(8 * 3600)),
        utc(1000, 1, 1),
        utc(999, 12, 31, 23, 59, 59),
        utc(9999, 12, 31, 23, 59, 59),
        utc(10000, 1, 1),
        QDateTime(),
    };
    for (const QDateTime& date : dates) {
        SCOPED_TRACE(date.toString(Qt::ISODateWithMs).toStdString());
        DictionaryEntry entry;
        entry.term = QStringLiteral("词条 \"x\"");
        entry.spokenForms = {QStringLiteral("b"), QStringLiteral("a")};
        entry.confidence = 0.35;
        entry.lastUsedAt = date;
        entry.createdAt = date;
        const QJsonObject expected = entry.toJson();
        EXPECT_EQ(JsonDocuments::encodePretty(entry), qtText(expected));
        const QDateTime stored = date.isValid() ? date.toUTC() : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
        EXPECT_EQ(expected.value(QLatin1String("lastUsedAt")).toString(), stored.toString(Qt::ISODate));
    }
}
