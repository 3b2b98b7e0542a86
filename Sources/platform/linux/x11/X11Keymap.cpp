#include "platform/linux/x11/X11Keymap.h"

#include "platform/linux/x11/XcbConnection.h"

#include <QHash>

#include "platform/linux/x11/XcbXkb.h"

#include <vector>

namespace {

constexpr std::uint32_t numLockKeysym = 0xff7f;
constexpr std::uint32_t superLeftKeysym = 0xffeb;
constexpr std::uint32_t superRightKeysym = 0xffec;

QString keysymText(std::uint32_t keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return QString(QChar(static_cast<char16_t>(keysym)));
    if (keysym >= 0x1000000 && keysym <= 0x110ffff) {
        const char32_t code = keysym - 0x1000000;
        return QString::fromUcs4(&code, 1);
    }
    return {};
}

// Whether a key with this first keysym types nothing: no text, no control character, no keypad key.
bool typesNoCharacter(std::uint32_t keysym)
{
    if (!keysymText(keysym).isEmpty())
        return false;
    switch (keysym) {
    case 0xff08: case 0xff09: case 0xff0a: case 0xff0d: case 0xff1b: case 0xffff:
        return false;
    default:
        return !(keysym >= 0xff80 && keysym <= 0xffbd);
    }
}

struct KeyboardMapping {
    xcb_keycode_t first = 0;
    int perKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;

    std::uint32_t keysym(std::uint32_t keycode, int level = 0) const
    {
        const std::size_t at = (keycode - first) * perKeycode + level;
        return keycode >= first && level < perKeycode && at < keysyms.size() ? keysyms[at] : 0;
    }
    bool hasKeysym(std::uint32_t keycode, std::uint32_t wanted) const
    {
        for (int level = 0; level < perKeycode; ++level) {
            if (keysym(keycode, level) == wanted)
                return true;
        }
        return false;
    }
};

QHash<QString, std::uint32_t> readKeyNames(XcbConnection& x)
{
    QHash<QString, std::uint32_t> names;
    auto use = x.reply<xcb_xkb_use_extension_reply_t>(xcb_xkb_use_extension(x.get(), 1, 0).sequence);
    if (!use || !use->supported)
        return names;
    auto reply = x.reply<xcb_xkb_get_names_reply_t>(
        xcb_xkb_get_names(x.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_KEY_NAMES).sequence);
    if (!reply)
        return names;
    xcb_xkb_get_names_value_list_t list {};
    xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(reply.get()), reply->nTypes, reply->indicators,
                                        reply->virtualMods, reply->groupNames, reply->nKeys, reply->nKeyAliases,
                                        reply->nRadioGroups, reply->which, &list);
    if (!list.keyNames)
        return names;
    for (int i = 0; i < reply->nKeys; ++i) {
        const char* raw = list.keyNames[i].name;
        const QString name = QString::fromLatin1(raw, static_cast<int>(qstrnlen(raw, 4)));
        if (!name.isEmpty() && !names.contains(name))
            names.insert(name, reply->firstKey + i);
    }
    return names;
}

KeyboardMapping readKeyboardMapping(XcbConnection& x)
{
    KeyboardMapping mapping;
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    mapping.first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto reply = x.reply<xcb_get_keyboard_mapping_reply_t>(
        xcb_get_keyboard_mapping(x.get(), setup->min_keycode, count).sequence);
    if (!reply)
        return mapping;
    mapping.perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    mapping.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return mapping;
}

} // namespace

X11Keymap X11Keymap::read(XcbConnection& x, const QString& functionKeyName)
{
    X11Keymap keymap;
    if (!x.isOpen())
        return keymap;
    const QHash<QString, std::uint32_t> names = readKeyNames(x);
    const KeyboardMapping mapping = readKeyboardMapping(x);
    if (names.isEmpty() || mapping.keysyms.empty())
        return keymap;

    QHash<std::uint32_t, QString> texts;
    for (const std::uint32_t keycode : names) {
        const QString text = keysymText(mapping.keysym(keycode));
        if (!text.isEmpty())
            texts.insert(keycode, text);
    }

    QString fnName = functionKeyName.isEmpty() ? KeyPositions::defaultFunctionKeyName() : functionKeyName;
    QString reason;
    if (!names.contains(fnName))
        reason = QStringLiteral("unknownKey");
    else if (!typesNoCharacter(mapping.keysym(names.value(fnName))))
        reason = QStringLiteral("typesCharacter");
    if (!reason.isEmpty()) {
        keymap.functionKeyNote = QStringLiteral("name=%1 reason=%2 fallback=%3")
                                     .arg(fnName, reason, KeyPositions::defaultFunctionKeyName());
        fnName = KeyPositions::defaultFunctionKeyName();
    }
    keymap.positions = KeyPositions(names, texts, fnName);

    auto modifiers = x.reply<xcb_get_modifier_mapping_reply_t>(xcb_get_modifier_mapping(x.get()).sequence);
    if (modifiers) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int perModifier = modifiers->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                if (!code)
                    continue;
                if (mapping.hasKeysym(code, numLockKeysym))
                    keymap.numLockMask |= 1u << modifier;
                if (mapping.hasKeysym(code, superLeftKeysym) || mapping.hasKeysym(code, superRightKeysym))
                    keymap.superMask |= 1u << modifier;
            }
        }
    }
    keymap.valid = true;
    return keymap;
}
