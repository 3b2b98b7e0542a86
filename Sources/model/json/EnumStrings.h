#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <concepts>
#include <optional>

// String forms of the model's enumerations. Each enumeration specialises EnumTraits next
// to its declaration:
//   static constexpr const char* typeName;       // for error messages
//   static constexpr EnumName<E> names[];        // every case with its string, in declaration order
//   static constexpr E unknown;                  // only where an unknown stored string falls back
template <typename E>
struct EnumName {
    E value;
    const char* name;
};

template <typename E>
struct EnumTraits;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::typeName;
    EnumTraits<E>::names;
};

// Stored strings that name no case read as `EnumTraits<E>::unknown` instead of failing.
template <typename E>
concept FallbackEnum = NamedEnum<E> && requires {
    { EnumTraits<E>::unknown } -> std::convertible_to<E>;
};

template <NamedEnum E>
QString toString(E value)
{
    for (const auto& entry : EnumTraits<E>::names) {
        if (entry.value == value)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

// Exact, case-sensitive match; none for any other string.
template <NamedEnum E>
std::optional<E> fromString(QStringView text)
{
    for (const auto& entry : EnumTraits<E>::names) {
        if (text == QLatin1String(entry.name))
            return entry.value;
    }
    return std::nullopt;
}

template <NamedEnum E>
QList<E> allCases()
{
    QList<E> cases;
    for (const auto& entry : EnumTraits<E>::names)
        cases.append(entry.value);
    return cases;
}
