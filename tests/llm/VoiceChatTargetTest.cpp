/*
 * Checks the rules that tie dictated text to a chat: how a target gets its identifier and history
 * key, which selected row gives a conversation title, and which window candidate is the one in
 * use. A target starts from windowInput() and may be refined by identifiedByTitle(), and both its
 * identifier and its scope then feed historyKey(). Most of the cases are tables of plain values
 * run in a loop, with no application or accessibility access. Expected digests are computed here
 * from literal bytes, so a change of format or normalization shows as a mismatch.
 */
#include "llm/sentcontext/VoiceChatTarget.h"
#include "llm/sentcontext/VoiceConversationTitleRules.h"
#include "llm/sentcontext/VoiceInputWindowSelection.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

QString sha256(const QByteArray& bytes)
{
    // toHex() gives lower-case digits, the form the identifiers and keys use, and 64 of them for
    // the 32-byte digest.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// With no context identifier and no explicit scope this is a window-scoped target, whose
// identifier for w1 is voice-context-v4:window:4242:w1.
VoiceChatTarget chatWindow(const QString& window = QStringLiteral("w1"))
{
    return VoiceChatTarget::windowInput(QStringLiteral("Chatter"), QStringLiteral("com.example.Chatter"),
                                        QStringLiteral("me@example"), QStringLiteral("4242"), window, std::nullopt);
}

} // namespace

// A context identifier fixes the conversation identifier, and an explicit scope then changes the
// scope alone. Without one, the scope's name and the window go into the identifier: an unavailable
// scope gives voice-context-v4:unavailable:4242:w1. When no scope is passed either, a context
// implies conversation and its absence implies window.
TEST(VoiceChatTarget, WindowInputIdentifiers)
{
    const struct {
        std::optional<QString> context;
        std::optional<VoiceConversationScope> scope;
        QString identifier;
        VoiceConversationScope resultScope;
    } cases[] = {
        {QStringLiteral("c9"), std::nullopt, "voice-context-v4:4242:c9", VoiceConversationScope::conversation},
        {QStringLiteral("c9"), VoiceConversationScope::window, "voice-context-v4:4242:c9", VoiceConversationScope::window},
        {std::nullopt, std::nullopt, "voice-context-v4:window:4242:w1", VoiceConversationScope::window},
        {std::nullopt, VoiceConversationScope::unavailable, "voice-context-v4:unavailable:4242:w1",
         VoiceConversationScope::unavailable},
        {std::nullopt, VoiceConversationScope::conversation, "voice-context-v4:conversation:4242:w1",
         VoiceConversationScope::conversation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier.toStdString());
        const VoiceChatTarget target = VoiceChatTarget::windowInput(
            "App", "com.app", "acc", "4242", "w1", c.context, c.scope, QStringLiteral("ax"), QStringLiteral("Team"));
        EXPECT_EQ(target.conversationIdentifier, c.identifier);
        EXPECT_EQ(target.scope, c.resultScope);
        EXPECT_EQ(target.scopeSource, QStringLiteral("ax"));
        EXPECT_EQ(target.conversationTarget, QStringLiteral("Team"));
        EXPECT_EQ(target.windowIdentifier, QStringLiteral("w1"));
    }
    // No scope source was passed for this target, so the default is what shows.
    EXPECT_EQ(chatWindow().scopeSource, QStringLiteral("window"));
}

