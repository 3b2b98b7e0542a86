#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/EvaluationNavigation.h"

#include <gtest/gtest.h>

namespace {

using Attributes = QHash<QString, AccessibleValue>;

// A Discord channel list: groups of rows, each row a link inside a classed group.
class EvaluationNavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list = service.addElement(service.addApplication(400), {{AccessibilityAttribute::role, QStringLiteral("AXList")}});
        discord.processIdentifier = 400;
        discord.bundleIdentifier = QStringLiteral("com.hnc.discord");
    }

    AccessibleElement group(QStringList classes = {QStringLiteral("channel__1"), QStringLiteral("dm__2")})
    {
        return service.addElement(list, {{AccessibilityAttribute::role, QStringLiteral("AXGroup")}, {AccessibilityAttribute::domClassList, classes}});
    }

    // The row and its link.
    std::pair<AccessibleElement, AccessibleElement> row(const AccessibleElement& parent, QStringList classes = {QStringLiteral("interactive__a")},
        bool withLink = true)
    {
        const AccessibleElement added = service.addElement(parent,
            {{AccessibilityAttribute::role, QStringLiteral("AXGroup")}, {AccessibilityAttribute::domClassList, classes}});
        service.addElement(added, {{AccessibilityAttribute::role, QStringLiteral("AXStaticText")}});
        AccessibleElement link;
        if (withLink) {
            link = service.addElement(added, {{AccessibilityAttribute::role, QStringLiteral("AXLink")}});
            service.setActions(link, {AccessibilityAction::press});
        }
        return {added, link};
    }

    static ConversationIdentity remembered(const AccessibleElement& selection)
    {
        return {QStringLiteral("ax_selected_conversation"), {QStringLiteral("AXURL=https://d/1"), QStringLiteral("selected-title=general")},
            QStringLiteral("general"), selection};
    }

    QList<EvaluationNavigationChoice> choices(const QString& bundle, const std::optional<ConversationIdentity>& identity)
    {
        return EvaluationNavigation::choices(service, clock, bundle, identity);
    }

    SimulatedAccessibilityService service;
    SimulatedClock clock;
    AccessibleElement list;
    RunningApplication discord;
};

} // namespace

TEST_F(EvaluationNavigationTest, TheRowsAroundTheRememberedOneAreOfferedInListOrder)
{
    const AccessibleElement first = group();
    const auto [general, generalLink] = row(first, {QStringLiteral("interactive__a"), QStringLiteral("interactiveSelected__b")});
    const auto [random, randomLink] = row(first);
    row(first, {QStringLiteral("other__a")});                // not a row
    row(first, {QStringLiteral("interactive__a")}, false);   // no link
    row(group({QStringLiteral("channel__1")}));              // not in a channel list
    const auto [music, musicLink] = row(group());

    const auto found = choices(QStringLiteral("com.HNC.discord"), remembered(general));
    EXPECT_EQ(found, (QList<EvaluationNavigationChoice> {{generalLink, true}, {randomLink, false}, {musicLink, false}}));

    EXPECT_TRUE(EvaluationNavigation::select(service, discord, found.at(2)));
    EXPECT_EQ(service.performedActions(), QStringList {musicLink.objectPath + QStringLiteral(" AXPress")});
}

TEST_F(EvaluationNavigationTest, NothingIsOfferedWithoutDiscordARememberedRowOrANeighbour)
{
    const auto [general, generalLink] = row(group());
    EXPECT_TRUE(choices(QStringLiteral("com.hnc.discord"), remembered(general)).isEmpty());

    row(group());
    EXPECT_EQ(choices(QStringLiteral("com.hnc.discord"), remembered(general)).size(), 2);
    EXPECT_TRUE(choices(QStringLiteral("com.tinyspeck.slackmacgap"), remembered(general)).isEmpty());
    EXPECT_TRUE(choices(QStringLiteral("com.hnc.discord"), std::nullopt).isEmpty());
    ConversationIdentity header = remembered(general);
    header.selection.reset();
    EXPECT_TRUE(choices(QStringLiteral("com.hnc.discord"), header).isEmpty());
    // A remembered row that is no longer in the list is not current among them.
    const auto [gone, goneLink] = row(service.addElement(service.addApplication(401)));
    EXPECT_TRUE(choices(QStringLiteral("com.hnc.discord"), remembered(gone)).isEmpty());
}

TEST_F(EvaluationNavigationTest, PressingNeedsDiscordInFrontAndAnAcceptedPress)
{
    const auto [general, generalLink] = row(group());
    const EvaluationNavigationChoice choice {generalLink, true};
    RunningApplication other = discord;
    other.bundleIdentifier = QStringLiteral("com.tinyspeck.slackmacgap");
    EXPECT_FALSE(EvaluationNavigation::select(service, other, choice));
    EXPECT_FALSE(EvaluationNavigation::select(service, std::nullopt, choice));
    EXPECT_TRUE(service.performedActions().isEmpty());

    service.setActions(generalLink, {AccessibilityAction::press}, {AccessibilityAction::press});
    EXPECT_FALSE(EvaluationNavigation::select(service, discord, choice));
    service.setActions(generalLink, {AccessibilityAction::press});
    EXPECT_TRUE(EvaluationNavigation::select(service, discord, choice));
}
