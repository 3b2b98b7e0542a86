/*
 * Runs hotkey bindings through HotKeyManager, and in the last test through the store alone, to
 * check how they are loaded, edited, saved and shown. On loading, a usable stored list wins over
 * the single stored binding, which wins over the default, and old Command defaults are moved to Fn
 * under two flags. An edit must pass checks on its index, its form and conflicts with other
 * bindings before it is saved, logged and reported to the owner. A restart is imitated by copying
 * the stored values into a second rig.
 */
#include "HotKeyTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

constexpr std::uint32_t fn = CarbonModifier::function;
constexpr std::uint32_t opt = CarbonModifier::option;
constexpr std::uint32_t shift = CarbonModifier::shift;
constexpr std::uint32_t cmd = CarbonModifier::command;

// The fields are key code, modifiers and label. No default uses this combination, so the tests can
// add it without a conflict.
const HotKeyBinding optionK {40, opt, QStringLiteral("k")};

} // namespace

TEST(HotKeyBindingStore, FreshDefaultsWriteOnlyTheTwoFlags)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    EXPECT_EQ(manager.bindings(HotKeyAction::voiceInput), QList {HotKeyBinding::defaultVoiceInput()});
    EXPECT_EQ(manager.bindings(HotKeyAction::assistantVoiceInput), QList {HotKeyBinding::defaultAssistantVoiceInput()});
    EXPECT_EQ(manager.bindings(HotKeyAction::translation), QList {HotKeyBinding::defaultTranslation()});
    EXPECT_EQ(manager.bindings(HotKeyAction::partialScreenshot), QList {HotKeyBinding::defaultPartialScreenshot()});
    // The defaults themselves are not stored, just the flags saying that both steps of the move to
    // Fn have run. The keys come from a QMap, which returns them sorted, so the order in this list
    // is fixed.
    EXPECT_EQ(rig.defaults.all().keys(),
              (QStringList {"Orvane.hotkey.defaultsRestoredToFn", "Orvane.hotkey.defaultsRestoredToFn.legacy"}));
    EXPECT_EQ(manager.action(HotKeyBinding::defaultVoiceInput()), HotKeyAction::voiceInput);
    EXPECT_EQ(manager.action(optionK), std::nullopt);
    // The flags are set even when there was nothing to move, but the log speaks of a move only
    // when one took place.
    EXPECT_TRUE(rig.linesWith("restoredToFn").isEmpty());
}

