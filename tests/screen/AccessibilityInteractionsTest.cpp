#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/AccessibilityInteractions.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

namespace {

using Attributes = QHash<QString, AccessibleValue>;

// The focused window of one application, 1200 × 900 points.
class AccessibilityInteractionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        application.processIdentifier = 200;
        application.bundleIdentifier = QStringLiteral("com.example.chat");
        application.localizedName = QStringLiteral("Chat");
        applicationElement = service.addApplication(200);
        window = element(applicationElement, QStringLiteral("AXWindow"), QRectF(0, 0, 1200, 900));
        service.set(applicationElement, AccessibilityAttribute::focusedWindow, window);
    }

    AccessibleElement element(const AccessibleElement& parent, const QString& role, std::optional<QRectF> frame = std::nullopt,
        Attributes more = {})
    {
        more.insert(AccessibilityAttribute::role, role);
        if (frame) {
            more.insert(AccessibilityAttribute::position, frame->topLeft());
            more.insert(AccessibilityAttribute::size, frame->size());
        }
        return service.addElement(parent, more);
    }

    // A pressable element with a title.
    AccessibleElement pressable(const AccessibleElement& parent, const QString& title, QRectF frame = {10, 10, 200, 30},
        const QString& role = QStringLiteral("AXRow"))
    {
        const AccessibleElement added = element(parent, role, frame, {{AccessibilityAttribute::title, title}});
        service.setActions(added, {QStringLiteral("AXShowMenu"), AccessibilityAction::press});
        return added;
    }

    QStringList labels(int maximum = AccessibilityInteractions::defaultMaximum)
    {
        QStringList found;
        for (const auto& candidate : interactions.conversationCandidates(application, maximum))
            found.append(candidate.label);
        return found;
    }

    CapturedLog log;
    SimulatedAccessibilityService service;
    SimulatedClock clock;
    AccessibilityInteractions interactions {service, clock, log.logger()};
    RunningApplication application;
    AccessibleElement applicationElement;
    AccessibleElement window;
};

} // namespace

TEST_F(AccessibilityInteractionsTest, NavigationControlsAreLeftOutByTheirLabelsPrefix)
{
    const struct {
        QString label;
        bool kept;
    } cases[] = {
        {QStringLiteral("New Chat"), false},
        {QStringLiteral("Newsroom"), false},
        {QStringLiteral("  Se arch"), false},
        {QStringLiteral("设置中心"), false},
        {QStringLiteral("打开位置"), false},
        {QStringLiteral("Project notes"), true},
        {QStringLiteral("Renew plan"), true},
        {QStringLiteral("张三"), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label.toStdString());
        EXPECT_EQ(!AccessibilityInteractions::isGenericNavigationLabel(row.label), row.kept);
    }
    for (const auto& row : cases)
        pressable(window, row.label);
    EXPECT_EQ(labels(), (QStringList {QStringLiteral("Project notes"), QStringLiteral("Renew plan"), QStringLiteral("张三")}));
}

TEST_F(AccessibilityInteractionsTest, OnlyPressableInteractiveElementsOfARowsSizeAreCandidates)
{
    const struct {
        QString name;
        QSizeF size;
        QString role;
        bool pressable;
        bool candidate;
    } cases[] = {
        {QStringLiteral("smallest"), {80, 18}, QStringLiteral("AXRow"), true, true},
        {QStringLiteral("largest"), {900, 140}, QStringLiteral("AXCell"), true, true},
        {QStringLiteral("narrow"), {60, 30}, QStringLiteral("AXRow"), true, false},
        {QStringLiteral("tall"), {200, 150}, QStringLiteral("AXRow"), true, false},
        {QStringLiteral("wide"), {901, 30}, QStringLiteral("AXRow"), true, false},
        {QStringLiteral("flat"), {200, 17}, QStringLiteral("AXRow"), true, false},
        {QStringLiteral("static"), {200, 30}, QStringLiteral("AXStaticText"), true, false},
        {QStringLiteral("inert"), {200, 30}, QStringLiteral("AXGroup"), false, false},
    };
    QStringList expected;
    double y = 10;
    for (const auto& row : cases) {
        const AccessibleElement added = element(window, row.role, QRectF(QPointF(10, y), row.size),
            {{AccessibilityAttribute::title, row.name}});
        if (row.pressable)
            service.setActions(added, {AccessibilityAction::press});
        if (row.candidate)
            expected.append(row.name);
        y += 200;
    }
    EXPECT_EQ(labels(), expected);

    const auto candidates = interactions.conversationCandidates(application);
    ASSERT_FALSE(candidates.isEmpty());
    EXPECT_EQ(candidates.first().center, QPointF(50, 19));
    EXPECT_EQ(candidates.first().role, QStringLiteral("AXRow"));
    EXPECT_EQ(candidates.first().kind, QStringLiteral("generic"));
}

