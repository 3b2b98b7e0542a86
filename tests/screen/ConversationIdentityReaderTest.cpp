#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "SimulatedTreeBuilding.h"
#include "screen/ocr/ConversationIdentityReader.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <atomic>
#include <memory>

namespace {

using SimulatedTreeBuilding::Attributes;
using SimulatedTreeBuilding::frameAttributes;

const QStringList codexSelectedClasses {QStringLiteral("sidebar-item"),
    QStringLiteral("data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover"), QStringLiteral("bg-primary-ghost-hover")};

// Each reading of the time moves it on by one step, so a walk runs out of time after a
// known number of reads.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(double step) : m_step(step) {}
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }
    double uptime() const override { return m_uptime.fetch_add(1) * m_step; }
    QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }

private:
    double m_step;
    mutable std::atomic<long> m_uptime {0};
};

// One frontmost chat window, 1000 × 800 points, of an application with a bundle.
class ConversationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override { useBundle(QStringLiteral("com.openai.codex")); }

    // A fresh desktop with this one application.
    void useBundle(const QString& bundle)
    {
        simulated = std::make_unique<SimulatedAccessibilityService>();
        identityReader = std::make_unique<ConversationIdentityReader>(*simulated, clock);
        application = RunningApplication {};
        application.processIdentifier = 100;
        application.bundleIdentifier = bundle;
        application.localizedName = QStringLiteral("Chatter");
        applicationElement = service().addApplication(100);
        window = service().addElement(applicationElement, frameAttributes({0, 0, 1000, 800}));
        service().set(window, AccessibilityAttribute::role, QStringLiteral("AXWindow"));
        sidebar = add(window, QStringLiteral("AXGroup"), QRectF(0, 0, 300, 800));
    }

    AccessibleElement add(const AccessibleElement& parent, const QString& role, std::optional<QRectF> frame = std::nullopt,
        const Attributes& more = {})
    {
        return SimulatedTreeBuilding::addElement(service(), parent, role, frame, more);
    }

    AccessibleElement codexThread(const QString& title, QRectF frame = {10, 100, 280, 30}, Attributes more = {})
    {
        more.insert(AccessibilityAttribute::domClassList, codexSelectedClasses);
        more.insert(AccessibilityAttribute::title, title);
        return add(sidebar, QStringLiteral("AXButton"), frame, more);
    }

    std::optional<ConversationIdentity> selected() { return reader().selectedConversationIdentity(window, application); }
    std::optional<ConversationIdentity> header() { return reader().headerConversationIdentity(window, application); }
    SimulatedAccessibilityService& service() { return *simulated; }
    ConversationIdentityReader& reader() { return *identityReader; }

    SimulatedClock clock;
    std::unique_ptr<SimulatedAccessibilityService> simulated;
    std::unique_ptr<ConversationIdentityReader> identityReader;
    RunningApplication application;
    AccessibleElement applicationElement;
    AccessibleElement window;
    AccessibleElement sidebar;
};

QString sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST_F(ConversationIdentityTest, ACodexThreadButtonIsKnownByItsMetadataOrElseByItsTitle)
{
    const AccessibleElement thread = codexThread(QStringLiteral("  Refactor parser "), {10, 100, 280, 30},
        {{AccessibilityAttribute::identifier, QStringLiteral("thread-7")}, {AccessibilityAttribute::url, QStringLiteral("codex://t/7")}});
    const auto identity = selected();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->source, QStringLiteral("ax_selected_conversation"));
    const QStringList values {QStringLiteral("identifier=thread-7"), QStringLiteral("url=codex://t/7"),
        QStringLiteral("AXURL=codex://t/7"), QStringLiteral("selected-title=Refactor parser")};
    EXPECT_EQ(identity->values, values);
    EXPECT_EQ(identity->displayName, QStringLiteral("Refactor parser"));
    EXPECT_EQ(identity->selection, thread);
    EXPECT_EQ(ConversationIdentityReader::conversationDigest(*identity), sha256(values.join(QLatin1Char('\n'))));
    EXPECT_TRUE(reader().selectionIsCurrent(*identity, application));

    // Without any identifying attribute on the row or below it, only the title is left.
    service().set(thread, AccessibilityAttribute::identifier, std::monostate());
    service().set(thread, AccessibilityAttribute::url, std::monostate());
    const auto byTitle = selected();
    ASSERT_TRUE(byTitle);
    EXPECT_EQ(byTitle->source, QStringLiteral("ax_selected_title"));
    EXPECT_EQ(byTitle->values, QStringList {QStringLiteral("selected-title=Refactor parser")});
    // A row known by title alone is never taken as still current.
    EXPECT_FALSE(reader().selectionIsCurrent(*byTitle, application));
}