// The move has two steps, each with its own flag. The first replaces the temporary Command default
// and is skipped once its flag is set; the second replaces the legacy default whatever the first
// flag says. Both compare the whole binding, label included, so a user's own Command shortcut on
// the same key is kept.
TEST(HotKeyBindingStore, OldCommandDefaultsMoveToFnOnce)
{
    struct Case {
        const char* name;
        HotKeyBinding storedVoice;
        std::optional<bool> firstFlag;
        HotKeyBinding expectedVoice;
        const char* line; // the one restoredToFn line expected, or none
    };
    const Case cases[] = {
        {"temporary default moves", HotKeyBinding::temporaryCommandDefaultVoiceInput(), std::nullopt,
         HotKeyBinding::defaultVoiceInput(), "hotkey defaults restoredToFn voice=Fn assistant=Fn + Space"},
        {"same keys under another label stay", {41, cmd, QStringLiteral("ö")}, std::nullopt, {41, cmd, QStringLiteral("ö")},
         nullptr},
        {"temporary default with the first flag set stays", HotKeyBinding::temporaryCommandDefaultVoiceInput(), true,
         HotKeyBinding::temporaryCommandDefaultVoiceInput(), nullptr},
        {"legacy default moves by the second step alone", HotKeyBinding::legacyCommandDefaultVoiceInput(), true,
         HotKeyBinding::defaultVoiceInput(), "hotkey defaults restoredToFn legacy voice=Fn assistant=Fn + Space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        // Only the single form is stored here. The list key is therefore absent until the manager
        // writes it.
        rig.storeSingle(HotKeyAction::voiceInput, c.storedVoice);
        if (c.firstFlag)
            rig.defaults.setValue(QStringLiteral("Orvane.hotkey.defaultsRestoredToFn"), *c.firstFlag);
        HotKeyManager& manager = rig.create();
        EXPECT_EQ(manager.bindings(HotKeyAction::voiceInput), QList {c.expectedVoice});
        const QStringList lines = rig.linesWith("restoredToFn");
        EXPECT_EQ(lines, c.line ? QStringList {QString::fromUtf8(c.line)} : QStringList {});
        // A move is saved as a list, so the list key exists exactly in the cases that expect a log
        // line.
        EXPECT_EQ(rig.defaults.contains(HotKeyManager::userDefaultsListKey(HotKeyAction::voiceInput)), c.line != nullptr);

        // A second start with the same defaults moves nothing again.
        ManagerRig again;
        // The copy takes the flags along with the bindings, which is what makes this a second
        // start and not a first one.
        for (const QString& key : rig.defaults.all().keys())
            again.defaults.setValue(key, rig.defaults.value(key));
        EXPECT_EQ(again.create().bindings(HotKeyAction::voiceInput), QList {c.expectedVoice});
        EXPECT_TRUE(again.linesWith("restoredToFn").isEmpty());
    }
}

// Loading goes from the list to the single binding to the default, and takes the first usable
// value. One bad entry spoils the whole list: optionK is dropped together with plainA, and the
// stored single binding is used. A bad single binding does no harm while the list is good.
TEST(HotKeyBindingStore, UnusableStoredValuesFallBack)
{
    struct Case {
        const char* name;
        std::optional<QList<HotKeyBinding>> list;
        std::optional<HotKeyBinding> single;
        QByteArray rawList; // stored as is when not empty
        QList<HotKeyBinding> expected;
    };
    // A key without modifiers is not accepted as a shortcut, since it would be taken away from
    // ordinary typing.
    const HotKeyBinding plainA {0, 0, QStringLiteral("a")};
    const Case cases[] = {
        {"a list with one plain key falls back to the single binding", QList {optionK, plainA}, HotKeyBinding {1, opt, "s"}, {},
         {HotKeyBinding {1, opt, "s"}}},
        {"a single plain key gives the default", std::nullopt, plainA, {}, {HotKeyBinding::defaultVoiceInput()}},
        {"a list of valid bindings is used", QList {optionK, HotKeyBinding {1, opt, "s"}}, plainA, {},
         {optionK, HotKeyBinding {1, opt, "s"}}},
        {"an empty list", QList<HotKeyBinding> {}, std::nullopt, {}, {HotKeyBinding::defaultVoiceInput()}},
        {"a list that is not JSON", std::nullopt, optionK, "not json", {optionK}},
        {"a list holding an object", std::nullopt, std::nullopt, R"({"keyCode":40,"modifiers":2048,"keyLabel":"k"})",
         {HotKeyBinding::defaultVoiceInput()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        if (c.list)
            rig.storeList(HotKeyAction::voiceInput, *c.list);
        // This writes to the same key as storeList, so a case may fill list or rawList, not both.
        if (!c.rawList.isEmpty())
            rig.defaults.setValue(HotKeyManager::userDefaultsListKey(HotKeyAction::voiceInput), c.rawList);
        if (c.single)
            rig.storeSingle(HotKeyAction::voiceInput, *c.single);
        HotKeyManager& manager = rig.create();
        EXPECT_EQ(manager.bindings(HotKeyAction::voiceInput), c.expected);

        // Nothing that is not well-formed is ever registered.
        manager.install({});
        for (const auto& registration : rig.registrar.registered())
            EXPECT_NE(registration.modifiers, 0u);
    }
}

// Conflicts are judged by key code and modifiers, not by label: {49, fn, " "} collides with the
// default Fn + Space although the label differs. A combination of modifiers alone also blocks
// longer ones that begin with it, so Fn + Shift blocks Fn + Shift + K. Fn alone is exempt, as
// voice input on Fn lives beside Fn + Space.
TEST(HotKeyBindingStore, EditsAreCheckedForConflicts)
{
    const HotKeyBinding fnShiftK {40, fn | shift, QStringLiteral("k")};
    struct Case {
        const char* name;
        HotKeyAction action;
        HotKeyBinding added;
        bool accepted;
        const char* reason;
    };
    const Case cases[] = {
        {"a new shortcut", HotKeyAction::voiceInput, optionK, true, nullptr},
        {"the keys of another action under another label", HotKeyAction::voiceInput,
         {49, fn, QStringLiteral(" ")}, false, "duplicateOrPrefixConflict"},
        {"the same keys twice in one list", HotKeyAction::assistantVoiceInput, {49, fn, "x"}, false,
         "duplicateOrPrefixConflict"},
        {"Fn Shift K while translation holds Fn Shift", HotKeyAction::voiceInput, fnShiftK, false,
         "duplicateOrPrefixConflict"},
        {"a plain key", HotKeyAction::translation, {0, 0, "a"}, false, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        HotKeyManager& manager = rig.create();
        // Taken before the edit, so that acceptance can be checked as an append at the end and
        // refusal as no change at all.
        const QList<HotKeyBinding> before = manager.bindings(c.action);
        EXPECT_EQ(manager.addBinding(c.added, c.action), c.accepted);
        const QString title = hotKeyActionTitle(c.action);
        if (c.accepted) {
            EXPECT_EQ(manager.bindings(c.action), before + QList {c.added});
            // The values are written out for the one accepted case; another accepted case would
            // need its own text. The log says Fn, while the texts shown to the user name the key
            // that plays it.
            EXPECT_EQ(rig.linesWith("bindings updated"),
                      QStringList {QStringLiteral("hotkey bindings updated action=%1 values=Fn, Alt + K").arg(title)});
        } else {
            EXPECT_EQ(manager.bindings(c.action), before);
            EXPECT_EQ(rig.linesWith("binding rejected"),
                      QStringList {QStringLiteral("hotkey binding rejected action=%1 reason=%2").arg(title, c.reason)});
            // A refused edit must not save the defaults either, or they would look like a choice
            // of the user at the next start.
            EXPECT_FALSE(rig.defaults.contains(HotKeyManager::userDefaultsListKey(c.action)));
        }
    }

    // Once translation moves away from Fn + Shift, the chord is accepted.
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    // Replacing index 0 removes Fn + Shift from the bindings, and with it the prefix that blocked
    // fnShiftK.
    ASSERT_TRUE(manager.setBinding({17, opt, "t"}, HotKeyAction::translation, 0));
    EXPECT_TRUE(manager.addBinding(fnShiftK, HotKeyAction::voiceInput));
    // And moving it back to Fn + Shift is now refused.
    EXPECT_FALSE(manager.setBinding(HotKeyBinding::defaultTranslation(), HotKeyAction::translation, 0));
}

TEST(HotKeyBindingStore, AcceptedEditsAreSavedInBothForms)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput));
    EXPECT_EQ(manager.shortcutDisplayText(HotKeyAction::voiceInput), QStringLiteral("Right Ctrl / Alt + K"));
    // The binding being replaced is left out of the duplicate check. Otherwise confirming a
    // shortcut unchanged would be refused as a conflict with itself.
    ASSERT_TRUE(manager.setBinding(optionK, HotKeyAction::voiceInput, 1)); // itself at the same index

    ManagerRig reloaded;
    for (const QString& key : rig.defaults.all().keys())
        reloaded.defaults.setValue(key, rig.defaults.value(key));
    EXPECT_EQ(reloaded.create().bindings(HotKeyAction::voiceInput), (QList {HotKeyBinding::defaultVoiceInput(), optionK}));
    // The single form is a JSON object holding just the first binding, here Fn, even though the
    // list has two. The list is what brings optionK back after the reload.
    const auto single = HotKeyBinding::fromJson(
        QJsonDocument::fromJson(rig.defaults.value(HotKeyManager::userDefaultsKey(HotKeyAction::voiceInput)).toByteArray()).object());
    EXPECT_EQ(single, HotKeyBinding::defaultVoiceInput());
    // The prompt names the first binding alone, whereas shortcutDisplayText joins all of them with
    // a slash.
    EXPECT_EQ(manager.idlePromptText(), QStringLiteral("按 Right Ctrl 开始语音输入，或直接说出你的需求。"));
}

TEST(HotKeyBindingStore, RemovalKeepsOneAndIndexesAreChecked)
{
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    // An action keeps at least one binding, so the last one cannot be removed even with a valid
    // index.
    EXPECT_FALSE(manager.removeBinding(HotKeyAction::voiceInput, 0));
    // With one binding the sole valid index is 0. Index 1 does not append; that is the job of
    // addBinding.
    EXPECT_FALSE(manager.setBinding(optionK, HotKeyAction::voiceInput, 1));
    EXPECT_FALSE(manager.setBinding(optionK, HotKeyAction::voiceInput, -1));
    // The text matches both the "binding rejected" and the "bindings updated" lines, so these
    // refusals leave no trace in the log, unlike a conflict.
    EXPECT_TRUE(rig.linesWith("hotkey binding").isEmpty());

    ASSERT_TRUE(manager.addBinding(optionK, HotKeyAction::voiceInput));
    // Two bindings are held now, so 2 is the first index past the end.
    EXPECT_FALSE(manager.removeBinding(HotKeyAction::voiceInput, 2));
    // The binding at index 0 may go, default or not, once another one remains. optionK then moves
    // up to index 0.
    EXPECT_TRUE(manager.removeBinding(HotKeyAction::voiceInput, 0));
    EXPECT_EQ(manager.bindings(HotKeyAction::voiceInput), QList {optionK});

    manager.resetToDefaults();
    EXPECT_EQ(manager.bindings(HotKeyAction::voiceInput), QList {HotKeyBinding::defaultVoiceInput()});
    EXPECT_EQ(rig.linesWith("resetToDefaults"), QStringList {"hotkey bindings resetToDefaults"});
}

TEST(HotKeyBindingStore, TextsNameTheKeyThatPlaysFnHere)
{
    struct Case {
        const char* keyName;
        HotKeyAction action;
        QString text;
    };
    const Case cases[] = {
        {"RCTL", HotKeyAction::assistantVoiceInput, QStringLiteral("Right Ctrl + Space")},
        {"RCTL", HotKeyAction::translation, QStringLiteral("Right Ctrl + Shift")},
        {"CAPS", HotKeyAction::partialScreenshot, QStringLiteral("Caps Lock + P")},
        {"RWIN", HotKeyAction::voiceInput, QStringLiteral("Right Super")},
        // A key without a friendly name keeps its key name.
        {"AB11", HotKeyAction::voiceInput, QStringLiteral("AB11")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyName);
        ManagerRig rig;
        // Fn is played by another key on this keyboard, given by its XKB name. The binding itself
        // stays the same; the name changes the text alone.
        rig.registrar.setKeyPositions(KeyPositions::standardEvdev(QString::fromLatin1(c.keyName)));
        HotKeyManager& manager = rig.create();
        EXPECT_EQ(manager.shortcutDisplayText(c.action), c.text);
    }
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    ASSERT_TRUE(manager.addBinding({40, CarbonModifier::function | CarbonModifier::control, "K"}, HotKeyAction::voiceInput));
    // Fn and Control stay two parts even when Right Ctrl plays Fn: the first part is that key, the
    // second the ordinary modifier.
    EXPECT_EQ(manager.displayParts(manager.bindings(HotKeyAction::voiceInput).at(1)),
              (QStringList {QStringLiteral("Right Ctrl"), QStringLiteral("Ctrl"), QStringLiteral("K")}));
    EXPECT_EQ(manager.shortcutDisplayText(HotKeyAction::voiceInput), QStringLiteral("Right Ctrl / Right Ctrl + Ctrl + K"));
}

// Key caps, recorded combinations and the texts built from them read as a PC keyboard
// and a Linux desktop name the keys: never a Mac symbol, never a key called Fn.
TEST(HotKeyBindingStore, CombinationsReadAsALinuxKeyboardNamesThem)
{
    constexpr std::uint32_t fn = CarbonModifier::function, ctrl = CarbonModifier::control,
                            alt = CarbonModifier::option, shift = CarbonModifier::shift, super = CarbonModifier::command;
    struct Case {
        HotKeyBinding binding;
        QString display;
    };
    const Case cases[] = {
        {HotKeyBinding::defaultVoiceInput(), QStringLiteral("Right Ctrl")},
        {HotKeyBinding::defaultAssistantVoiceInput(), QStringLiteral("Right Ctrl + Space")},
        {HotKeyBinding::defaultTranslation(), QStringLiteral("Right Ctrl + Shift")},
        {HotKeyBinding::defaultPartialScreenshot(), QStringLiteral("Right Ctrl + P")},
        {{40, ctrl | alt, QStringLiteral("k")}, QStringLiteral("Ctrl + Alt + K")},
        {{40, super | shift | alt | ctrl, QStringLiteral("k")}, QStringLiteral("Ctrl + Alt + Shift + Super + K")},
        {{49, super, QStringLiteral(" ")}, QStringLiteral("Super + Space")},
        {{36, ctrl, QStringLiteral("Return")}, QStringLiteral("Ctrl + Enter")},
        {{51, alt, QStringLiteral("Delete")}, QStringLiteral("Alt + Backspace")},
        {{53, ctrl | shift, QStringLiteral("Escape")}, QStringLiteral("Ctrl + Shift + Esc")},
        {{96, ctrl, QStringLiteral("Key 96")}, QStringLiteral("Ctrl + F5")},
        {{123, alt, QStringLiteral("Key 123")}, QStringLiteral("Alt + Left")},
        {{41, ctrl, QStringLiteral("ö")}, QStringLiteral("Ctrl + Ö")},
        {{40, fn | ctrl, QStringLiteral("k")}, QStringLiteral("Right Ctrl + Ctrl + K")},
    };
    ManagerRig rig;
    HotKeyManager& manager = rig.create();
    // The word boundaries limit the match to Fn standing as a word of its own.
    static const QRegularExpression macNames(QStringLiteral(R"([⌘⌥⇧⌃^]|\bFn\b)"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.toStdString());
        const QString shown = manager.displayName(c.binding);
        EXPECT_EQ(shown, c.display);
        // The parts must be exactly the pieces of the joined text, so that key caps and plain text
        // cannot drift apart.
        EXPECT_EQ(manager.displayParts(c.binding), c.display.split(QStringLiteral(" + ")));
        EXPECT_FALSE(macNames.match(shown).hasMatch());
    }
    // The texts that name the Fn tap.
    for (const QString& text : {manager.idlePromptText(), manager.takeoverStatusMessage(),
                                manager.shortcutDisplayText(HotKeyAction::translation)}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(macNames.match(text).hasMatch());
    }
}

// Where the desktop assigns the keys (Wayland), a key stored by an earlier version (its
// guide recorded one there) never stands in for the desktop's trigger, and no edit is taken:
// nothing would register it. The stored value stays for an X11 session.
TEST(HotKeyBindingStore, WhereTheDesktopAssignsTheKeysStoredOnesAreLeftUnused)
{
    ManagerRig rig;
    // This combination is well-formed and differs from every default, so if it were read from the
    // store the checks below would show it.
    const HotKeyBinding recorded {7, CarbonModifier::control | CarbonModifier::option, QStringLiteral("X")};
    rig.storeList(HotKeyAction::voiceInput, {recorded});
    rig.storeSingle(HotKeyAction::voiceInput, recorded);
    // Compared again at the end, to show that neither loading nor the refused edits changed a
    // stored value.
    const QMap<QString, QVariant> stored = rig.defaults.all();
    // The desktop's triggers are given under its own shortcut names; "dictation" is the one shown
    // for voiceInput. The text appears as the desktop supplies it, without the spaces used around
    // a plus elsewhere.
    rig.taps.setDesktopKeyTitles(QMap<QString, QString> {{QStringLiteral("dictation"), QStringLiteral("Ctrl+Alt+D")}});
    HotKeyManager& manager = rig.createWithTaps();

    EXPECT_TRUE(manager.desktopAssignsKeys());
    // The defaults fill the list for voiceInput too, although both stored forms hold another
    // binding.
    for (const HotKeyAction action : allHotKeyActions)
        EXPECT_EQ(manager.bindings(action), QList {HotKeyBinding::defaultFor(action)});
    EXPECT_EQ(manager.shortcutDisplayText(HotKeyAction::voiceInput), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(manager.idlePromptText(), QStringLiteral("按 Ctrl+Alt+D 开始语音输入，或直接说出你的需求。"));
    EXPECT_EQ(manager.action(recorded), std::nullopt);

    EXPECT_FALSE(manager.setBinding(recorded, HotKeyAction::voiceInput, 0));
    EXPECT_FALSE(manager.addBinding(recorded, HotKeyAction::voiceInput));
    manager.resetToDefaults();
    EXPECT_EQ(manager.binding(HotKeyAction::voiceInput), HotKeyBinding::defaultVoiceInput());
    // Not even the two flags of the move to Fn were added, so that move is still open for a later
    // X11 session.
    EXPECT_EQ(rig.defaults.all(), stored);
    EXPECT_FALSE(rig.linesWith(QStringLiteral("reason=desktopAssignsKeys")).isEmpty());
}

// The store alone: its owner hears of every accepted change once, after the new bindings
// can be read and before the change is logged, and never of a refused one. The owner may
// read the store from the callback (it re-registers from it).
TEST(HotKeyBindingStore, TheOwnerHearsOfEveryAcceptedChangeOnly)
{
    SimulatedUserDefaults defaults;
    CapturedLog captured;
    HotKeyDiagnosticLog log {captured.logger()};
    HotKeyBindingStore store(defaults, log, false);
    QList<QList<HotKeyBinding>> seen;
    QList<qsizetype> loggedBefore;
    store.setOnChanged([&] {
        seen.append(store.bindings(HotKeyAction::voiceInput));
        // Lines are queued, so without a flush a line written too early could still be waiting and
        // the count would miss it.
        log.flush();
        // The plural matters: the refused addBinding logs "binding rejected", which this filter
        // does not count.
        loggedBefore.append(captured.lines().filter(QStringLiteral("bindings")).size());
    });

    EXPECT_FALSE(store.setBinding(optionK, HotKeyAction::voiceInput, 1));
    EXPECT_FALSE(store.removeBinding(HotKeyAction::voiceInput, 0));
    // Fn + Shift belongs to translation, so this is refused as a conflict, after two refusals for
    // a bad index and for the last binding.
    EXPECT_FALSE(store.addBinding(HotKeyBinding::defaultTranslation(), HotKeyAction::voiceInput));
    EXPECT_TRUE(seen.isEmpty());

    ASSERT_TRUE(store.addBinding(optionK, HotKeyAction::voiceInput));
    ASSERT_TRUE(store.removeBinding(HotKeyAction::voiceInput, 0));
    ASSERT_TRUE(store.resetToDefaults());
    EXPECT_EQ(seen, (QList<QList<HotKeyBinding>> {{HotKeyBinding::defaultVoiceInput(), optionK}, {optionK},
                                                 {HotKeyBinding::defaultVoiceInput()}}));
    // At each call the earlier changes are in the log and the current one is not: nothing before
    // the add, one line before the removal, two before the reset.
    EXPECT_EQ(loggedBefore, (QList<qsizetype> {0, 1, 2}));
    // Four default bindings give three codes: P, Space and the function key. Fn + Shift adds no
    // code for Shift, and 40 left with optionK.
    EXPECT_EQ(store.keyCodes(), (std::set<std::uint32_t> {35, 49, functionKeyCode}));

    // The same store with the last argument true refuses the reset that was accepted above.
    HotKeyBindingStore desktop(defaults, log, true);
    desktop.setOnChanged([&] { seen.append(QList<HotKeyBinding> {}); });
    EXPECT_FALSE(desktop.resetToDefaults());
    // Still the three calls from the first store; the refused reset did not reach the second
    // callback.
    EXPECT_EQ(seen.size(), 3);
}