TEST_F(AccessibilityInteractionsTest, RowsAreOrderedTopToBottomThenLeftToRight)
{
    const struct {
        double secondRowDown;
        QStringList order;
    } cases[] = {
        {3, {QStringLiteral("Left"), QStringLiteral("Right")}},
        {4, {QStringLiteral("Left"), QStringLiteral("Right")}},
        {5, {QStringLiteral("Right"), QStringLiteral("Left")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.secondRowDown);
        SimulatedAccessibilityService fresh;
        const AccessibleElement app = fresh.addApplication(200);
        const AccessibleElement freshWindow = fresh.addElement(app, {{AccessibilityAttribute::role, QStringLiteral("AXWindow")}});
        fresh.set(app, AccessibilityAttribute::focusedWindow, freshWindow);
        // Written right first, so only the sort can put Left first.
        for (const auto& [title, frame] : {std::pair {QStringLiteral("Right"), QRectF(500, 100, 200, 30)},
                 std::pair {QStringLiteral("Left"), QRectF(10, 100 + row.secondRowDown, 200, 30)}}) {
            const AccessibleElement added = fresh.addElement(freshWindow, {{AccessibilityAttribute::role, QStringLiteral("AXRow")},
                {AccessibilityAttribute::title, title}, {AccessibilityAttribute::position, frame.topLeft()},
                {AccessibilityAttribute::size, frame.size()}});
            fresh.setActions(added, {AccessibilityAction::press});
        }
        QStringList found;
        for (const auto& candidate : AccessibilityInteractions(fresh, clock).conversationCandidates(application))
            found.append(candidate.label);
        EXPECT_EQ(found, row.order);
    }
}

TEST_F(AccessibilityInteractionsTest, LabelsComeFromTheElementItsChildrenOrItsGrandchildrenOnly)
{
    const AccessibleElement ownTexts = element(window, QStringLiteral("AXRow"), QRectF(10, 10, 200, 30),
        {{AccessibilityAttribute::title, QStringLiteral(" Ann ")}, {AccessibilityAttribute::value, QStringLiteral("Ann")},
            {AccessibilityAttribute::description, QStringLiteral("online")}});
    const AccessibleElement fromChildren = element(window, QStringLiteral("AXRow"), QRectF(10, 100, 200, 30));
    element(fromChildren, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Bob")}});
    const AccessibleElement nested = element(fromChildren, QStringLiteral("AXGroup"));
    element(nested, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("3 new")}});
    const AccessibleElement tooDeep = element(window, QStringLiteral("AXRow"), QRectF(10, 200, 200, 30));
    element(element(element(tooDeep, QStringLiteral("AXGroup")), QStringLiteral("AXGroup")), QStringLiteral("AXStaticText"), std::nullopt,
        {{AccessibilityAttribute::value, QStringLiteral("Carol")}});
    const AccessibleElement longLabel = element(window, QStringLiteral("AXRow"), QRectF(10, 300, 200, 30),
        {{AccessibilityAttribute::title, QString(200, QLatin1Char('x'))}});
    for (const AccessibleElement& row : {ownTexts, fromChildren, tooDeep, longLabel})
        service.setActions(row, {AccessibilityAction::press});

    EXPECT_EQ(labels(), (QStringList {QStringLiteral("Ann online"), QStringLiteral("Bob 3 new"),
                            QString(180, QLatin1Char('x')) + QStringLiteral("...")}));
}