TEST_F(ConversationIdentityTest, RowIdentityIsFoundUpToThreeLevelsBelowTheRow)
{
    const struct {
        int levels;
        bool identified;
    } cases[] = {{1, true}, {3, true}, {4, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.levels);
        useBundle(QStringLiteral("com.openai.codex"));
        AccessibleElement below = codexThread(QStringLiteral("Release notes"));
        for (int level = 0; level < row.levels; ++level)
            below = add(below, QStringLiteral("AXGroup"));
        service().set(below, AccessibilityAttribute::domIdentifier, QStringLiteral("row-9"));
        const auto identity = selected();
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->source, row.identified ? QStringLiteral("ax_selected_conversation") : QStringLiteral("ax_selected_title"));
    }
}

TEST_F(ConversationIdentityTest, AmbiguousSelectionsGiveNoIdentity)
{
    // Two selected buttons with one title and nothing else to tell them apart.
    codexThread(QStringLiteral("Daily"), {10, 100, 280, 30});
    codexThread(QStringLiteral("Daily"), {10, 140, 280, 30});
    EXPECT_FALSE(selected());

    // Two selected rows with different titles.
    useBundle(QStringLiteral("com.openai.codex"));
    codexThread(QStringLiteral("Daily"), {10, 100, 280, 30});
    codexThread(QStringLiteral("Weekly"), {10, 140, 280, 30});
    EXPECT_FALSE(selected());

    // Two rows with one title but different row identities.
    useBundle(QStringLiteral("com.openai.codex"));
    codexThread(QStringLiteral("Daily"), {10, 100, 280, 30}, {{AccessibilityAttribute::url, QStringLiteral("codex://t/1")}});
    codexThread(QStringLiteral("Daily"), {10, 140, 280, 30}, {{AccessibilityAttribute::url, QStringLiteral("codex://t/2")}});
    EXPECT_FALSE(selected());
}

TEST_F(ConversationIdentityTest, OnlyRowsInsideTheLeftPaneAreCandidates)
{
    const struct {
        QRectF frame;
        bool candidate;
    } cases[] = {
        {{10, 100, 440, 30}, true},    // right edge exactly at 45 %
        {{10, 100, 441, 30}, false},   // right edge past 45 %
        {{10, 100, 0, 30}, false},     // no width
        {{1200, 100, 100, 30}, false}, // outside the window
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.frame.width());
        useBundle(QStringLiteral("com.openai.codex"));
        service().set(sidebar, AccessibilityAttribute::size, QSizeF(1500, 800));
        codexThread(QStringLiteral("Daily"), row.frame, {{AccessibilityAttribute::url, QStringLiteral("codex://t/1")}});
        EXPECT_EQ(selected().has_value(), row.candidate);
    }

    // Nothing is searched inside an element that starts right of the left pane.
    useBundle(QStringLiteral("com.openai.codex"));
    const AccessibleElement content = add(window, QStringLiteral("AXGroup"), QRectF(460, 0, 540, 800));
    const AccessibleElement inside = add(content, QStringLiteral("AXGroup"));
    service().clearReads();
    EXPECT_FALSE(selected());
    EXPECT_FALSE(service().reads().join(QLatin1Char('|')).contains(inside.objectPath + QLatin1Char(' ')));
}

