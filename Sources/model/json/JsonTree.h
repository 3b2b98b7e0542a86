#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <vector>

// A JSON document parsed into a flat list of nodes over its own text; strings are decoded
// only when read. The parser is strict on purpose: anything it is not sure Qt's parser
// reads the same way (a byte-order mark, raw control characters, deep nesting, doubtful
// numbers or UTF-8) is refused, and the caller falls back to Qt's parser.
class JsonTree {
public:
    enum class Type : quint8 { null, boolean, integer, number, string, array, object };
    using Index = quint32;

    static std::optional<JsonTree> parse(const QByteArray& bytes);

    Index root() const { return 0; }
    Type type(Index node) const { return m_nodes[node].type; }
    bool boolean(Index node) const { return m_nodes[node].first != 0; }
    qint64 integer(Index node) const { return m_numbers[m_nodes[node].first].integer; }
    // A number of either kind as a double.
    double number(Index node) const;
    QString string(Index node) const;
    // The UTF-8 between the quotes of a string without escapes; null when it has some.
    QByteArrayView unescapedBytes(Index node) const;

    // Elements of an array, or alternating keys and values of an object.
    Index childCount(Index node) const { return m_nodes[node].count; }
    Index child(Index node, Index position) const { return m_links[m_nodes[node].first + position]; }
    // What a reader asking one object for several members keeps between its searches:
    // a sketch of the keys present, so most missing keys cost no search, and where the
    // last one ended, so keys asked in the file's order are found at once.
    struct MemberSearch {
        Index cursor = 0;
        quint64 present = 0;
        bool sketched = false;
    };
    // The member's value; none when missing. A key that appears twice is refused.
    std::optional<Index> member(Index object, QLatin1StringView key, MemberSearch* search = nullptr) const;
    bool keyEquals(Index keyNode, QLatin1StringView key) const;

    // The node as Qt's value, for records that read only from Qt's objects.
    QJsonValue toJsonValue(Index node) const;

private:
    // Twelve bytes: a large file's nodes are most of what a load touches.
    struct Node {
        Type type = Type::null;
        bool escaped = false;
        // Objects: keys without escapes in strictly ascending byte order, as this program
        // writes them; proof at parse time that no key repeats.
        bool sortedKeys = false;
        // Keys: a tag of their bytes that searches compare first.
        quint8 keyTag = 0;
        // Strings: the span between the quotes; containers: their links; numbers: their
        // place in m_numbers; booleans: the value.
        Index first = 0;
        Index count = 0;
    };
    static_assert(sizeof(Node) == 12);
    struct Number {
        double number = 0;
        qint64 integer = 0;
    };
    friend class JsonTreeParser;

    QByteArray m_text;
    std::vector<Node> m_nodes;
    std::vector<Number> m_numbers;
    std::vector<Index> m_links;
};

// Raised by reads of a JsonTree that a record cannot take the fast way.
struct JsonTreeMismatch {
};
