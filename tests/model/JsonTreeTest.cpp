/*
 * Holds the quick JSON reader to the results of Qt's parser, using whole assistant snapshots as
 * the measure. The same bytes go through the store's own entry point, through Qt's parser with the
 * records' fromJson, and in one test through the quick reader alone. Snapshots are compared mainly
 * by their encoded bytes, and failures by their error text. The readings being compared share one
 * simulated clock, so times filled in for missing members do not differ between them. The last
 * test works on a small tree directly and checks member lookup.
 */
#include "ModelTestSupport.h"
#include "model/assistant/AssistantSnapshot.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// EXPECT, not ASSERT, because ASSERT can be used only in functions returning void. If the file
// cannot be opened, the failure is recorded and the caller gets empty bytes.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(ORVANE_MODEL_FIXTURES_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// What one way of reading gave: a snapshot on success, otherwise the text of the failure.
struct Outcome {
    std::optional<AssistantSnapshot> snapshot;
    QString error;
};

// The store's reading (the quick reader, falling back to Qt's parser).
Outcome storeReading(const QByteArray& bytes, const Clock& clock)
{
    Outcome outcome;
    outcome.snapshot = AssistantSnapshot::decodeFile(bytes, clock, &outcome.error);
    return outcome;
}

// Qt's parser and the records' reading of its tree, as the store read files before.
Outcome qtReading(const QByteArray& bytes, const Clock& clock)
{
    Outcome outcome;
    // Bytes that are no JSON object fail here with the error already filled in; failures inside
    // the records arrive as exceptions further down.
    const auto object = JsonDocuments::parseObject(bytes, &outcome.error);
    if (!object)
        return outcome;
    try {
        outcome.snapshot = AssistantSnapshot::fromJson(*object, clock);
    } catch (const JsonDecodingError& failure) {
        outcome.error = failure.description();
    }
    return outcome;
}

// The quick reader alone: none where it leaves the file to Qt.
std::optional<AssistantSnapshot> quickReading(const QByteArray& bytes, const Clock& clock)
{
    const std::optional<JsonTree> tree = JsonTree::parse(bytes);
    if (!tree)
        return std::nullopt;
    // Either exception ends in the same empty result as a failed parse, so callers see only that
    // the quick way did not produce a snapshot.
    try {
        return JsonCoding<AssistantSnapshot>::read(*tree, tree->root(), clock);
    } catch (const JsonTreeMismatch&) {
    } catch (const JsonDecodingError&) {
    }
    return std::nullopt;
}

void expectSameOutcome(const Outcome& store, const Outcome& qt, const std::string& label)
{
    // ASSERT leaves this helper, not the test that called it, so the remaining cases still run.
    // Past it both sides agree on success, which makes reading store.snapshot below valid.
    ASSERT_EQ(store.snapshot.has_value(), qt.snapshot.has_value()) << label << ": " << qt.error.toStdString();
    if (qt.snapshot)
        EXPECT_EQ(store.snapshot->encodeFile(), qt.snapshot->encodeFile()) << label;
    else
        EXPECT_EQ(store.error, qt.error) << label;
}

} // namespace

// The written form with every identifier blanked: a legacy file's records without one are
// given a fresh identifier at each reading.
QByteArray withoutIdentifiers(const AssistantSnapshot& snapshot)
{
    // The pattern relies on the written form: one space after the colon and upper-case hex digits.
    // The quote before id keeps longer keys that merely end in those letters untouched.
    static const QRegularExpression identifier(QStringLiteral("\"id\": \"[0-9A-F-]{36}\""));
    return QString::fromUtf8(snapshot.encodeFile()).replace(identifier, QStringLiteral("\"id\": \"\"")).toUtf8();
}

// Both fixtures take the quick way, and it reads exactly what Qt's parser reads.
TEST(JsonTree, TheStoreFixturesAreReadQuicklyAndAsQtReadsThem)
{
    SimulatedClock clock;
    for (const char* name : {"store-full.json", "store-legacy.json"}) {
        const QByteArray bytes = fixture(name);
        // Going through the store would hide a fallback, since Qt's parser would still deliver the
        // snapshot. Asking the quick reader alone makes the fallback visible.
        const std::optional<AssistantSnapshot> quick = quickReading(bytes, clock);
        ASSERT_TRUE(quick) << name << " was left to Qt's parser";
        const Outcome qt = qtReading(bytes, clock);
        ASSERT_TRUE(qt.snapshot) << name;
        EXPECT_EQ(withoutIdentifiers(*quick), withoutIdentifiers(*qt.snapshot)) << name;
    }
    // The full fixture is compared as it stands, identifiers included. This works only while its
    // records carry their own; a fresh one made at each reading would differ between the two
    // sides.
    const QByteArray full = fixture("store-full.json");
    EXPECT_EQ(quickReading(full, clock), qtReading(full, clock).snapshot);
}

