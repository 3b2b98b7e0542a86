#include "platform/input/KeyPositions.h"

#include <array>

namespace {

struct Position {
    std::uint32_t keyCode;
    const char* name;
    const char* usText; // unshifted character on a US layout
};

// US-layout key positions and their XKB key names.
constexpr std::array positions {
    Position {0, "AC01", "a"}, Position {1, "AC02", "s"}, Position {2, "AC03", "d"}, Position {3, "AC04", "f"},
    Position {4, "AC06", "h"}, Position {5, "AC05", "g"}, Position {6, "AB01", "z"}, Position {7, "AB02", "x"},
    Position {8, "AB03", "c"}, Position {9, "AB04", "v"}, Position {10, "LSGT", "<"}, Position {11, "AB05", "b"},
    Position {12, "AD01", "q"}, Position {13, "AD02", "w"}, Position {14, "AD03", "e"}, Position {15, "AD04", "r"},
    Position {16, "AD06", "y"}, Position {17, "AD05", "t"}, Position {18, "AE01", "1"}, Position {19, "AE02", "2"},
    Position {20, "AE03", "3"}, Position {21, "AE04", "4"}, Position {22, "AE06", "6"}, Position {23, "AE05", "5"},
    Position {24, "AE12", "="}, Position {25, "AE09", "9"}, Position {26, "AE07", "7"}, Position {27, "AE11", "-"},
    Position {28, "AE08", "8"}, Position {29, "AE10", "0"}, Position {30, "AD12", "]"}, Position {31, "AD09", "o"},
    Position {32, "AD07", "u"}, Position {33, "AD11", "["}, Position {34, "AD08", "i"}, Position {35, "AD10", "p"},
    Position {36, "RTRN", ""}, Position {37, "AC09", "l"}, Position {38, "AC07", "j"}, Position {39, "AC11", "'"},
    Position {40, "AC08", "k"}, Position {41, "AC10", ";"}, Position {42, "BKSL", "\\"}, Position {43, "AB08", ","},
    Position {44, "AB10", "/"}, Position {45, "AB06", "n"}, Position {46, "AB07", "m"}, Position {47, "AB09", "."},
    Position {48, "TAB", ""}, Position {49, "SPCE", " "}, Position {50, "TLDE", "`"}, Position {51, "BKSP", ""},
    Position {53, "ESC", ""}, Position {54, "RWIN", ""}, Position {55, "LWIN", ""}, Position {56, "LFSH", ""},
    Position {57, "CAPS", ""}, Position {58, "LALT", ""}, Position {59, "LCTL", ""}, Position {60, "RTSH", ""},
    Position {61, "RALT", ""}, Position {62, "RCTL", ""}, Position {64, "FK17", ""}, Position {65, "KPDL", "."},
    Position {67, "KPMU", "*"}, Position {69, "KPAD", "+"}, Position {71, "NMLK", ""}, Position {75, "KPDV", "/"},
    Position {76, "KPEN", ""}, Position {78, "KPSU", "-"}, Position {79, "FK18", ""}, Position {80, "FK19", ""},
    Position {81, "KPEQ", "="}, Position {82, "KP0", "0"}, Position {83, "KP1", "1"}, Position {84, "KP2", "2"},
    Position {85, "KP3", "3"}, Position {86, "KP4", "4"}, Position {87, "KP5", "5"}, Position {88, "KP6", "6"},
    Position {89, "KP7", "7"}, Position {90, "FK20", ""}, Position {91, "KP8", "8"}, Position {92, "KP9", "9"},
    Position {96, "FK05", ""}, Position {97, "FK06", ""}, Position {98, "FK07", ""}, Position {99, "FK03", ""},
    Position {100, "FK08", ""}, Position {101, "FK09", ""}, Position {103, "FK11", ""}, Position {105, "FK13", ""},
    Position {106, "FK16", ""}, Position {107, "FK14", ""}, Position {109, "FK10", ""}, Position {111, "FK12", ""},
    Position {113, "FK15", ""}, Position {114, "INS", ""}, Position {115, "HOME", ""}, Position {116, "PGUP", ""},
    Position {117, "DELE", ""}, Position {118, "FK04", ""}, Position {119, "END", ""}, Position {120, "FK02", ""},
    Position {121, "PGDN", ""}, Position {122, "FK01", ""}, Position {123, "LEFT", ""}, Position {124, "RGHT", ""},
    Position {125, "DOWN", ""}, Position {126, "UP", ""},
};

// The evdev key codes of the standard keymap.
struct EvdevKey {
    const char* name;
    std::uint32_t code;
};

constexpr std::array evdevKeys {
    EvdevKey {"ESC", 9}, EvdevKey {"AE01", 10}, EvdevKey {"AE02", 11}, EvdevKey {"AE03", 12}, EvdevKey {"AE04", 13},
    EvdevKey {"AE05", 14}, EvdevKey {"AE06", 15}, EvdevKey {"AE07", 16}, EvdevKey {"AE08", 17}, EvdevKey {"AE09", 18},
    EvdevKey {"AE10", 19}, EvdevKey {"AE11", 20}, EvdevKey {"AE12", 21}, EvdevKey {"BKSP", 22}, EvdevKey {"TAB", 23},
    EvdevKey {"AD01", 24}, EvdevKey {"AD02", 25}, EvdevKey {"AD03", 26}, EvdevKey {"AD04", 27}, EvdevKey {"AD05", 28},
    EvdevKey {"AD06", 29}, EvdevKey {"AD07", 30}, EvdevKey {"AD08", 31}, EvdevKey {"AD09", 32}, EvdevKey {"AD10", 33},
    EvdevKey {"AD11", 34}, EvdevKey {"AD12", 35}, EvdevKey {"RTRN", 36}, EvdevKey {"LCTL", 37}, EvdevKey {"AC01", 38},
    EvdevKey {"AC02", 39}, EvdevKey {"AC03", 40}, EvdevKey {"AC04", 41}, EvdevKey {"AC05", 42}, EvdevKey {"AC06", 43},
    EvdevKey {"AC07", 44}, EvdevKey {"AC08", 45}, EvdevKey {"AC09", 46}, EvdevKey {"AC10", 47}, EvdevKey {"AC11", 48},
    EvdevKey {"TLDE", 49}, EvdevKey {"LFSH", 50}, EvdevKey {"BKSL", 51}, EvdevKey {"AB01", 52}, EvdevKey {"AB02", 53},
    EvdevKey {"AB03", 54}, EvdevKey {"AB04", 55}, EvdevKey {"AB05", 56}, EvdevKey {"AB06", 57}, EvdevKey {"AB07", 58},
    EvdevKey {"AB08", 59}, EvdevKey {"AB09", 60}, EvdevKey {"AB10", 61}, EvdevKey {"RTSH", 62}, EvdevKey {"KPMU", 63},
    EvdevKey {"LALT", 64}, EvdevKey {"SPCE", 65}, EvdevKey {"CAPS", 66}, EvdevKey {"FK01", 67}, EvdevKey {"FK02", 68},
    EvdevKey {"FK03", 69}, EvdevKey {"FK04", 70}, EvdevKey {"FK05", 71}, EvdevKey {"FK06", 72}, EvdevKey {"FK07", 73},
    EvdevKey {"FK08", 74}, EvdevKey {"FK09", 75}, EvdevKey {"FK10", 76}, EvdevKey {"NMLK", 77}, EvdevKey {"KP7", 79},
    EvdevKey {"KP8", 80}, EvdevKey {"KP9", 81}, EvdevKey {"KPSU", 82}, EvdevKey {"KP4", 83}, EvdevKey {"KP5", 84},
    EvdevKey {"KP6", 85}, EvdevKey {"KPAD", 86}, EvdevKey {"KP1", 87}, EvdevKey {"KP2", 88}, EvdevKey {"KP3", 89},
    EvdevKey {"KP0", 90}, EvdevKey {"KPDL", 91}, EvdevKey {"LSGT", 94}, EvdevKey {"FK11", 95}, EvdevKey {"FK12", 96},
    EvdevKey {"KPEN", 104}, EvdevKey {"RCTL", 105}, EvdevKey {"KPDV", 106}, EvdevKey {"RALT", 108}, EvdevKey {"HOME", 110},
    EvdevKey {"UP", 111}, EvdevKey {"PGUP", 112}, EvdevKey {"LEFT", 113}, EvdevKey {"RGHT", 114}, EvdevKey {"END", 115},
    EvdevKey {"DOWN", 116}, EvdevKey {"PGDN", 117}, EvdevKey {"INS", 118}, EvdevKey {"DELE", 119}, EvdevKey {"KPEQ", 125},
    EvdevKey {"LWIN", 133}, EvdevKey {"RWIN", 134}, EvdevKey {"FK13", 191}, EvdevKey {"FK14", 192}, EvdevKey {"FK15", 193},
    EvdevKey {"FK16", 194}, EvdevKey {"FK17", 195}, EvdevKey {"FK18", 196}, EvdevKey {"FK19", 197}, EvdevKey {"FK20", 198},
};

} // namespace