TEST_F(ConversationIdentityTest, ATitleEqualToTheApplicationNameIsLookedForBelowTheRow)
{
    const AccessibleElement thread = codexThread(QStringLiteral("  chatter "));
    add(thread, QStringLiteral("AXImage"), std::nullopt, {{AccessibilityAttribute::title, QStringLiteral("Avatar of Ann")}});
    add(thread, QStringLiteral("AXTextField"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("draft")}});
    add(thread, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Messages")}});
    add(thread, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral(" Ann Lee ")}});
    const auto identity = selected();
    ASSERT_TRUE(identity);
    // The image's own title counts; only what lies inside an image is skipped.
    EXPECT_EQ(identity->displayName, QStringLiteral("Avatar of Ann"));
}

TEST_F(ConversationIdentityTest, TheTitleSearchSkipsInputsImagesAndPasswordFields)
{
    const AccessibleElement thread = codexThread(QStringLiteral("Chatter"));
    const AccessibleElement image = add(thread, QStringLiteral("AXImage"));
    add(image, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Inside image")}});
    const AccessibleElement password = add(thread, QStringLiteral("AXSecureTextField"), std::nullopt,
        {{AccessibilityAttribute::title, QStringLiteral("hunter2")}, {AccessibilityAttribute::value, QStringLiteral("hunter2")}});
    const AccessibleElement field = add(thread, QStringLiteral("AXTextField"), std::nullopt,
        {{AccessibilityAttribute::subrole, QStringLiteral("AXSecureTextField")}, {AccessibilityAttribute::title, QStringLiteral("pin")}});
    const AccessibleElement level1 = add(thread, QStringLiteral("AXGroup"));
    const AccessibleElement level2 = add(level1, QStringLiteral("AXGroup"));
    const AccessibleElement level3 = add(level2, QStringLiteral("AXGroup"));
    add(level3, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Too deep")}});
    service().clearReads();
    EXPECT_FALSE(selected());
    const QString reads = service().reads().join(QLatin1Char('|'));
    for (const AccessibleElement& unread : {password, field}) {
        EXPECT_FALSE(reads.contains(unread.objectPath + QStringLiteral(" AXTitle")));
        EXPECT_FALSE(reads.contains(unread.objectPath + QStringLiteral(" AXValue")));
    }

    add(level2, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Three down")}});
    const auto identity = selected();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->displayName, QStringLiteral("Three down"));
}

TEST_F(ConversationIdentityTest, DiscordRowsNeedTheChannelAndDirectMessageClassesOnTheirParent)
{
    const struct {
        QStringList listClasses;
        QString expectedTitle;
    } cases[] = {
        // The outer group is the selected row itself and is not searched inside.
        {{QStringLiteral("channel__a1"), QStringLiteral("dm__b2")}, QStringLiteral("general")},
        // Without "dm__" on its parent it is no row: the walk finds the row inside it.
        {{QStringLiteral("channel__a1")}, QStringLiteral("inner-room")},
        {{QStringLiteral("dm__b2")}, QStringLiteral("inner-room")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.listClasses.join(QLatin1Char(' ')).toStdString());
        useBundle(QStringLiteral("com.hnc.discord"));
        service().set(sidebar, AccessibilityAttribute::domClassList, row.listClasses);
        const AccessibleElement outer = add(sidebar, QStringLiteral("AXGroup"), QRectF(0, 100, 280, 200),
            {{AccessibilityAttribute::domClassList,
                QStringList {QStringLiteral("interactiveSelected__x9"), QStringLiteral("channel__c"), QStringLiteral("dm__d")}},
                {AccessibilityAttribute::title, QStringLiteral("general")}});
        add(outer, QStringLiteral("AXGroup"), QRectF(0, 120, 280, 40),
            {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("interactiveSelected__y1")}},
                {AccessibilityAttribute::title, QStringLiteral("inner-room")}, {AccessibilityAttribute::url, QStringLiteral("https://d/1")}});
        const auto identity = selected();
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->displayName, row.expectedTitle);
    }
}

