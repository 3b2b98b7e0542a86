/*
 * Translates the stored integer into a kind and back, and gives each kind a title and an answer on
 * conflicts. A number with no kind of its own is kept beside unknown, so it survives a round trip:
 * 7 reads as unknown with 7 and is written back as 7.
 */
#include "hotkeys/FunctionKeySystemBehavior.h"

#include "configuration/L10n.h"

FunctionKeySystemBehavior FunctionKeySystemBehavior::fromDefaultsValue(std::optional<qint64> value)
{
    if (!value)
        return {Kind::unset};
    switch (*value) {
    case 0: return {Kind::doNothing};
    case 1: return {Kind::changeInputSource};
    case 2: return {Kind::showEmojiAndSymbols};
    case 3: return {Kind::startDictation};
    default: return {Kind::unknown, *value};
    }
}

std::optional<qint64> FunctionKeySystemBehavior::rawDefaultsValue() const
{
    switch (kind) {
    case Kind::unknown: return unknownValue;
    case Kind::unset: return std::nullopt;
    case Kind::doNothing: return 0;
    case Kind::changeInputSource: return 1;
    case Kind::showEmojiAndSymbols: return 2;
    case Kind::startDictation: return 3;
    }
    // Reached only when kind holds a value outside the enumerators, which then reads as no stored
    // value.
    return std::nullopt;
}

QString FunctionKeySystemBehavior::displayTitle() const
{
    switch (kind) {
    case Kind::unknown:
        return QStringLiteral(L10N_MARK("未知值 {0}")).replace(QStringLiteral("{0}"), QString::number(unknownValue));
    case Kind::unset: return QStringLiteral(L10N_MARK("未显式设置"));
    case Kind::doNothing: return QStringLiteral(L10N_MARK("不执行任何操作"));
    case Kind::changeInputSource: return QStringLiteral(L10N_MARK("切换输入法"));
    case Kind::showEmojiAndSymbols: return QStringLiteral(L10N_MARK("显示表情与符号"));
    case Kind::startDictation: return QStringLiteral(L10N_MARK("启动听写"));
    }
    return {};
}

bool FunctionKeySystemBehavior::likelyConflictsWithFnShortcut() const
{
    // Unset and unknown count as no conflict, so a number that has no kind here raises none.
    return kind == Kind::changeInputSource || kind == Kind::showEmojiAndSymbols || kind == Kind::startDictation;
}