TEST(VoiceChatTarget, IdentifiedByTitle)
{
    const VoiceChatTarget base = chatWindow();
    // The surrounding spaces and the newline must be gone before hashing, or the same chat would
    // get a new identifier whenever its title was read with other padding.
    const auto titled = base.identifiedByTitle(QStringLiteral("  Café Crew \n"), QStringLiteral("title"));
    ASSERT_TRUE(titled);
    // The escapes spell out the UTF-8 bytes of the composed é, so the expected digest does not
    // depend on how this source spells the letter.
    EXPECT_EQ(titled->conversationIdentifier, "voice-title-v1:" + sha256("Caf\xc3\xa9 Crew"));
    EXPECT_EQ(titled->conversationTarget, QStringLiteral("Café Crew"));
    EXPECT_EQ(titled->scope, VoiceConversationScope::conversation);
    EXPECT_EQ(titled->scopeSource, QStringLiteral("title"));
    // Refining by title replaces the identifier, target, scope and source but keeps the window and
    // account it started from.
    EXPECT_EQ(titled->windowIdentifier, base.windowIdentifier);
    EXPECT_EQ(titled->accountIdentifier, base.accountIdentifier);
    EXPECT_TRUE(titled->isTitleScoped());

    // The decomposed spelling names the same conversation.
    const auto decomposed = base.identifiedByTitle(QStringLiteral("Cafe\u0301 Crew"), QStringLiteral("title"));
    ASSERT_TRUE(decomposed);
    // The plain e followed by U+0301 is composed before both hashing and display, so the two
    // spellings share one history.
    EXPECT_EQ(decomposed->conversationIdentifier, titled->conversationIdentifier);
    EXPECT_EQ(decomposed->conversationTarget, titled->conversationTarget);

    // These titles do not tell one conversation from another: the application's own name or bundle
    // identifier in another case or with padding, generic labels, and blanks. The result is empty,
    // so the target stays as it was.
    for (const QString title : {"chatter", " COM.EXAMPLE.CHATTER ", "Untitled", "新聊天", "Direct Messages", "   ", ""}) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_FALSE(base.identifiedByTitle(title, QStringLiteral("title")));
    }
}

TEST(VoiceChatTarget, HistoryKeyBytes)
{
    // The keys name the members of stored histories: these digests are of fixed bytes.
    VoiceChatTarget target = chatWindow();
    // The capitals and the slash show two steps of the key: the bundle identifier is lower-cased,
    // and the slash is then escaped as JSON text.
    target.bundleIdentifier = QStringLiteral("Com.Example/Chat");
    // The key is the SHA-256 of a compact JSON array. The raw string keeps the backslash before
    // the slash as a real byte of the hashed text, so an encoder that leaves slashes unescaped
    // would give other keys and lose the stored histories.
    EXPECT_EQ(target.historyKey(),
              sha256(R"(["voice-context-v4","com.example\/chat","me@example","voice-context-v4:window:4242:w1","w1","window"])"));
    // The digest used in log lines is the first 12 of the key's 64 hex characters.
    EXPECT_EQ(target.scopeDigest(), target.historyKey().left(12));
    EXPECT_EQ(target.historyKey().size(), 64);

    const VoiceChatTarget titled = *target.identifiedByTitle(QStringLiteral("Ops"), QStringLiteral("title"));
    // A title-scoped key leaves out the window and the scope and has its own leading tag. That is
    // what lets one titled chat keep its history across windows.
    EXPECT_EQ(titled.historyKey(), sha256(QByteArray(R"(["voice-title-v1","com.example\/chat","me@example","voice-title-v1:)")
                                          + sha256("Ops").toLatin1() + R"("])"));
}

// Window targets w1 and w2 have separate histories, but once both are identified by the title Ops
// they share one.
TEST(VoiceChatTarget, HistoryKeySharing)
{
    const VoiceChatTarget a = chatWindow(QStringLiteral("w1"));
    const VoiceChatTarget b = chatWindow(QStringLiteral("w2"));
    EXPECT_NE(a.historyKey(), b.historyKey());
    const VoiceChatTarget titledA = *a.identifiedByTitle(QStringLiteral("Ops"), QStringLiteral("t"));
    const VoiceChatTarget titledB = *b.identifiedByTitle(QStringLiteral("Ops"), QStringLiteral("t"));
    EXPECT_EQ(titledA.historyKey(), titledB.historyKey());

    VoiceChatTarget upper = a;
    upper.bundleIdentifier = a.bundleIdentifier.toUpper();
    EXPECT_EQ(upper.historyKey(), a.historyKey());
    // Equality compares the bundle identifier as written while the key folds its case, so unequal
    // targets can still share a history. Compare keys, not targets, to ask whether two histories
    // are the same.
    EXPECT_NE(upper, a);

    // A title identifier outside conversation scope is keyed with its window.
    VoiceChatTarget windowTitled = titledA;
    windowTitled.scope = VoiceConversationScope::window;
    VoiceChatTarget otherWindowTitled = titledB;
    otherWindowTitled.scope = VoiceConversationScope::window;
    // Both still carry the title-based identifier. Title scoping also needs the conversation
    // scope, and without it the window goes back into the key.
    EXPECT_FALSE(windowTitled.isTitleScoped());
    EXPECT_NE(windowTitled.historyKey(), otherWindowTitled.historyKey());
}

