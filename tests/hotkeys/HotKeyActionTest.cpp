/*
 * Pins down how a shortcut is named, checked, captured and stored. Most tests run a table of
 * cases, with a trace naming the case that fails. A binding is a key code, a modifier mask and a
 * label, and equality compares the label too, so the capture tests check the wording as well as
 * the keys. Capture is tested from raw event numbers and from Qt key events, where a key position
 * table first turns native codes into the key codes that bindings use.
 */
#include "hotkeys/HotKeyAction.h"
#include "hotkeys/HotKeyCapture.h"
#include "platform/input/KeyPositions.h"
#include "platform/input/KeyStateReader.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QKeyEvent>

namespace {

constexpr std::uint32_t fn = CarbonModifier::function;
constexpr std::uint32_t ctrl = CarbonModifier::control;
constexpr std::uint32_t opt = CarbonModifier::option;
constexpr std::uint32_t shift = CarbonModifier::shift;
constexpr std::uint32_t cmd = CarbonModifier::command;

} // namespace

// Display names list modifiers in a fixed order, whatever order the mask was written in: cmd |
// shift | opt | ctrl on key 40 gives "Ctrl + Alt + Shift + Super + K". The label is tidied on the
// way, so "k" becomes "K", a blank becomes "Space" and "Return" becomes "Enter".
TEST(HotKeyVocabulary, DisplayNamesAndParts)
{
    struct Case {
        HotKeyBinding binding;
        QString display;
    };
    // "Fn" stands for the key that plays it until HotKeyDisplay names that key.
    const Case cases[] = {
        {HotKeyBinding::defaultVoiceInput(), QStringLiteral("Fn")},
        {HotKeyBinding::defaultAssistantVoiceInput(), QStringLiteral("Fn + Space")},
        {HotKeyBinding::defaultTranslation(), QStringLiteral("Fn + Shift")},
        {HotKeyBinding::defaultPartialScreenshot(), QStringLiteral("Fn + P")},
        {{40, cmd | shift | opt | ctrl, QStringLiteral("k")}, QStringLiteral("Ctrl + Alt + Shift + Super + K")},
        {{49, opt, QStringLiteral("Space")}, QStringLiteral("Alt + Space")},
        {{49, opt, QStringLiteral(" ")}, QStringLiteral("Alt + Space")},
        {{36, cmd, QStringLiteral("Return")}, QStringLiteral("Super + Enter")},
        {{49, fn, QStringLiteral(" ")}, QStringLiteral("Fn + Space")},
        {{49, fn | shift, QStringLiteral("Space")}, QStringLiteral("Fn + Shift + Space")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.toStdString());
        EXPECT_EQ(c.binding.displayName(), c.display);
        // The parts must agree with the full name, so the expected list is the same string split
        // at its separators.
        EXPECT_EQ(c.binding.displayParts(), c.display.split(QStringLiteral(" + ")));
    }
    EXPECT_EQ(HotKeyBinding::defaultTranslation().displayParts(), (QStringList {"Fn", "Shift"}));
}

