#include "model/json/JsonTextWriter.h"

#include "model/json/PlainAscii.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Escapes for control characters and lone surrogates, in the lower-case form Qt writes.
// Returns the bytes written, at most six.
int escapeUnit(char* out, char16_t unit)
{
    out[0] = '\\';
    char shortForm = 0;
    switch (unit) {
    case u'"': shortForm = '"'; break;
    case u'\\': shortForm = '\\'; break;
    case u'\b': shortForm = 'b'; break;
    case u'\f': shortForm = 'f'; break;
    case u'\n': shortForm = 'n'; break;
    case u'\r': shortForm = 'r'; break;
    case u'\t': shortForm = 't'; break;
    default: break;
    }
    if (shortForm != 0) {
        out[1] = shortForm;
        return 2;
    }
    out[1] = 'u';
    out[2] = hexDigits[(unit >> 12) & 0xf];
    out[3] = hexDigits[(unit >> 8) & 0xf];
    out[4] = hexDigits[(unit >> 4) & 0xf];
    out[5] = hexDigits[unit & 0xf];
    return 6;
}

} // namespace

char* JsonTextWriter::grow(qsizetype bytes)
{
    // Doubling; growing a large block moves its pages instead of copying its bytes.
    m_out.resize(std::max({2 * m_capacity, m_size + bytes, qsizetype(4096)}));
    m_data = m_out.data();
    m_capacity = m_out.size();
    return m_data + m_size;
}

void JsonTextWriter::putEscaped(QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        // At most six bytes a unit; a long text goes in slices so the room asked stays small.
        const char16_t* const stop = p + std::min<qsizetype>(end - p, 4096);
        char* const begin = room(6 * (stop - p));
        char* at = begin;
        while (p < stop) {
            const qsizetype plain = PlainAscii::copyUnits(p, stop, at);
            at += plain;
            p += plain;
            if (p == stop)
                break;
            const char16_t unit = *p++;
            if (unit < 0x80) {
                // A quote, a backslash or a control character.
                at += escapeUnit(at, unit);
            } else if (unit >= 0x800 && !QChar::isSurrogate(unit)) {
                // Most wide text (Chinese) is three bytes a unit: a run of it goes on here.
                char16_t next = unit;
                for (;;) {
                    at[0] = char(0xe0 | (next >> 12));
                    at[1] = char(0x80 | ((next >> 6) & 0x3f));
                    at[2] = char(0x80 | (next & 0x3f));
                    at += 3;
                    if (p == stop || *p < 0x800 || QChar::isSurrogate(*p))
                        break;
                    next = *p++;
                }
            } else if (unit < 0x800) {
                at[0] = char(0xc0 | (unit >> 6));
                at[1] = char(0x80 | (unit & 0x3f));
                at += 2;
            } else if (QChar::isHighSurrogate(unit) && p != end && QChar::isLowSurrogate(*p)) {
                // The pair may end one unit past the slice: four bytes for two units still fit.
                const char32_t code = QChar::surrogateToUcs4(unit, *p++);
                at[0] = char(0xf0 | (code >> 18));
                at[1] = char(0x80 | ((code >> 12) & 0x3f));
                at[2] = char(0x80 | ((code >> 6) & 0x3f));
                at[3] = char(0x80 | (code & 0x3f));
                at += 4;
            } else {
                // A lone surrogate.
                at += escapeUnit(at, unit);
            }
        }
        m_size += at - begin;
    }
}

void JsonTextWriter::putEscaped(QLatin1StringView text)
{
    // Keys and enumerated values are plain ASCII: checked many bytes at a time, then one copy.
    const bool plain = PlainAscii::skip(text.data(), text.data() + text.size()) == text.data() + text.size();
    if (plain) {
        put(text.data(), text.size());
        return;
    }
    for (const char c : text) {
        const auto unit = char16_t(uchar(c));
        putEscaped(QStringView(&unit, 1));
    }
}

void JsonTextWriter::indent(qsizetype level)
{
    std::memset(room(4 * level), ' ', size_t(4 * level));
    m_size += 4 * level;
}

