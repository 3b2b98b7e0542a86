/*
 * Turns JSON text into flat arrays of nodes, links and numbers, and answers lookups from them. One
 * recursive pass checks the grammar and appends a node per value or key; strings stay as offset
 * and length into the kept text, and containers point to a consecutive run of links. Decoding of
 * escapes waits until a string is asked for, and relies on the checks made in that pass. Member
 * lookup takes a fast path when the keys were found strictly ascending, and otherwise scans every
 * key and throws on a repeat.
 */
#include "model/json/JsonTree.h"

#include "model/json/PlainAscii.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// memcmp's order, a prefix before the longer text.
int compareBytes(const char* a, size_t aSize, const char* b, size_t bSize)
{
    if (const int order = std::memcmp(a, b, std::min(aSize, bSize)))
        return order;
    return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

// A byte for a key, from its length and three of its bytes: keys whose tags differ differ,
// so most comparisons of a search never read the keys themselves.
quint8 keyTag(const char* bytes, size_t size)
{
    if (size == 0)
        return 0;
    // The three bytes are the first, the last and the middle one; in a one-byte key all three are
    // the same byte. The sum wraps in 32 bits and its top eight bits become the tag. Equal keys
    // give equal tags, but equal tags prove nothing, so a match must still be confirmed on the
    // bytes.
    const quint32 mix = quint32(size) * 0x9e3779b1u + uchar(bytes[0]) * 0x85ebca6bu
        + uchar(bytes[size - 1]) * 0xc2b2ae35u + uchar(bytes[size / 2]) * 0x27d4eb2fu;
    return quint8(mix >> 24);
}

} // namespace

// A recursive descent over the text already stored in the tree. Each parse method returns false at
// the first thing it does not accept, leaving the tree half filled, so a failed tree must be
// dropped, as JsonTree::parse does. Positions are saved as offsets from m_begin.
class JsonTreeParser {
public:
    explicit JsonTreeParser(JsonTree& tree)
        : m_tree(tree)
        , m_p(tree.m_text.constData())
        , m_begin(m_p)
        , m_end(m_p + tree.m_text.size())
    {
    }

    bool parseDocument()
    {
        skipSpace();
        if (m_p == m_end || (*m_p != '{' && *m_p != '['))
            return false;
        if (!parseValue(0))
            return false;
        skipSpace();
        // Anything but white space after the root fails the whole parse.
        return m_p == m_end;
    }

private:
    using Index = JsonTree::Index;
    using Type = JsonTree::Type;
    // Bounds the recursion. The root is at depth 0, so 64 nested containers pass and a 65th is
    // refused.
    static constexpr int depthLimit = 64;

    void skipSpace()
    {
        // Most calls meet no space at all; indentation comes in runs, eight at a time.
        constexpr quint64 spaces = 0x2020202020202020ull;
        while (m_p != m_end && uchar(*m_p) <= ' ') {
            quint64 word;
            // memcpy reads the word at any alignment, and the byte order does not matter because
            // all eight bytes are equal. A line break with twelve spaces takes one single step,
            // one jump of eight and four single steps.
            if (m_end - m_p >= 8 && (std::memcpy(&word, m_p, 8), word == spaces)) {
                m_p += 8;
                continue;
            }
            // Other control characters also pass the loop's test; they stop here and are left for
            // the caller to refuse.
            if (*m_p != ' ' && *m_p != '\n' && *m_p != '\r' && *m_p != '\t')
                return;
            ++m_p;
        }
    }

    Index add(Type type)
    {
        m_tree.m_nodes.push_back(JsonTree::Node{.type = type});
        return Index(m_tree.m_nodes.size() - 1);
    }

    bool literal(const char* word, Type type, qint64 value)
    {
        const size_t size = std::strlen(word);
        if (size_t(m_end - m_p) < size || std::memcmp(m_p, word, size) != 0)
            return false;
        m_p += size;
        m_tree.m_nodes[add(type)].first = Index(value);
        return true;
    }

