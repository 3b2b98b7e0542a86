#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

// Standard descriptions of the values hot-key log lines carry. Found by argument-dependent
// lookup, so a type of its own can bring its own `hotKeyDescription`.
inline QString hotKeyDescription(const QString& text) { return text; }
inline QString hotKeyDescription(const char* text) { return QString::fromUtf8(text); }
inline QString hotKeyDescription(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
template <std::integral Number>
    requires(!std::same_as<Number, bool>)
QString hotKeyDescription(Number value)
{
    return QString::number(value);
}
// Shortest round-trip form with at least one fractional digit: 2 gives "2.0".
inline QString hotKeyDescription(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}
// 36 upper-case hexadecimal characters, hyphenated 8-4-4-4-12.
inline QString hotKeyDescription(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
template <typename Element>
QString hotKeyDescription(const std::vector<Element>& values)
{
    QStringList parts;
    for (const auto& v : values)
        parts.append(hotKeyDescription(v));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
template <typename Element>
QString hotKeyDescription(const QList<Element>& values)
{
    return hotKeyDescription(std::vector<Element>(values.cbegin(), values.cend()));
}

// A hot-key log line captured cheaply where the event happens: literal pieces and copies
// of values, described only when the line is written.
class HotKeyDiagnosticMessage {
public:
    using Part = std::function<QString()>;

    HotKeyDiagnosticMessage() = default;
    // Literals become parts that produce themselves; any other value is copied now and
    // described later.
    template <typename... Pieces>
        requires(sizeof...(Pieces) != 1 || (!std::is_same_v<std::decay_t<Pieces>, HotKeyDiagnosticMessage> && ...))
    explicit HotKeyDiagnosticMessage(Pieces&&... pieces)
    {
        (append(std::forward<Pieces>(pieces)), ...);
    }
    // A plain literal.
    HotKeyDiagnosticMessage(const char* literal) { append(literal); }

    template <typename Piece>
    void append(Piece&& piece)
    {
        using Value = std::decay_t<Piece>;
        if constexpr (std::is_same_v<Value, const char*> || std::is_same_v<Value, char*>) {
            m_parts.push_back([literal = QString::fromUtf8(piece)] { return literal; });
        } else {
            m_parts.push_back([value = Value(std::forward<Piece>(piece))] { return hotKeyDescription(value); });
        }
    }

    const std::vector<Part>& parts() const { return m_parts; }
    // Calls every part in order and joins the results.
    QString text() const
    {
        QString result;
        for (const auto& part : m_parts)
            result += part();
        return result;
    }

    friend HotKeyDiagnosticMessage operator+(HotKeyDiagnosticMessage left, const HotKeyDiagnosticMessage& right)
    {
        left.m_parts.insert(left.m_parts.end(), right.m_parts.begin(), right.m_parts.end());
        return left;
    }

private:
    std::vector<Part> m_parts;
};
