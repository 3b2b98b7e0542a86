#include "model/json/JsonTextWriter.h"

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

bool needsEscape(char16_t unit)
{
    return unit < 0x20 || unit == u'"' || unit == u'\\';
}

// Four UTF-16 units at once: all printable ASCII other than a quote or a backslash.
bool plainAsciiUnits(const char16_t* units)
{
    constexpr quint64 ones = 0x0001000100010001ull;
    constexpr quint64 highs = 0x8000800080008000ull;
    const auto hasUnitBelow = [](quint64 word, quint64 limit) { return (word - ones * limit) & ~word & highs; };
    quint64 word;
    std::memcpy(&word, units, sizeof word);
    return !(word & (ones * 0xff80)) && !hasUnitBelow(word, 0x20) && !hasUnitBelow(word ^ (ones * '"'), 1)
        && !hasUnitBelow(word ^ (ones * '\\'), 1);
}

void appendEscaped(std::string& out, QStringView text)
{
    // Through a local buffer: one append per few hundred bytes instead of one per byte.
    char buffer[512];
    constexpr int room = sizeof buffer - 6;
    int used = 0;
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        if (used > room) {
            out.append(buffer, size_t(used));
            used = 0;
        }
        char* at = buffer + used;
        const char16_t unit = *p++;
        if (unit < 0x80) {
            if (needsEscape(unit)) {
                used += escapeUnit(at, unit);
            } else {
                *at = char(unit);
                ++used;
                // A run of ASCII goes on four units at a time; wide text never tries.
                while (used <= room && end - p >= 4 && plainAsciiUnits(p)) {
                    for (int i = 0; i < 4; ++i)
                        buffer[used + i] = char(p[i]);
                    used += 4;
                    p += 4;
                }
            }
        } else if (unit < 0x800) {
            at[0] = char(0xc0 | (unit >> 6));
            at[1] = char(0x80 | (unit & 0x3f));
            used += 2;
        } else if (QChar::isHighSurrogate(unit) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t code = QChar::surrogateToUcs4(unit, *p++);
            at[0] = char(0xf0 | (code >> 18));
            at[1] = char(0x80 | ((code >> 12) & 0x3f));
            at[2] = char(0x80 | ((code >> 6) & 0x3f));
            at[3] = char(0x80 | (code & 0x3f));
            used += 4;
        } else if (QChar::isSurrogate(unit)) {
            used += escapeUnit(at, unit);
        } else {
            at[0] = char(0xe0 | (unit >> 12));
            at[1] = char(0x80 | ((unit >> 6) & 0x3f));
            at[2] = char(0x80 | (unit & 0x3f));
            used += 3;
        }
    }
    out.append(buffer, size_t(used));
}

void appendEscaped(std::string& out, QLatin1StringView text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return uchar(c) < 0x80 && !needsEscape(char16_t(uchar(c)));
    });
    if (plain) {
        out.append(text.data(), size_t(text.size()));
        return;
    }
    for (const char c : text) {
        const auto unit = char16_t(uchar(c));
        if (unit < 0x80 && !needsEscape(unit))
            out += c;
        else
            appendEscaped(out, QStringView(&unit, 1));
    }
}

} // namespace

void JsonTextWriter::indent(qsizetype level)
{
    m_out.append(size_t(4 * level), ' ');
}

void JsonTextWriter::beforeValue()
{
    if (m_frames.empty() || m_frames.back().isObject)
        return;
    Frame& frame = m_frames.back();
    m_out += frame.count == 0 ? "\n" : ",\n";
    ++frame.count;
    indent(qsizetype(m_frames.size()));
}

void JsonTextWriter::beginObject()
{
    beforeValue();
    m_out += '{';
    Frame frame{.isObject = true, .start = qsizetype(m_out.size())};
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
    m_out += '[';
    m_frames.push_back(Frame{.isObject = false, .start = qsizetype(m_out.size())});
}

void JsonTextWriter::endArray()
{
    m_frames.pop_back();
    m_out += '\n';
    indent(qsizetype(m_frames.size()));
    m_out += ']';
}

void JsonTextWriter::beginMember(Member member)
{
    Frame& frame = m_frames.back();
    member.start = qsizetype(m_out.size());
    m_out += frame.members.empty() ? "\n" : ",\n";
    indent(qsizetype(m_frames.size()));
    m_out += '"';
    if (member.isLatin)
        appendEscaped(m_out, member.latin);
    else
        appendEscaped(m_out, QStringView(member.text));
    m_out += "\": ";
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
    if (a.isLatin && b.isLatin)
        return a.latin < b.latin;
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
    bool ordered = true;
    for (qsizetype i = 1; i < count && ordered; ++i)
        ordered = less(members[i - 1], members[i]);
    if (!ordered) {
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
            const qsizetype begin = members[i].start + separator;
            const qsizetype end = i + 1 < count ? members[i + 1].start : qsizetype(m_out.size());
            m_scratch += first ? "\n" : ",\n";
            m_scratch.append(m_out, size_t(begin), size_t(end - begin));
            first = false;
        }
        m_out.resize(size_t(frame.start));
        m_out += m_scratch;
    }
    m_out += '\n';
    indent(qsizetype(m_frames.size()));
    m_out += '}';
    m_spareMembers.push_back(std::move(members));
}

void JsonTextWriter::string(QStringView text)
{
    beforeValue();
    m_out += '"';
    appendEscaped(m_out, text);
    m_out += '"';
}

void JsonTextWriter::string(QLatin1StringView text)
{
    beforeValue();
    m_out += '"';
    appendEscaped(m_out, text);
    m_out += '"';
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
    m_out.append(p, size_t(end - p));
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
        m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest).toStdString();
    } else {
        value(QJsonValue(number));
    }
}

void JsonTextWriter::boolean(bool value)
{
    beforeValue();
    m_out += value ? "true" : "false";
}

void JsonTextWriter::null()
{
    beforeValue();
    m_out += "null";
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
    m_out.append(text.constData(), size_t(text.size()));
}

void JsonTextWriter::plainString(const char* text, qsizetype size)
{
    beforeValue();
    m_out += '"';
    m_out.append(text, size_t(size));
    m_out += '"';
}

QByteArray JsonTextWriter::finish()
{
    m_out += '\n';
    QByteArray text(m_out.data(), qsizetype(m_out.size()));
    m_out = std::string();
    m_frames.clear();
    return text;
}