TEST_F(ConversationIdentityTest, TwoSelectedDiscordRowsWithOneTitleButTwoLinksGiveNoIdentity)
{
    useBundle(QStringLiteral("com.hnc.discord"));
    service().set(sidebar, AccessibilityAttribute::domClassList, QStringList {QStringLiteral("channel__a"), QStringLiteral("dm__b")});
    for (const QString& link : {QStringLiteral("https://d/1"), QStringLiteral("https://d/2")}) {
        const AccessibleElement row = add(sidebar, QStringLiteral("AXGroup"), QRectF(0, 100, 280, 30),
            {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("interactiveSelected__x")}},
                {AccessibilityAttribute::title, QStringLiteral("general")}});
        add(row, QStringLiteral("AXLink"), std::nullopt, {{AccessibilityAttribute::url, link}});
    }
    EXPECT_FALSE(selected());
}

TEST_F(ConversationIdentityTest, ADiscordSelectionStopsBeingCurrentWhenAnotherRowIsSelected)
{
    useBundle(QStringLiteral("com.hnc.discord"));
    service().set(sidebar, AccessibilityAttribute::domClassList, QStringList {QStringLiteral("channel__a"), QStringLiteral("dm__b")});
    const AccessibleElement row = add(sidebar, QStringLiteral("AXGroup"), QRectF(0, 100, 280, 30),
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("interactiveSelected__x")}},
            {AccessibilityAttribute::title, QStringLiteral("general")}, {AccessibilityAttribute::url, QStringLiteral("https://d/1")}});
    const auto identity = selected();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->source, QStringLiteral("ax_selected_conversation"));
    EXPECT_TRUE(reader().selectionIsCurrent(*identity, application));

    service().set(row, AccessibilityAttribute::title, QStringLiteral("random"));
    EXPECT_FALSE(reader().selectionIsCurrent(*identity, application));
    service().set(row, AccessibilityAttribute::title, QStringLiteral("general"));
    service().set(row, AccessibilityAttribute::domClassList, QStringList {QStringLiteral("interactive__x")});
    EXPECT_FALSE(reader().selectionIsCurrent(*identity, application));
}

TEST_F(ConversationIdentityTest, AFeishuChatHeaderNamesTheConversation)
{
    useBundle(QStringLiteral("com.bytedance.macos.feishu"));
    const AccessibleElement cards = add(window, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("a11y_feed_card_item")}}});
    const AccessibleElement cardHeader = add(cards, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
    add(cardHeader, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("From a card")}});
    const AccessibleElement chat = add(window, QStringLiteral("AXGroup"));
    // A header of generic texts names nothing; the search goes on into it.
    const AccessibleElement generic = add(chat, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
    add(generic, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("消息")}});
    add(generic, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Chatter")}});
    // Too deep below the first header for its own title search.
    const AccessibleElement deep = add(add(add(generic, QStringLiteral("AXGroup")), QStringLiteral("AXGroup")), QStringLiteral("AXGroup"));
    const AccessibleElement inner = add(deep, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("x"), QStringLiteral("chatWindow_chatName")}}});
    add(inner, QStringLiteral("AXGroup"), std::nullopt, {{AccessibilityAttribute::title, QStringLiteral(" 设计评审 ")}});

    const auto identity = header();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->source, QStringLiteral("ax_chat_header"));
    EXPECT_EQ(identity->values, QStringList {QStringLiteral("header-title=设计评审")});
    EXPECT_EQ(identity->displayName, QStringLiteral("设计评审"));
    EXPECT_FALSE(identity->selection);
    // A header identity is never a remembered row.
    EXPECT_FALSE(reader().selectionIsCurrent(*identity, application));
}