    bool parseValue(int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
            return parseContainer(depth, true);
        case '[':
            return parseContainer(depth, false);
        case '"':
            return parseString();
        case 't':
            return literal("true", Type::boolean, 1);
        case 'f':
            return literal("false", Type::boolean, 0);
        case 'n':
            return literal("null", Type::null, 0);
        default:
            return parseNumber();
        }
    }

    bool parseContainer(int depth, bool isObject)
    {
        if (depth >= depthLimit)
            return false;
        ++m_p;
        // An index is kept, not a reference: the children append to m_nodes, which may move its
        // storage.
        const Index node = add(isObject ? Type::object : Type::array);
        // Children of all open containers share m_stack, and this one's start at the mark. For
        // {"a":[1,2]} the stack grows to key, 1, 2; the array moves its two links out and cuts the
        // stack back to the key, then the object adds the array beside it.
        const size_t mark = m_stack.size();
        skipSpace();
        const char close = isObject ? '}' : ']';
        if (m_p != m_end && *m_p == close) {
            ++m_p;
        } else {
            for (;;) {
                skipSpace();
                if (isObject) {
                    if (m_p == m_end || *m_p != '"' || !parseString())
                        return false;
                    // parseString adds exactly one node, so the last node is the key.
                    const Index key = Index(m_tree.m_nodes.size() - 1);
                    JsonTree::Node& keyNode = m_tree.m_nodes[key];
                    keyNode.keyTag = keyTag(m_begin + keyNode.first, keyNode.count);
                    m_stack.push_back(key);
                    skipSpace();
                    if (m_p == m_end || *m_p != ':')
                        return false;
                    ++m_p;
                    skipSpace();
                }
                // Taken before parsing: a value adds its own node ahead of its children's, so the
                // next free index will be the value's.
                const Index value = Index(m_tree.m_nodes.size());
                if (!parseValue(depth + 1))
                    return false;
                m_stack.push_back(value);
                skipSpace();
                if (m_p == m_end)
                    return false;
                // A trailing comma fails on the next turn: an object then finds no quote, and in
                // an array parseNumber finds no digit in the closing bracket.
                if (*m_p == ',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != close)
                    return false;
                ++m_p;
                break;
            }
        }
        JsonTree::Node& container = m_tree.m_nodes[node];
        container.first = Index(m_tree.m_links.size());
        // Counts links, not members: an object has two per member, key then value, so its loops
        // step by two.
        container.count = Index(m_stack.size() - mark);
        if (isObject)
            container.sortedKeys = keysAscend(mark);
        // Inner containers have already moved their links out, so this run is consecutive in
        // m_links and first with count describes it fully.
        m_tree.m_links.insert(m_tree.m_links.end(), m_stack.begin() + qsizetype(mark), m_stack.end());
        m_stack.resize(mark);
        return true;
    }

    // The keys of the object whose links start at `mark`.
    bool keysAscend(size_t mark) const
    {
        const JsonTree::Node* previous = nullptr;
        for (size_t i = mark; i < m_stack.size(); i += 2) {
            const JsonTree::Node& key = m_tree.m_nodes[m_stack[i]];
            if (key.escaped)
                return false;
            // Equal neighbours fail too, so a true result also means that no key repeats.
            if (previous
                && compareBytes(m_begin + previous->first, previous->count, m_begin + key.first, key.count) >= 0)
                return false;
            previous = &key;
        }
        return true;
    }

    // Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
    bool skipUtf8Sequence()
    {
        // Reads without a bounds check. The caller has made sure of the first byte, and the length
        // test below comes before any other is read.
        const auto byte = [&](qsizetype at) { return uchar(m_p[at]); };
        const uchar lead = byte(0);
        qsizetype length = 0;
        uchar low = 0x80;
        uchar high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // Only the second byte ever has a narrower range. After e0 it starts at a0, since e0
            // 80 80 would be an overlong form; after ed it ends at 9f, since ed a0 80 would be the
            // surrogate U+D800.
            if (lead == 0xe0)
                low = 0xa0;
            if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        if (m_end - m_p < length || byte(1) < low || byte(1) > high)
            return false;
        for (qsizetype i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xbf)
                return false;
        }
        m_p += length;
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    void skipPlainAscii() { m_p = PlainAscii::skip(m_p, m_end); }

    // A three-byte character whose lead byte allows any continuation bytes.
    bool commonThreeBytes() const
    {
        if (m_end - m_p < 3)
            return false;
        const auto lead = uchar(m_p[0]);
        return ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) && (uchar(m_p[1]) & 0xc0) == 0x80
            && (uchar(m_p[2]) & 0xc0) == 0x80;
    }

    bool parseString()
    {
        ++m_p;
        const Index node = add(Type::string);
        const char* start = m_p;
        bool escaped = false;
        skipPlainAscii();
        for (;;) {
            if (m_p == m_end)
                return false;
            const uchar c = uchar(*m_p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                escaped = true;
                if (m_end - m_p < 2)
                    return false;
                const char next = m_p[1];
                if (next == 'u') {
                    if (m_end - m_p < 6)
                        return false;
                    for (int i = 2; i < 6; ++i) {
                        if (hexValue(m_p[i]) < 0)
                            return false;
                    }
                    m_p += 6;
                } else if (std::strchr("\"\\/bfnrt", next) && next != '\0') {
                    // The zero byte needs its own test above because strchr also finds the
                    // terminator of the list.
                    m_p += 2;
                } else {
                    return false;
                }
                skipPlainAscii();
            } else if (c < 0x80) {
                ++m_p;
            } else {
                // Runs of three-byte characters (Chinese) are the common wide text.
                if (commonThreeBytes()) {
                    do
                        m_p += 3;
                    while (commonThreeBytes());
                } else if (!skipUtf8Sequence()) {
                    return false;
                }
                skipPlainAscii();
            }
        }
        JsonTree::Node& string = m_tree.m_nodes[node];
        string.escaped = escaped;
        string.first = Index(start - m_begin);
        string.count = Index(m_p - start);
        ++m_p;
        return true;
    }

    // The grammar is checked by hand first, because from_chars alone would accept forms JSON
    // forbids, such as 01. A false result gives up the whole document, not just this number.
    bool parseNumber()
    {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        const auto digits = [&] {
            const char* from = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p - from;
        };
        const char* integerStart = m_p;
        const qsizetype integerDigits = digits();
        // "0" and "0.5" pass, "01" and "-" do not.
        if (integerDigits == 0 || (integerDigits > 1 && *integerStart == '0'))
            return false;
        bool whole = true;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (digits() == 0)
                return false;
            whole = false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (digits() == 0)
                return false;
            whole = false;
        }
        const Index node = add(Type::number);
        m_tree.m_nodes[node].first = Index(m_tree.m_numbers.size());
        JsonTree::Number& number = m_tree.m_numbers.emplace_back();
        if (whole) {
            // Minus zero and integers past 2^53 are left to Qt, whose kind for them may differ.
            constexpr qint64 safeInteger = qint64(1) << 53;
            qint64 value = 0;
            const auto [end, error] = std::from_chars(start, m_p, value);
            // 9007199254740992 is still accepted; 9007199254740993 is not.
            if (error != std::errc() || end != m_p || value > safeInteger || value < -safeInteger
                || (value == 0 && *start == '-'))
                return false;
            // Only text without fraction or exponent becomes an integer: 100 does, 1e2 and 100.0
            // stay numbers. Both fields are filled, so number() answers for either kind.
            m_tree.m_nodes[node].type = Type::integer;
            number.integer = value;
            number.number = double(value);
            return true;
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, m_p, value);
        // Out of range or not finite: Qt's reading of it decides.
        if (error != std::errc() || end != m_p || !std::isfinite(value))
            return false;
        number.number = value;
        return true;
    }

    JsonTree& m_tree;
    const char* m_p;
    const char* const m_begin;
    const char* const m_end;
    std::vector<Index> m_stack;
};