TEST(HotKeyVocabulary, WellFormednessAndSameKeys)
{
    struct Case {
        HotKeyBinding binding;
        bool wellFormed;
    };
    // Key 63 is accepted with no modifiers or with Fn and Shift together; Fn alone, Shift alone or
    // Command in its mask is refused. The other keys need a real modifier, and Shift by itself is
    // enough here, although capture refuses Shift with A.
    const Case cases[] = {
        {{63, 0, "Fn"}, true},
        {{63, fn | shift, "Fn"}, true},
        {{63, fn, "Fn"}, false},
        {{63, shift, "Fn"}, false},
        {{63, cmd, "Fn"}, false},
        {{0, 0, "a"}, false},
        {{0, 0x10000, "a"}, false}, // caps lock is no modifier
        {{0, shift, "a"}, true},
        {{49, shift, "Space"}, true},
        {{35, fn, "P"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding.displayName().toStdString());
        EXPECT_EQ(c.binding.isWellFormed(), c.wellFormed);
    }
    // The same keys under two labels: usesSameKeys() ignores the label, while equality does not.
    // Code that looks for clashing shortcuts by equality would miss this pair.
    const HotKeyBinding named {49, fn, QStringLiteral("Space")};
    const HotKeyBinding blank {49, fn, QStringLiteral(" ")};
    EXPECT_TRUE(named.usesSameKeys(blank));
    EXPECT_NE(named, blank);
}

// Fixes both the order and the numeric IDs, so inserting or reordering an action shows up here.
// The titles are compared as exact text.
TEST(HotKeyVocabulary, ActionsInDeclarationOrder)
{
    QStringList titles;
    QList<std::uint32_t> ids;
    for (const HotKeyAction action : allHotKeyActions) {
        titles.append(hotKeyActionTitle(action));
        ids.append(hotKeyActionID(action));
    }
    EXPECT_EQ(titles, (QStringList {"语音转文本", "AI Assistant", "翻译", "部分截屏"}));
    EXPECT_EQ(ids, (QList<std::uint32_t> {1, 2, 3, 4}));
}

// Codes that have no label of their own fall back to "Key" and the number. Key 63 does so too,
// which means the "Fn" label seen in captured bindings does not come from this lookup.
TEST(HotKeyVocabulary, KeyLabelsByKeyCode)
{
    const std::pair<std::uint32_t, QString> cases[] = {
        {0, "A"}, {10, "Key 10"}, {18, "1"}, {36, "Return"}, {42, "\\"}, {49, "Space"},
        {50, "`"}, {52, "Key 52"}, {53, "Escape"}, {54, "Key 54"}, {63, "Key 63"}, {122, "Key 122"},
    };
    for (const auto& [code, label] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(HotKeyCapture::keyLabel(code), label);
    }
}

// Fn can be captured on its press or on its release, and both give the same binding. Fn with Shift
// is recognized from either key's change: Shift changing while the Fn flag is set, or key 63
// changing while the Shift flag is set. An ordinary key needs more than Shift, so Shift A gives
// nothing and Control Shift A gives a binding.
TEST(HotKeyVocabulary, CaptureFromRawEvents)
{
    using HotKeyCapture::flagsChangedEvent;
    using HotKeyCapture::keyDownEvent;
    struct Case {
        const char* name;
        int type;
        std::uint32_t keyCode;
        std::uint64_t flags;
        std::optional<HotKeyBinding> expected;
    };
    const HotKeyBinding fnAlone {63, 0, "Fn"};
    const HotKeyBinding fnShift {63, fn | shift, "Fn"};
    // Key 179 yields a binding on key 63, so the two codes are stored alike. The 0x10000 bit is
    // dropped from the mask, whereas a held Command makes the Fn capture fail.
    const Case cases[] = {
        {"key 179 alone is Fn", flagsChangedEvent, 179, EventFlag::secondaryFn, fnAlone},
        {"Fn press", flagsChangedEvent, 63, EventFlag::secondaryFn, fnAlone},
        {"Fn release", flagsChangedEvent, 63, 0, fnAlone},
        {"Fn with caps lock bit", flagsChangedEvent, 63, EventFlag::secondaryFn | 0x10000, fnAlone},
        {"Fn while command held", flagsChangedEvent, 63, EventFlag::secondaryFn | EventFlag::command, std::nullopt},
        {"right Shift alone", flagsChangedEvent, 60, EventFlag::shift, std::nullopt},
        {"right Shift while Fn held", flagsChangedEvent, 60, EventFlag::shift | EventFlag::secondaryFn, fnShift},
        {"Fn released while Shift held", flagsChangedEvent, 63, EventFlag::shift, fnShift},
        {"left Control change", flagsChangedEvent, 59, EventFlag::control, std::nullopt},
        {"A alone", keyDownEvent, 0, 0, std::nullopt},
        {"Shift A is not enough", keyDownEvent, 0, EventFlag::shift, std::nullopt},
        {"Control Shift A", keyDownEvent, 0, EventFlag::shift | EventFlag::control, HotKeyBinding {0, ctrl | shift, "A"}},
        {"Fn Control K", keyDownEvent, 40, EventFlag::secondaryFn | EventFlag::control, HotKeyBinding {40, fn | ctrl, "K"}},
        {"Fn key as key-down", keyDownEvent, 63, EventFlag::secondaryFn, std::nullopt},
        {"other event type", 11, 0, EventFlag::shift, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HotKeyCapture::binding(c.type, c.keyCode, c.flags), c.expected);
    }
}

TEST(HotKeyVocabulary, CaptureFromQtKeyEvents)
{
    // Native codes of the standard evdev keymap: 38 is A, 65 Space, 62 right Shift, 105 right Ctrl.
    const KeyPositions positions = KeyPositions::standardEvdev();
    struct Case {
        const char* name;
        QEvent::Type type;
        quint32 nativeKey;
        // The modifier flags passed beside the event, in the same EventFlag bits the raw capture
        // uses.
        std::uint64_t held;
        std::optional<HotKeyBinding> expected;
    };
    const Case cases[] = {
        {"A alone", QEvent::KeyPress, 38, 0, std::nullopt},
        {"Shift A is not enough", QEvent::KeyPress, 38, EventFlag::shift, std::nullopt},
        {"Control Shift A keeps the unshifted label", QEvent::KeyPress, 38, EventFlag::shift | EventFlag::control,
         HotKeyBinding {0, ctrl | shift, "a"}},
        {"Option Space", QEvent::KeyPress, 65, EventFlag::option, HotKeyBinding {49, opt, "Space"}},
        {"Control Return labelled from the table", QEvent::KeyPress, 36, EventFlag::control, HotKeyBinding {36, ctrl, "Return"}},
        {"right Ctrl plays Fn", QEvent::KeyPress, 105, EventFlag::secondaryFn, HotKeyBinding {63, 0, "Fn"}},
        {"Fn release", QEvent::KeyRelease, 105, 0, HotKeyBinding {63, 0, "Fn"}},
        {"right Shift alone", QEvent::KeyPress, 62, EventFlag::shift, std::nullopt},
        {"right Shift while Fn held", QEvent::KeyPress, 62, EventFlag::shift | EventFlag::secondaryFn,
         HotKeyBinding {63, fn | shift, "Fn"}},
        {"a key release is no shortcut", QEvent::KeyRelease, 38, EventFlag::shift, std::nullopt},
        {"unknown native key", QEvent::KeyPress, 250, EventFlag::shift, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Qt key, the Qt modifiers and the text are left empty, so a binding can come only
        // from the native scan code, the positions and the held flags. For native code 38 with
        // Shift and Control held, that gives key 0 with the label "a", not "A".
        const QKeyEvent event(c.type, 0, Qt::NoModifier, c.nativeKey, 0, 0);
        EXPECT_EQ(HotKeyCapture::binding(event, positions, c.held), c.expected);
    }
}

// One physical key plays Fn, and the setting decides which. By default native 105 becomes key 63;
// with "RWIN" native 134 does, and 105 goes back to being key 62.
TEST(HotKeyVocabulary, KeyPositionsFollowTheFunctionKeySetting)
{
    const KeyPositions rightCtrl = KeyPositions::standardEvdev();
    EXPECT_EQ(rightCtrl.keyCode(105), 63u);
    EXPECT_EQ(rightCtrl.nativeKey(63), 105u);
    // The reverse lookup must give nothing here, or key 62 and key 63 would both claim native 105.
    EXPECT_EQ(rightCtrl.nativeKey(62), std::nullopt); // right Ctrl no longer plays Control
    EXPECT_EQ(rightCtrl.keyCode(37), 59u);

    const KeyPositions menu = KeyPositions::standardEvdev(QStringLiteral("RWIN"));
    EXPECT_EQ(menu.keyCode(105), 62u);
    EXPECT_EQ(menu.keyCode(134), 63u);
    for (const std::uint32_t code : {0u, 10u, 36u, 49u, 53u, 122u, 126u}) {
        SCOPED_TRACE(code);
        // Stops the test when a code has no native key, because the next line dereferences the
        // optional.
        ASSERT_TRUE(menu.nativeKey(code));
        EXPECT_EQ(menu.keyCode(*menu.nativeKey(code)), code);
    }
}

// A binding survives a round trip through JSON, and decoding is strict: a missing field, a wrong
// type or a number that is not a whole 32-bit unsigned value gives no binding.
TEST(HotKeyVocabulary, JsonFormAndItsFailures)
{
    const HotKeyBinding binding {40, ctrl | opt, QStringLiteral("k")};
    EXPECT_EQ(HotKeyBinding::fromJson(binding.toJson()), binding);
    // The key code limits sit side by side: 4294967295 is the largest 32-bit value and decodes,
    // 4294967296 is one too many. Negative and fractional codes fail rather than being wrapped or
    // rounded, and the order of the fields does not matter.
    const std::pair<const char*, bool> cases[] = {
        {R"({"keyCode":40,"modifiers":6144,"keyLabel":"k"})", true},
        {R"({"keyLabel":"k","modifiers":6144,"keyCode":4294967295})", true},
        {R"({"modifiers":6144,"keyLabel":"k"})", false},
        {R"({"keyCode":40,"keyLabel":"k"})", false},
        {R"({"keyCode":40,"modifiers":6144})", false},
        {R"({"keyCode":"40","modifiers":6144,"keyLabel":"k"})", false},
        {R"({"keyCode":40,"modifiers":6144,"keyLabel":7})", false},
        {R"({"keyCode":4294967296,"modifiers":6144,"keyLabel":"k"})", false},
        {R"({"keyCode":-1,"modifiers":6144,"keyLabel":"k"})", false},
        {R"({"keyCode":40.5,"modifiers":6144,"keyLabel":"k"})", false},
        {R"([40, 6144, "k"])", false},
    };
    for (const auto& [json, decodes] : cases) {
        SCOPED_TRACE(json);
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
        // Wraps the array case as a value too, so that fromJson() itself has to reject a
        // non-object.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        EXPECT_EQ(HotKeyBinding::fromJson(value).has_value(), decodes);
    }
}