TEST_F(ConversationIdentityTest, TheChatHeaderIsReadForFeishuUnderEachOfItsNames)
{
    const struct {
        const char* bundle;
        bool read;
    } cases[] = {{"com.bytedance.macos.feishu", true}, {"com.bytedance.lark", true}, {"com.bytedance.feishu", true},
        {"com.tencent.xinwechat", false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bundle);
        useBundle(QString::fromLatin1(row.bundle));
        const AccessibleElement name = add(window, QStringLiteral("AXGroup"), std::nullopt,
            {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
        add(name, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Launch")}});
        EXPECT_EQ(header().has_value(), row.read);
    }
}

TEST_F(ConversationIdentityTest, TheHeaderSearchEndsAtItsElementBudgetOrItsDeadline)
{
    const struct {
        int elementsBefore;
        bool found;
    } cases[] = {{399, true}, {400, false}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.elementsBefore);
        useBundle(QStringLiteral("com.bytedance.macos.feishu"));
        // The window and the sidebar are two; the fillers come before the header.
        for (int index = 2; index < row.elementsBefore; ++index)
            add(sidebar, QStringLiteral("AXGroup"));
        const AccessibleElement name = add(window, QStringLiteral("AXGroup"), std::nullopt,
            {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
        add(name, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Launch")}});
        EXPECT_EQ(header().has_value(), row.found);
    }

    // 0.15 s pass after a few elements, on a clock that moves with every reading.
    useBundle(QStringLiteral("com.bytedance.macos.feishu"));
    for (int index = 0; index < 20; ++index)
        add(sidebar, QStringLiteral("AXGroup"));
    const AccessibleElement name = add(window, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
    add(name, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Launch")}});
    SteppingClock stepping(0.01);
    EXPECT_FALSE(ConversationIdentityReader(service(), stepping).headerConversationIdentity(window, application));
    EXPECT_TRUE(reader().headerConversationIdentity(window, application));
}

TEST_F(ConversationIdentityTest, TheCandidateWalkEndsAtItsDeadline)
{
    for (int index = 0; index < 30; ++index)
        add(sidebar, QStringLiteral("AXGroup"));
    codexThread(QStringLiteral("Late thread"), {10, 100, 280, 30}, {{AccessibilityAttribute::url, QStringLiteral("codex://t/1")}});
    SteppingClock stepping(0.01);
    EXPECT_FALSE(ConversationIdentityReader(service(), stepping).selectedConversationIdentity(window, application));
    EXPECT_TRUE(selected());
}

TEST_F(ConversationIdentityTest, OtherApplicationsAreNotReadAtAll)
{
    codexThread(QStringLiteral("Daily"), {10, 100, 280, 30}, {{AccessibilityAttribute::url, QStringLiteral("codex://t/1")}});
    for (const std::optional<QString>& bundle : {std::optional<QString>(), std::optional<QString>(QStringLiteral("org.gnome.gedit")),
             std::optional<QString>(QStringLiteral("com.tencent.xinwechat"))}) {
        application.bundleIdentifier = bundle;
        service().clearReads();
        EXPECT_FALSE(selected());
        EXPECT_FALSE(header());
        EXPECT_TRUE(service().reads().isEmpty());
    }
    // Bundles are compared without letter case.
    application.bundleIdentifier = QStringLiteral("com.OpenAI.Codex");
    EXPECT_TRUE(selected());
}

TEST_F(ConversationIdentityTest, TheFocusedInputIsAnOrdinaryTextInputAndNeverAPasswordField)
{
    const struct {
        QString role;
        QString subrole;
        bool returned;
    } cases[] = {
        {QStringLiteral("AXTextArea"), QString(), true},
        {QStringLiteral("AXComboBox"), QString(), true},
        {QStringLiteral("AXTextField"), QStringLiteral("AXSecureTextField"), false},
        {QStringLiteral("AXSecureTextField"), QString(), false},
        {QStringLiteral("AXButton"), QString(), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.role.toStdString() + " " + row.subrole.toStdString());
        Attributes attributes {{AccessibilityAttribute::value, QStringLiteral("secret")}};
        if (!row.subrole.isEmpty())
            attributes.insert(AccessibilityAttribute::subrole, row.subrole);
        const AccessibleElement input = add(window, row.role, std::nullopt, attributes);
        service().set(applicationElement, AccessibilityAttribute::focusedUIElement, input);
        service().clearReads();
        const auto focused = reader().focusedInput(application);
        EXPECT_EQ(focused.has_value(), row.returned);
        if (focused) {
            EXPECT_EQ(*focused, input);
        }
        EXPECT_FALSE(service().reads().contains(input.objectPath + QStringLiteral(" AXValue")));
    }
    service().set(applicationElement, AccessibilityAttribute::focusedUIElement, std::monostate());
    EXPECT_FALSE(reader().focusedInput(application));
    application.processIdentifier = 999;
    EXPECT_FALSE(reader().focusedInput(application));
}