TEST(VoiceChatTarget, DerivedValues)
{
    // Each check starts from the same reliable target and changes a single field, so a different
    // result can be due to that field alone.
    const auto with = [](auto change) {
        VoiceChatTarget t = chatWindow();
        change(t);
        return t;
    };
    EXPECT_TRUE(chatWindow().isReliable());
    // The application name is for display, so a target without it is still reliable. The four
    // identifiers below are required, and one made up of whitespace counts as missing.
    EXPECT_TRUE(with([](VoiceChatTarget& t) { t.applicationName.clear(); }).isReliable());
    EXPECT_FALSE(with([](VoiceChatTarget& t) { t.bundleIdentifier = " "; }).isReliable());
    EXPECT_FALSE(with([](VoiceChatTarget& t) { t.accountIdentifier = "\n"; }).isReliable());
    EXPECT_FALSE(with([](VoiceChatTarget& t) { t.conversationIdentifier.clear(); }).isReliable());
    EXPECT_FALSE(with([](VoiceChatTarget& t) { t.windowIdentifier = "\t "; }).isReliable());

    const VoiceChatTarget window = chatWindow();
    EXPECT_TRUE(window.isWindowScoped());
    EXPECT_FALSE(window.canReuseHistory());
    EXPECT_EQ(window.scopeDescription(), QStringLiteral("window"));
    // Changing the scope alone is enough to allow reuse of history, but the identifier is still
    // not a title-based one, so the target is session-scoped and not title-scoped.
    const VoiceChatTarget conversation = with([](VoiceChatTarget& t) { t.scope = VoiceConversationScope::conversation; });
    EXPECT_TRUE(conversation.canReuseHistory());
    EXPECT_TRUE(conversation.isSessionScoped());
    EXPECT_FALSE(conversation.isTitleScoped());

    EXPECT_EQ(with([](VoiceChatTarget& t) { t.conversationTarget = QString(300, QChar('x')); }).conversationTargetDescription(),
              QString(240, QChar('x')));
    // Counted in user-perceived characters: a flag is one.
    const QString flag = QStringLiteral("🇨🇳");
    // One flag is two code points and four UTF-16 units, so the result is 960 units long and a cut
    // at 240 units would keep just 60 flags. The leading space is trimmed before the cut: if it
    // counted, 239 flags would remain.
    EXPECT_EQ(with([&](VoiceChatTarget& t) { t.conversationTarget = " " + flag.repeated(241); }).conversationTargetDescription(),
              flag.repeated(240));
    // A missing name and a blank one give the same placeholder text.
    for (const std::optional<QString>& name : {std::optional<QString>(), std::optional<QString>("   ")})
        EXPECT_EQ(with([&](VoiceChatTarget& t) { t.conversationTarget = name; }).conversationTargetDescription(),
                  QStringLiteral("未识别到窗口或会话名称"));

    EXPECT_EQ(fromString<VoiceConversationScope>(u"window"), VoiceConversationScope::window);
    // The text form is matched with its case, so a differently capitalized name yields no value
    // and not a default scope.
    EXPECT_EQ(fromString<VoiceConversationScope>(u"Window"), std::nullopt);
}

// Titles are trimmed and must then agree, so "Ops " and " Ops" are one title while Ops and Dev
// give none. Row and cell elements are considered first, and elements of other roles count when
// there are no rows.
TEST(VoiceConversationTitleRules, SelectedTitle)
{
    using Rows = QList<QPair<QString, QString>>;
    const struct {
        const char* name;
        Rows rows;
        std::optional<QString> title;
    } cases[] = {
        {"same title on every row", {{"Ops ", "AXRow"}, {" Ops", "AXCell"}}, QStringLiteral("Ops")},
        {"two titles", {{"Ops", "AXRow"}, {"Dev", "AXRow"}}, std::nullopt},
        {"a lone other element", {{"Ops", "AXGroup"}}, QStringLiteral("Ops")},
        {"one empty row", {{" ", "AXRow"}}, std::nullopt},
        {"rows win over other roles", {{"Ops", "AXRow"}, {"Dev", "AXGroup"}, {"Doc", "AXStaticText"}}, QStringLiteral("Ops")},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceConversationTitleRules::selectedTitle(c.rows), c.title);
    }
}