TEST_F(AccessibilityInteractionsTest, APasswordFieldGivesNoTextToAnyLabel)
{
    const AccessibleElement row = pressable(window, QString());
    service.set(row, AccessibilityAttribute::title, std::monostate());
    element(row, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("Vault")}});
    const AccessibleElement password = element(row, QStringLiteral("AXTextField"), std::nullopt,
        {{AccessibilityAttribute::subrole, QStringLiteral("AXSecureTextField")}, {AccessibilityAttribute::value, QStringLiteral("hunter2")},
            {AccessibilityAttribute::title, QStringLiteral("pin")}, {AccessibilityAttribute::description, QStringLiteral("code")}});
    const AccessibleElement secureRole = element(row, QStringLiteral("AXSecureTextField"), std::nullopt,
        {{AccessibilityAttribute::value, QStringLiteral("hunter3")}});
    EXPECT_EQ(labels(), QStringList {QStringLiteral("Vault")});
    for (const QString& read : service.reads()) {
        for (const AccessibleElement& secret : {password, secureRole}) {
            if (read.startsWith(secret.objectPath + QLatin1Char(' '))) {
                EXPECT_TRUE(read.endsWith(QStringLiteral(" AXRole")) || read.endsWith(QStringLiteral(" AXSubrole"))
                    || read.endsWith(QStringLiteral(" AXChildren")) || read.endsWith(QStringLiteral(" actions")))
                    << read.toStdString();
            }
        }
    }
}

TEST_F(AccessibilityInteractionsTest, CodexListsOnlyTaskRowsByTheirTitles)
{
    const AccessibleElement task = element(window, QStringLiteral("AXButton"), QRectF(10, 10, 300, 40));
    service.setActions(task, {AccessibilityAction::press});
    element(task, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("x")}});
    element(task, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::title, QStringLiteral(" Fix login bug ")}});
    element(task, QStringLiteral("AXButton"), std::nullopt, {{AccessibilityAttribute::title, QStringLiteral("置顶任务")}});
    element(task, QStringLiteral("AXButton"), std::nullopt, {{AccessibilityAttribute::title, QStringLiteral("归档任务")}});
    pressable(window, QStringLiteral("Project notes"), {10, 100, 200, 30}, QStringLiteral("AXLink"));

    for (const QString& bundle : {QStringLiteral("com.openai.codex"), QStringLiteral("com.openai.chat.beta")}) {
        SCOPED_TRACE(bundle.toStdString());
        application.bundleIdentifier = bundle;
        const auto candidates = interactions.conversationCandidates(application);
        ASSERT_EQ(candidates.size(), 1);
        EXPECT_EQ(candidates.first().label, QStringLiteral("Fix login bug"));
        EXPECT_EQ(candidates.first().kind, QStringLiteral("codex-task-row"));
    }
    application.bundleIdentifier = QStringLiteral("com.example.chat");
    EXPECT_EQ(labels().size(), 2);
}

TEST_F(AccessibilityInteractionsTest, TheListingStopsAtItsMaximumAndWithoutTrust)
{
    for (int index = 0; index < 5; ++index)
        pressable(window, QStringLiteral("Room %1").arg(index), QRectF(10, 10 + 40 * index, 200, 30));
    EXPECT_TRUE(labels(0).isEmpty());
    EXPECT_EQ(labels(2), (QStringList {QStringLiteral("Room 0"), QStringLiteral("Room 1")}));
    EXPECT_EQ(labels().size(), 5);

    service.setTrusted(false);
    EXPECT_TRUE(labels().isEmpty());
}