void JsonTextWriter::beforeValue()
{
    if (m_frames.empty() || m_frames.back().isObject)
        return;
    // Between the elements of an array at the top everything written so far is final:
    // the root is the one object whose beginning then leaves, and a document written to
    // stream writes its root's members in order. Deeper records may sort theirs.
    if (m_sink && m_size >= m_piece && m_frames.size() <= 2)
        handOver();
    Frame& frame = m_frames.back();
    put(frame.count == 0 ? "\n" : ",\n");
    ++frame.count;
    indent(qsizetype(m_frames.size()));
}

void JsonTextWriter::beginObject()
{
    beforeValue();
    put('{');
    Frame frame{.isObject = true, .start = here()};
    if (!m_spareMembers.empty()) {
        frame.members = std::move(m_spareMembers.back());
        m_spareMembers.pop_back();
        frame.members.clear();
    }
    m_frames.push_back(std::move(frame));
}

void JsonTextWriter::beginArray()
{
    beforeValue();
    put('[');
    m_frames.push_back(Frame{.isObject = false, .start = here()});
}

void JsonTextWriter::endArray()
{
    m_frames.pop_back();
    put('\n');
    indent(qsizetype(m_frames.size()));
    put(']');
}

void JsonTextWriter::beginMember(Member member)
{
    Frame& frame = m_frames.back();
    member.start = here();
    if (!frame.members.empty() && !less(frame.members.back(), member))
        frame.ordered = false;
    put(frame.members.empty() ? "\n" : ",\n");
    indent(qsizetype(m_frames.size()));
    put('"');
    if (member.isLatin)
        putEscaped(member.latin);
    else
        putEscaped(QStringView(member.text));
    put("\": ");
    frame.members.push_back(std::move(member));
}

void JsonTextWriter::key(QLatin1StringView name)
{
    beginMember(Member{.latin = name});
}

void JsonTextWriter::key(const QString& name)
{
    beginMember(Member{.text = name, .isLatin = false});
}

bool JsonTextWriter::less(const Member& a, const Member& b)
{
    // The order of QJsonObject: UTF-16 code units; Latin-1 keys compare the same as bytes.
    if (a.isLatin && b.isLatin) {
        const int order = std::memcmp(a.latin.data(), b.latin.data(), size_t(std::min(a.latin.size(), b.latin.size())));
        return order < 0 || (order == 0 && a.latin.size() < b.latin.size());
    }
    if (a.isLatin)
        return QStringView(b.text).compare(a.latin) > 0;
    if (b.isLatin)
        return QStringView(a.text).compare(b.latin) < 0;
    return QStringView(a.text) < QStringView(b.text);
}

void JsonTextWriter::endObject()
{
    Frame frame = std::move(m_frames.back());
    m_frames.pop_back();
    std::vector<Member>& members = frame.members;
    const qsizetype count = qsizetype(members.size());
    const bool ordered = frame.ordered;
    if (!ordered && frame.start < m_handedOver) {
        // Its beginning is gone to the sink: the text cannot be mended.
        m_streamBroken = true;
    } else if (!ordered) {
        // Insertion sort: stable, and an object has a few dozen members at most.
        std::vector<qsizetype>& order = m_order;
        order.resize(members.size());
        std::iota(order.begin(), order.end(), 0);
        for (qsizetype i = 1; i < count; ++i) {
            const qsizetype moving = order[i];
            qsizetype j = i;
            for (; j > 0 && less(members[moving], members[order[j - 1]]); --j)
                order[j] = order[j - 1];
            order[j] = moving;
        }
        m_scratch.clear();
        bool first = true;
        for (qsizetype k = 0; k < count; ++k) {
            const qsizetype i = order[k];
            // A repeated key keeps the value set last.
            if (k + 1 < count && !less(members[i], members[order[k + 1]]))
                continue;
            const qsizetype separator = i == 0 ? 1 : 2;
            const qsizetype begin = members[i].start - m_handedOver + separator;
            const qsizetype end = i + 1 < count ? members[i + 1].start - m_handedOver : m_size;
            m_scratch += first ? "\n" : ",\n";
            m_scratch.append(m_out.constData() + begin, size_t(end - begin));
            first = false;
        }
        m_size = frame.start - m_handedOver;
        put(m_scratch.data(), qsizetype(m_scratch.size()));
    }
    put('\n');
    indent(qsizetype(m_frames.size()));
    put('}');
    m_spareMembers.push_back(std::move(members));
}