TEST(VoiceConversationTitleRules, SelectedChatRow)
{
    // The order matters: mid(0, 2) in the second case keeps the first two entries and so drops the
    // plain hover class at index 2.
    const QStringList codexClasses{"sidebar-item", "data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover",
                                   "bg-primary-ghost-hover", "px-2"};
    const struct {
        const char* name;
        QString bundle;
        QString role;
        QStringList classes;
        // Classes of the parent element. In the group-role cases the selected class alone is not
        // enough, because the parent must also carry the dm class.
        QStringList parent;
        bool selected;
    } cases[] = {
        {"codex selected", "com.openai.Codex", "AXButton", codexClasses, {}, true},
        {"codex without the hover class", "com.openai.codex", "AXButton", codexClasses.mid(0, 2), {}, false},
        {"codex class by prefix only", "com.openai.codex", "AXButton",
         {"sidebar-item", "data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover", "bg-primary-ghost-hover-x"}, {}, false},
        {"codex other role", "com.openai.codex", "AXGroup", codexClasses, {}, false},
        {"discord dm", "com.hnc.Discord", "AXGroup", {"interactiveSelected__a1"}, {"channel__x", "dm__y"}, true},
        {"discord channel without dm", "com.hnc.discord", "AXGroup", {"interactiveSelected__a1"}, {"channel__x"}, false},
        {"discord unselected", "com.hnc.discord", "AXGroup", {"interactive__a1"}, {"channel__x", "dm__y"}, false},
        {"other bundle", "com.example.chat", "AXButton", codexClasses, {"channel__x", "dm__y"}, false},
    };
    // The bundle picks which markers apply and is matched without regard to case. The last case
    // carries both sets of markers under an unknown bundle and is still not selected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceConversationTitleRules::isSelectedChatRow(c.bundle, c.role, c.classes, c.parent), c.selected);
    }
}

TEST(VoiceInputWindowSelection, ChoosesByFrameThenExactTitle)
{
    const QRectF focused(100, 100, 800, 600);
    // Differs from the focused frame by 1.5 in x, 2 in y and 2 in width, so it also shows that a
    // difference of exactly two points is accepted. The next candidate is 3 off in x and is not.
    const VoiceInputWindowCandidate near{1, QStringLiteral("A"), QRectF(101.5, 98, 802, 600)};
    const VoiceInputWindowCandidate off{2, QStringLiteral("A"), QRectF(103, 100, 800, 600)};
    const VoiceInputWindowCandidate twinA{3, QStringLiteral("Ops"), focused};
    const VoiceInputWindowCandidate twinB{4, QStringLiteral("Dev"), focused};
    // Has the same title as twinA but no frame. It makes a search by title ambiguous, and it
    // cannot match a search by frame.
    const VoiceInputWindowCandidate frameless{5, QStringLiteral("Ops"), std::nullopt};
    const struct {
        const char* name;
        QList<VoiceInputWindowCandidate> candidates;
        std::optional<QString> title;
        std::optional<QRectF> frame;
        // When false, the frame and title are ignored and a number is given only for a single
        // candidate. That is why the candidate 3 points off is still chosen when it stands alone.
        bool focusedWindow;
        std::optional<int> number;
    } cases[] = {
        {"within two points", {near, off}, std::nullopt, focused, true, 1},
        {"equal frames told apart by title", {twinA, twinB}, QStringLiteral("Dev"), focused, true, 4},
        {"title differs in case", {twinA, twinB}, QStringLiteral("dev"), focused, true, std::nullopt},
        {"no frame matches", {off, frameless}, QStringLiteral("Ops"), focused, true, std::nullopt},
        {"no focused frame: title among all", {twinA, twinB, frameless}, QStringLiteral("Dev"), std::nullopt, true, 4},
        {"no focused frame, ambiguous title", {twinA, frameless}, QStringLiteral("Ops"), std::nullopt, true, std::nullopt},
        {"no focused window, one candidate", {off}, std::nullopt, focused, false, 2},
        {"no focused window, two candidates", {near, off}, QStringLiteral("A"), focused, false, std::nullopt},
    };
    // When a focused frame is known the title only decides between windows matching it. With no
    // frame match the result is empty even though the frameless candidate bears the title, since a
    // wrong window would be worse than none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoiceInputWindowSelection::number(c.candidates, c.title, c.frame, c.focusedWindow), c.number);
    }
}