// Every odd file the store may meet reads as Qt's parser reads it: the same snapshot, or
// the same failure with the same text (the store keeps such a file aside by that text).
TEST(JsonTree, OddFilesReadAsQtReadsThem)
{
    // Each case swaps one member of a file that is otherwise valid, so a difference between the
    // readers comes from that one edit.
    const QByteArray full = fixture("store-full.json");
    const QByteArray text = "\"text\": \"明天上午十点和张三丰开会。\"";
    const QByteArray asr = "\"transcriptionASRTimeToTextMs\": 640";
    const QByteArray created = "\"createdAt\": \"2025-03-07T06:00:05Z\"";
    const QByteArray role = "\"role\": \"user\"";
    const QByteArray id = "\"id\": \"00000003-0000-4000-8000-000000000003\"";
    // Guards the edits below: if the fixture changed and a snippet were no longer in it, indexOf
    // would return -1 and the case would not test what its name says.
    ASSERT_TRUE(full.contains(text) && full.contains(asr) && full.contains(created) && full.contains(role) && full.contains(id));
    // Well-formed JSON, 600 arrays one inside the other, to be skipped as the value of an unknown
    // key.
    const QByteArray nested = QByteArray(600, '[') + QByteArray(600, ']');

    struct Case {
        const char* name;
        // One of the snippets checked above, byte for byte as it stands in the fixture.
        QByteArray from;
        QByteArray to;
    };
    // Several values have the right length and wrong content, so a length check alone would let
    // them through. The misplaced dash still gives 36 bytes (8, 4, 4, 5 and 11 digits plus four
    // dashes), and the two-byte letter fills the identifier to 36 bytes and the date to 20. Among
    // the numbers, 6.4e2 is a whole 640 in another spelling, and 9223372036854775808 is one more
    // than a signed 64-bit integer holds.
    const QList<Case> cases {
        {"a repeated key keeps its last value", text, "\"text\": \"first\", " + text},
        {"escapes and a surrogate pair", text, R"("text": "\u00e9\ud83d\ude00\n\t\"\\\/ \u4e2d")"},
        {"a lone surrogate escape", text, R"("text": "a\ud800b")"},
        {"a raw control character", text, "\"text\": \"a\x01z\""},
        {"invalid UTF-8", text, "\"text\": \"a\xC3\x28z\""},
        {"overlong UTF-8", text, "\"text\": \"a\xC0\xAFz\""},
        {"an overlong three-byte form", text, "\"text\": \"中\xE0\x80\xAF文\""},
        {"a surrogate in UTF-8", text, "\"text\": \"中\xED\xA0\x80文\""},
        {"a three-byte character cut by the quote", text, "\"text\": \"中文\xE4\xB8\""},
        {"three-byte characters next to four-byte ones", text, "\"text\": \"中\xF0\x9F\x98\x80文\xEF\xBF\xBD\""},
        {"a fraction in an integer field", asr, "\"transcriptionASRTimeToTextMs\": 640.5"},
        {"an exponent in an integer field", asr, "\"transcriptionASRTimeToTextMs\": 6.4e2"},
        {"an integer past 64 bits", asr, "\"transcriptionASRTimeToTextMs\": 9223372036854775808"},
        {"a negative zero", asr, "\"transcriptionASRTimeToTextMs\": -0"},
        {"a number as text", asr, "\"transcriptionASRTimeToTextMs\": \"640\""},
        {"null counts as missing", asr, "\"transcriptionASRTimeToTextMs\": null"},
        {"an unknown enumeration value", role, "\"role\": \"robot\""},
        {"a date with fraction and offset", created, "\"createdAt\": \"2025-03-07T06:00:05.123+02:00\""},
        {"an impossible date", created, "\"createdAt\": \"2025-13-07T06:00:05Z\""},
        {"an empty date", created, "\"createdAt\": \"\""},
        {"a lower-case identifier", id, "\"id\": \"0000000a-0000-4000-8000-00000000000b\""},
        {"an identifier in braces", id, "\"id\": \"{00000003-0000-4000-8000-000000000003}\""},
        {"an identifier that is no identifier", id, "\"id\": \"not-an-id\""},
        {"an identifier in mixed case", id, "\"id\": \"0000000A-0000-4000-8000-00000000000b\""},
        {"an identifier with a dash out of place", id, "\"id\": \"00000003-0000-4000-80008-00000000003\""},
        {"an identifier with a letter past f", id, "\"id\": \"0000000g-0000-4000-8000-000000000003\""},
        {"the nil identifier", id, "\"id\": \"00000000-0000-0000-0000-000000000000\""},
        {"deep nesting in an unknown member", text, text + ", \"zz\": " + nested},
        {"whitespace of every kind", text, "\"text\"\r\n\t :\t\"x\"  "},
        {"keys out of order", text, text + ", \"aardvark\": 1"},
        {"a repeated key apart from the first", created, created + ", \"text\": \"late\""},
        {"an escaped key", text, R"("te\u0078t": "x")"},
        {"an escaped enumeration value", role, R"("role": "us\u0065r")"},
        {"an escaped date", created, R"("createdAt": "2025-03-07T06:00:05\u005a")"},
        {"an escaped identifier", id, R"("id": "00000003-0000-4000-8000-00000000000\u0033")"},
        {"an identifier of 36 bytes with a non-ASCII letter", id, "\"id\": \"00000003-0000-4000-8000-0000000000\xC3\xA9\""},
        {"a date of 20 bytes with a non-ASCII letter", created, "\"createdAt\": \"2025-03-07T06:00:0\xC3\xA9\""},
    };
    SimulatedClock clock;
    for (const Case& item : cases) {
        QByteArray bytes = full;
        // Replaces the first occurrence only, so other records with the same member, such as
        // another user role, stay valid.
        bytes.replace(bytes.indexOf(item.from), item.from.size(), item.to);
        expectSameOutcome(storeReading(bytes, clock), qtReading(bytes, clock), item.name);
    }

    // Whole-document oddities.
    const QList<std::pair<const char*, QByteArray>> documents {
        {"a byte-order mark", "\xEF\xBB\xBF" + full},
        {"trailing text", full + "x"},
        {"trailing whitespace", full + "\n\n \t"},
        {"a cut file", full.left(full.size() - 10)},
        {"an empty file", QByteArray()},
        {"a root array", "[]"},
        {"an empty object", "{}"},
        {"notes that are no list", "{\"notes\": {}}"},
        {"two documents", "{}{}"},
    };
    // Here the outcome is decided around the object, not inside it: trailing whitespace is legal
    // JSON, while other text after the root is not. No expected result is listed; whatever Qt's
    // parser says is the expectation.
    for (const auto& [name, bytes] : documents)
        expectSameOutcome(storeReading(bytes, clock), qtReading(bytes, clock), name);
}