// An empty result does not always mean malformed JSON: a root that is no container, nesting past
// the limit, minus zero written as an integer, and numbers out of range are refused too.
std::optional<JsonTree> JsonTree::parse(const QByteArray& bytes)
{
    JsonTree tree;
    // Must come before the parser is built, since its constructor takes pointers into this text.
    tree.m_text = bytes;
    // A guess of one node per sixteen bytes; the arrays still grow when a text is denser.
    tree.m_nodes.reserve(size_t(bytes.size() / 16));
    tree.m_links.reserve(size_t(bytes.size() / 16));
    JsonTreeParser parser(tree);
    if (!parser.parseDocument())
        return std::nullopt;
    return tree;
}

// For integer and number nodes; in other kinds first is not an index into m_numbers.
double JsonTree::number(Index node) const
{
    return m_numbers[m_nodes[node].first].number;
}

QString JsonTree::string(Index node) const
{
    const Node& span = m_nodes[node];
    const char* p = m_text.constData() + span.first;
    if (!span.escaped)
        return QString::fromUtf8(p, qsizetype(span.count));
    QString text;
    // Enough for any content, as no character or escape yields more UTF-16 units than it has
    // bytes.
    text.reserve(qsizetype(span.count));
    const char* const end = p + span.count;
    while (p != end) {
        const char* run = p;
        // A backslash byte never occurs inside a multi-byte UTF-8 character, so a run never cuts
        // one in two.
        while (p != end && *p != '\\')
            ++p;
        if (p != run)
            text += QString::fromUtf8(run, p - run);
        if (p == end)
            break;
        const char code = p[1];
        p += 2;
        switch (code) {
        case 'b': text += QChar(u'\b'); break;
        case 'f': text += QChar(u'\f'); break;
        case 'n': text += QChar(u'\n'); break;
        case 'r': text += QChar(u'\r'); break;
        case 't': text += QChar(u'\t'); break;
        case 'u': {
            char16_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const char c = p[i];
                unit = char16_t(unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
            }
            // Kept as the single unit it names, paired or not, as Qt keeps it.
            text += QChar(unit);
            p += 4;
            break;
        }
        // A quote, a backslash or a slash stands for itself.
        default: text += QChar(char16_t(uchar(code))); break;
        }
    }
    return text;
}