KeyPositions::KeyPositions(QHash<QString, std::uint32_t> nativeKeys, QHash<std::uint32_t, QString> unshiftedTexts,
                           QString functionKeyName)
    : m_nativeKeys(std::move(nativeKeys))
    , m_unshiftedTexts(std::move(unshiftedTexts))
    , m_functionKeyName(std::move(functionKeyName))
{
    for (const Position& p : positions) {
        const QString name = QString::fromLatin1(p.name);
        if (name == m_functionKeyName)
            continue; // that key plays Fn
        if (const auto it = m_nativeKeys.constFind(name); it != m_nativeKeys.cend()) {
            m_keyCodeByNative.insert(*it, p.keyCode);
            m_nativeByKeyCode.insert(p.keyCode, *it);
        }
    }
    if (const auto it = m_nativeKeys.constFind(m_functionKeyName); it != m_nativeKeys.cend()) {
        m_keyCodeByNative.insert(*it, functionKeyCode);
        m_nativeByKeyCode.insert(functionKeyCode, *it);
    }
}

KeyPositions KeyPositions::standardEvdev(const QString& functionKeyName)
{
    QHash<QString, std::uint32_t> nativeKeys;
    for (const EvdevKey& key : evdevKeys)
        nativeKeys.insert(QString::fromLatin1(key.name), key.code);
    QHash<std::uint32_t, QString> texts;
    for (const Position& p : positions) {
        if (*p.usText && nativeKeys.contains(QString::fromLatin1(p.name)) && !QByteArray(p.name).startsWith("KP"))
            texts.insert(nativeKeys.value(QString::fromLatin1(p.name)), QString::fromLatin1(p.usText));
    }
    return KeyPositions(std::move(nativeKeys), std::move(texts), functionKeyName);
}

std::optional<std::uint32_t> KeyPositions::keyCode(std::uint32_t nativeKey) const
{
    if (const auto it = m_keyCodeByNative.constFind(nativeKey); it != m_keyCodeByNative.cend())
        return *it;
    return std::nullopt;
}

std::optional<std::uint32_t> KeyPositions::nativeKey(std::uint32_t keyCode) const
{
    if (const auto it = m_nativeByKeyCode.constFind(keyCode); it != m_nativeByKeyCode.cend())
        return *it;
    return std::nullopt;
}

std::optional<std::uint32_t> KeyPositions::nativeKeyNamed(const QString& name) const
{
    if (const auto it = m_nativeKeys.constFind(name); it != m_nativeKeys.cend())
        return *it;
    return std::nullopt;
}

bool KeyPositions::isKnownKeyName(const QString& name)
{
    for (const Position& p : positions) {
        if (name == QLatin1String(p.name))
            return true;
    }
    return false;
}