TEST_F(AccessibilityInteractionsTest, ALargeWindowIsWalkedOnlyUntilTheDeadline)
{
    // A window that answers slowly: every read costs the whole time-out on a real target.
    class SlowClock final : public Clock {
    public:
        QDateTime now() const override { return {}; }
        double uptime() const override { return m_calls++ * 0.5; }
        QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }

    private:
        mutable int m_calls = 0;
    } slowClock;
    for (int index = 0; index < 10; ++index)
        pressable(window, QStringLiteral("Room %1").arg(index), QRectF(10, 10 + 40 * index, 200, 30));
    const auto found = AccessibilityInteractions(service, slowClock).conversationCandidates(application);
    EXPECT_LT(found.size(), 10);
    EXPECT_EQ(labels().size(), 10);
}

TEST_F(AccessibilityInteractionsTest, PressingACandidateIsLogged)
{
    const AccessibleElement row = pressable(window, QStringLiteral("Project notes"));
    const auto candidates = awaitValue(interactions.conversationCandidatesAsync(application));
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_TRUE(awaitValue(interactions.activateAsync(candidates.first())));
    EXPECT_EQ(service.performedActions(), QStringList {row.objectPath + QStringLiteral(" AXPress")});

    service.setActions(row, {AccessibilityAction::press}, {AccessibilityAction::press});
    EXPECT_FALSE(interactions.activate(candidates.first()));
    EXPECT_EQ(log.linesWith(QStringLiteral("accessibilityTree interaction")),
        (QStringList {QStringLiteral("accessibilityTree interaction label=Project notes role=AXRow success=true"),
            QStringLiteral("accessibilityTree interaction label=Project notes role=AXRow success=false")}));
}

TEST_F(AccessibilityInteractionsTest, PressingAtAPointPressesTheNearestPressableAncestor)
{
    const AccessibleElement row = pressable(window, QStringLiteral("Project notes"), {10, 10, 300, 40});
    const AccessibleElement label = element(row, QStringLiteral("AXStaticText"), QRectF(20, 15, 100, 20));
    Q_UNUSED(label);
    EXPECT_TRUE(awaitValue(interactions.activateElementAsync(QPointF(30.7, 20.2), application)));
    EXPECT_EQ(service.performedActions(), QStringList {row.objectPath + QStringLiteral(" AXPress")});

    // A refused press goes on upwards; nothing pressable above ends with its own line.
    service.setActions(row, {AccessibilityAction::press}, {AccessibilityAction::press});
    EXPECT_FALSE(interactions.activateElement(QPointF(30, 20), application));
    // Nothing under the point at all.
    EXPECT_FALSE(interactions.activateElement(QPointF(5000, 5000), application));
    EXPECT_EQ(log.linesWith(QStringLiteral("pointInteraction")),
        (QStringList {QStringLiteral("accessibilityTree pointInteraction app=Chat point=30,20 role=AXRow depth=1 success=true"),
            QStringLiteral("accessibilityTree pointInteraction app=Chat point=30,20 role=AXRow depth=1 success=false"),
            QStringLiteral("accessibilityTree pointInteraction noPressAncestor app=Chat point=30,20"),
            QStringLiteral("accessibilityTree pointInteraction hitFailed app=Chat point=5000,5000 error=-25212")}));
}

TEST_F(AccessibilityInteractionsTest, AHitInAnotherApplicationIsNotPressed)
{
    const AccessibleElement row = pressable(window, QStringLiteral("Project notes"), {10, 10, 300, 40});
    service.setOwner(row, 999);
    EXPECT_FALSE(interactions.activateElement(QPointF(30, 20), application));
    EXPECT_TRUE(service.performedActions().isEmpty());
    EXPECT_TRUE(log.linesWith(QStringLiteral("pointInteraction")).isEmpty());

    service.setTrusted(false);
    service.setOwner(row, 200);
    EXPECT_FALSE(interactions.activateElement(QPointF(30, 20), application));
    EXPECT_TRUE(service.performedActions().isEmpty());
}