// A null view means the string has escapes and must be read through string(); an empty string
// gives an empty view that is not null. The view points into the tree's text and must not outlive
// it.
QByteArrayView JsonTree::unescapedBytes(Index node) const
{
    const Node& span = m_nodes[node];
    if (span.escaped)
        return {};
    return QByteArrayView(m_text.constData() + span.first, qsizetype(span.count));
}

bool JsonTree::keyEquals(Index keyNode, QLatin1StringView key) const
{
    const Node& span = m_nodes[keyNode];
    if (span.escaped)
        return string(keyNode) == key;
    return qsizetype(span.count) == key.size()
        && std::memcmp(m_text.constData() + span.first, key.data(), size_t(key.size())) == 0;
}

// A search object speeds up repeated lookups in one object and must not be reused for another,
// because its sketch is built once and its cursor is a position among that object's links.
std::optional<JsonTree::Index> JsonTree::member(Index object, QLatin1StringView key, MemberSearch* search) const
{
    const Index count = childCount(object);
    if (m_nodes[object].sortedKeys) {
        // No key repeats: the first match is the only one.
        const Index* link = m_links.data() + m_nodes[object].first;
        const auto size = Index(key.size());
        const quint8 tag = keyTag(key.data(), size);
        Index start = 0;
        if (search) {
            if (!search->sketched) {
                // One bit for each key's tag modulo 64. A clear bit proves a key absent without a
                // scan; a set bit may come from another key.
                for (Index i = 0; i < count; i += 2)
                    search->present |= quint64(1) << (m_nodes[link[i]].keyTag & 63);
                search->sketched = true;
            }
            if (!(search->present & (quint64(1) << (tag & 63))))
                return std::nullopt;
            // Starts after the last hit, so keys asked for in stored order are found at the first
            // try. A cursor past the last member goes back to the start.
            start = search->cursor < count ? search->cursor : 0;
        }
        for (Index step = 0; step < count; step += 2) {
            // Wraps round so that every key is tried once: with count 6 and start 4 the order is
            // 4, 0, 2.
            const Index i = start + step < count ? start + step : start + step - count;
            const Node& span = m_nodes[link[i]];
            if (span.keyTag == tag && span.count == size
                && std::memcmp(m_text.constData() + span.first, key.data(), size) == 0) {
                if (search)
                    search->cursor = i + 2;
                return link[i + 1];
            }
        }
        return std::nullopt;
    }
    std::optional<Index> found;
    // Goes on after a match, since a second one must be noticed.
    for (Index i = 0; i < count; i += 2) {
        if (keyEquals(child(object, i), key)) {
            if (found)
                throw JsonTreeMismatch();
            found = child(object, i + 1);
        }
    }
    return found;
}

QJsonValue JsonTree::toJsonValue(Index node) const
{
    switch (type(node)) {
    case Type::null:
        return QJsonValue(QJsonValue::Null);
    case Type::boolean:
        return boolean(node);
    case Type::integer:
        return integer(node);
    case Type::number:
        return number(node);
    case Type::string:
        return string(node);
    case Type::array: {
        QJsonArray array;
        for (Index i = 0; i < childCount(node); ++i)
            array.append(toJsonValue(child(node, i)));
        return array;
    }
    case Type::object: {
        QJsonObject object;
        for (Index i = 0; i < childCount(node); i += 2) {
            const QString key = string(child(node, i));
            if (object.contains(key))
                throw JsonTreeMismatch();
            object.insert(key, toJsonValue(child(node, i + 1)));
        }
        return object;
    }
    }
    return {};
}