void JsonTextWriter::string(QStringView text)
{
    beforeValue();
    put('"');
    putEscaped(text);
    put('"');
}

void JsonTextWriter::string(QLatin1StringView text)
{
    beforeValue();
    put('"');
    putEscaped(text);
    put('"');
}

void JsonTextWriter::integer(qint64 number)
{
    beforeValue();
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    // Through the unsigned magnitude, so the smallest value has one too.
    quint64 magnitude = number < 0 ? 0 - quint64(number) : quint64(number);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        *--p = '-';
    put(p, end - p);
}

void JsonTextWriter::number(double number)
{
    // Qt keeps whole numbers of at most 2^53 as integers (minus zero included) and
    // writes other finite numbers in their shortest form; the rest goes through Qt.
    constexpr double safeInteger = 9007199254740992.0;
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= safeInteger) {
        integer(qint64(number));
    } else if (std::isfinite(number) && std::trunc(number) != number) {
        beforeValue();
        const QByteArray text = QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
        put(text.constData(), text.size());
    } else {
        value(QJsonValue(number));
    }
}

void JsonTextWriter::boolean(bool value)
{
    beforeValue();
    put(value ? "true" : "false");
}

void JsonTextWriter::null()
{
    beforeValue();
    put("null");
}

void JsonTextWriter::value(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        null();
        return;
    case QJsonValue::Bool:
        boolean(value.toBool());
        return;
    case QJsonValue::String:
        string(QStringView(value.toString()));
        return;
    case QJsonValue::Double:
    case QJsonValue::Array:
    case QJsonValue::Object:
        break;
    }
    // Qt renders the value at the root; its inner lines move to this depth.
    const bool wrapped = value.isDouble();
    const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject())
                                                    : QJsonDocument(wrapped ? QJsonArray{value} : value.toArray());
    QByteArray text = document.toJson(QJsonDocument::Indented);
    text.chop(1);
    if (wrapped) {
        // "[\n    <number>\n]"
        text = text.mid(6, text.size() - 8);
    }
    beforeValue();
    const QByteArray lineBreak = '\n' + QByteArray(4 * qsizetype(m_frames.size()), ' ');
    text.replace('\n', lineBreak);
    put(text.constData(), text.size());
}

void JsonTextWriter::plainString(const char* text, qsizetype size)
{
    beforeValue();
    put('"');
    put(text, size);
    put('"');
}

QByteArray JsonTextWriter::finish()
{
    put('\n');
    m_out.resize(m_size);
    QByteArray text = std::move(m_out);
    reset();
    return text;
}

void JsonTextWriter::reset()
{
    m_out = QByteArray();
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_handedOver = 0;
    m_streamBroken = false;
    m_sink = nullptr;
    m_frames.clear();
}

void JsonTextWriter::streamTo(std::function<bool(QByteArrayView)> sink, qsizetype piece)
{
    m_sink = std::move(sink);
    m_piece = piece;
}

void JsonTextWriter::handOver()
{
    // A root already out of order must still sort its members: wait for a later turn.
    if (std::any_of(m_frames.begin(), m_frames.end(), [](const Frame& frame) { return !frame.ordered; }))
        return;
    if (!m_streamBroken && !m_sink(QByteArrayView(m_data, m_size)))
        m_streamBroken = true;
    m_handedOver += m_size;
    m_size = 0;
}

bool JsonTextWriter::finishStream()
{
    put('\n');
    if (!m_streamBroken && m_size > 0 && !m_sink(QByteArrayView(m_data, m_size)))
        m_streamBroken = true;
    const bool whole = !m_streamBroken;
    reset();
    return whole;
}
