#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Writes a JSON document straight to text, in exactly the bytes that
// QJsonDocument::toJson(Indented) gives for the same tree (four-space indent, keys of
// every object sorted, a repeated key keeping its last value), without building the tree.
// Members may come in any order: an object sorts its members when it closes.
class JsonTextWriter {
public:
    JsonTextWriter() = default;
    // It writes through a pointer into its own buffer, which a copy would share.
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The next member of the open object. A key given as Latin-1 must outlive the object.
    void key(QLatin1StringView name);
    void key(const QString& name);

    void string(QStringView text);
    void string(QLatin1StringView text);
    void integer(qint64 number);
    void number(double number);
    void boolean(bool value);
    void null();
    // Any value, as Qt's own writer renders it at this depth.
    void value(const QJsonValue& value);

    // The text of the one root value, ending in a line break; the writer is empty after.
    QByteArray finish();

    // Hands the text to `sink` in pieces of about `piece` bytes while it is written, so a
    // large document is never held whole; set before the first value. Pieces end between
    // the elements of the root's arrays (or of a root array) while the root's members
    // have come in order.
    void streamTo(std::function<bool(QByteArrayView)> sink, qsizetype piece);
    // With a sink: hands over the rest, ending in a line break, and empties the writer.
    // False when the sink refused a piece, or when an object whose beginning was handed
    // over had its members out of order and so could not be sorted: the caller then
    // writes the document whole instead.
    bool finishStream();

    // A string known to need no escaping (the caller's ASCII, for example a date).
    void plainString(const char* text, qsizetype size);

private:
    struct Member {
        QLatin1StringView latin;
        QString text;
        bool isLatin = true;
        qsizetype start = 0;
    };
    struct Frame {
        bool isObject = false;
        qsizetype start = 0;
        qsizetype count = 0;
        // Objects: every member so far came after the one before.
        bool ordered = true;
        std::vector<Member> members;
    };

    void beforeValue();
    // The position in the whole document, counting what the sink took.
    qsizetype here() const { return m_handedOver + m_size; }
    void handOver();
    // Empty again, without a sink.
    void reset();
    void indent(qsizetype level);
    void beginMember(Member member);
    static bool less(const Member& a, const Member& b);

    // The text grows in place inside the array finish() hands over, so a file's bytes are
    // never copied whole; room() makes space for what the next write may need.
    char* room(qsizetype bytes)
    {
        if (m_capacity - m_size >= bytes) [[likely]]
            return m_data + m_size;
        return grow(bytes);
    }
    char* grow(qsizetype bytes);
    void put(char c) { *room(1) = c; ++m_size; }
    void put(const char* text, qsizetype size)
    {
        std::memcpy(room(size), text, size_t(size));
        m_size += size;
    }
    void put(const char* text) { put(text, qsizetype(std::char_traits<char>::length(text))); }
    void putEscaped(QStringView text);
    void putEscaped(QLatin1StringView text);

    QByteArray m_out;
    char* m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    std::string m_scratch;
    std::function<bool(QByteArrayView)> m_sink;
    qsizetype m_piece = 0;
    qsizetype m_handedOver = 0;
    bool m_streamBroken = false;
    std::vector<Frame> m_frames;
    // Frames keep their member lists across objects, so that a deep walk allocates once.
    std::vector<std::vector<Member>> m_spareMembers;
    std::vector<qsizetype> m_order;
};