// A reader may ask for members in any order, present or not; what it keeps between its
// searches only saves work.
TEST(JsonTree, MembersAreFoundWhateverTheOrderOfAsking)
{
    // "b" is a prefix of "bb", so a lookup comparing only the shorter length would confuse the
    // two.
    const std::optional<JsonTree> tree = JsonTree::parse(R"({"b": 1, "bb": 2, "c": 3, "dd": 4, "e": 5})");
    ASSERT_TRUE(tree);
    // The rows ask in key order, backwards, with missing keys in between, and with repeats and
    // jumps both ways. A remembered position that only moved forward would miss "b" after "dd".
    const QList<QList<const char*>> askings {
        {"b", "bb", "c", "dd", "e"},
        {"e", "dd", "c", "bb", "b"},
        {"a", "b", "ba", "bb", "bc", "c", "d", "dd", "f"},
        {"dd", "b", "dd", "dd", "zz", "b", "", "e"},
        {"c", "a", "c", "bbb", "e", "e", "d"},
    };
    for (const QList<const char*>& asking : askings) {
        // A new search for each row, kept across all of its keys, so what one lookup leaves behind
        // is in place for the next.
        JsonTree::MemberSearch search;
        for (const char* key : asking) {
            SCOPED_TRACE(key);
            const auto found = tree->member(tree->root(), QLatin1StringView(key), &search);
            // The lookup without a remembered search is the reference, so the row needs no
            // expected values of its own.
            const auto expected = tree->member(tree->root(), QLatin1StringView(key));
            // Checked first because a missing key leaves both optionals empty, with no node to
            // compare.
            ASSERT_EQ(found.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(*found, *expected);
            }
        }
    }
    // The search alone: every key, and none of the missing.
    for (const auto& [key, value] : QList<std::pair<const char*, qint64>>{{"b", 1}, {"bb", 2}, {"c", 3}, {"dd", 4}, {"e", 5}}) {
        // The reference lookup itself is checked here. The values are all different, so landing on
        // a neighbouring member shows up as a wrong number.
        const auto node = tree->member(tree->root(), QLatin1StringView(key));
        ASSERT_TRUE(node) << key;
        EXPECT_EQ(tree->integer(*node), value) << key;
    }
    // The missing keys fall before the first member, between neighbours and after the last: "ba"
    // sorts between "b" and "bb", and "ddd" extends "dd".
    for (const char* missing : {"", "a", "ba", "d", "ddd", "f"})
        EXPECT_FALSE(tree->member(tree->root(), QLatin1StringView(missing))) << missing;
}
