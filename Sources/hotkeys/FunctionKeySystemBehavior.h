#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What the system does with the Fn key pressed alone, as stored under "AppleFnUsageType".
struct FunctionKeySystemBehavior {
    enum class Kind { unknown, unset, doNothing, changeInputSource, showEmojiAndSymbols, startDictation };

    Kind kind = Kind::unset;
    // The stored integer of `unknown`.
    qint64 unknownValue = 0;

    static FunctionKeySystemBehavior fromDefaultsValue(std::optional<qint64> value);
    std::optional<qint64> rawDefaultsValue() const;
    QString displayTitle() const;
    // Input source, emoji or dictation on Fn: likely to fight an Fn hot key.
    bool likelyConflictsWithFnShortcut() const;
    bool operator==(const FunctionKeySystemBehavior&) const = default;
};
