#include "platform/simulated/SimulatedAccessibilityService.h"
#include "screen/AccessibilityTreeReader.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Attributes = QHash<QString, AccessibleValue>;
namespace AX = AccessibilityAttribute;

struct Window {
    SimulatedAccessibilityService service;
    RunningApplication application {.processIdentifier = 42, .startTime = 7, .bundleIdentifier = QStringLiteral("com.example.chat"),
        .localizedName = QStringLiteral("Chat")};
    AccessibleElement app = service.addApplication(42);
    AccessibleElement window = service.addElement(app, {{AX::role, QStringLiteral("AXWindow")}, {AX::title, QStringLiteral("Inbox")}});

    Window() { service.set(app, AX::focusedWindow, window); }

    AccessibleElement add(const AccessibleElement& parent, const QString& role, const QString& title)
    {
        return service.addElement(parent, {{AX::role, role}, {AX::title, title}});
    }
    AccessibilityTreeSnapshot capture(AccessibilityTreeBudget budget = AccessibilityTreeBudget::productionDefault())
    {
        auto snapshot = AccessibilityTreeReader::capture(service, application, budget);
        EXPECT_TRUE(snapshot);
        return snapshot.value_or(AccessibilityTreeSnapshot {});
    }
};

} // namespace

TEST(AccessibilityTreeReader, SortsContentFromFurnitureAndNumbersNodesByTheirPath)
{
    Window fixture;
    const auto list = fixture.add(fixture.window, QStringLiteral("AXList"), QString());
    fixture.add(list, QStringLiteral("AXStaticText"), QStringLiteral("  hello there\n"));
    fixture.add(list, QStringLiteral("AXButton"), QStringLiteral("Send"));
    fixture.add(fixture.window, QStringLiteral("AXMenuBar"), QStringLiteral("File"));
    fixture.add(list, QStringLiteral("AXStaticText"), QStringLiteral("hello there"));

    const auto snapshot = fixture.capture();
    EXPECT_EQ(snapshot.root.id, QStringLiteral("window:42"));
    ASSERT_EQ(snapshot.root.children.size(), 1); // the menu bar is furniture: not kept
    const auto& kept = snapshot.root.children.at(0).children;
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept.at(2).id, QStringLiteral("window:42/0/2"));
    // A repeated line is kept once.
    EXPECT_EQ(snapshot.textContent, QStringLiteral("Inbox\nhello there"));
    EXPECT_EQ(snapshot.chromeTextCharacters, 4 + 4);
    EXPECT_EQ(snapshot.totalTextCharacters, 5 + 11 + 4 + 11);
    EXPECT_EQ(snapshot.nodeCount, 6);
    EXPECT_EQ(snapshot.contentQuality->reason, QStringLiteral("focused-window-has-insufficient-content"));
}

TEST(AccessibilityTreeReader, BudgetsStopTheReadAndMarkItTruncated)
{
    const struct {
        const char* name;
        AccessibilityTreeBudget budget;
        qint64 nodeCount;
        bool truncated;
        bool depthReached;
    } cases[] = {
        {"no nodes", {.maximumNodes = 0}, 0, true, false},
        {"no time", {.maximumDurationMilliseconds = 0}, 0, true, false},
        {"depth 0", {.maximumDepth = 0}, 1, true, true},
        {"two children", {.maximumChildrenPerNode = 2}, 3, true, false},
        {"whole tree", {}, 4, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Window fixture;
        for (int index = 0; index < 3; ++index)
            fixture.add(fixture.window, QStringLiteral("AXStaticText"), QStringLiteral("line %1").arg(index));
        const auto snapshot = fixture.capture(row.budget);
        EXPECT_EQ(snapshot.nodeCount, row.nodeCount);
        EXPECT_EQ(snapshot.truncated, row.truncated);
        EXPECT_EQ(snapshot.maximumDepthReached, row.depthReached);
        if (row.nodeCount == 0) {
            // The root is made from the application instead.
            EXPECT_EQ(snapshot.root.role, QStringLiteral("AXWindow"));
            EXPECT_EQ(snapshot.root.title, QStringLiteral("Chat"));
        }
    }
}

TEST(AccessibilityTreeReader, CutsLongTextsByCharactersAndMarksTheCut)
{
    Window fixture;
    // 501 user-perceived characters, each an emoji of two UTF-16 units.
    QString title;
    for (int index = 0; index < 501; ++index)
        title += QStringLiteral("😀");
    fixture.add(fixture.window, QStringLiteral("AXStaticText"), title);
    const auto snapshot = fixture.capture();
    const auto& node = snapshot.root.children.at(0);
    EXPECT_EQ(AccessibilityTreeReader::characterCount(*node.title), 503);
    EXPECT_TRUE(node.title->endsWith(QStringLiteral("😀...")));
    EXPECT_TRUE(snapshot.truncated);
}

TEST(AccessibilityTreeReader, RatesByUsefulShareOfAllText)
{
    const struct {
        int useful;
        int control;
        bool hasWindow;
        LocalContentQualityStatus status;
        const char* reason;
    } cases[] = {
        {80, 186, true, LocalContentQualityStatus::rich, "useful-text-is-dominant"},
        {80, 187, true, LocalContentQualityStatus::thin, "focused-window-has-insufficient-content"},
        {79, 0, true, LocalContentQualityStatus::thin, "focused-window-has-insufficient-content"},
        {0, 0, true, LocalContentQualityStatus::unavailable, "focused-window-has-no-readable-text"},
        {0, 0, false, LocalContentQualityStatus::metadataOnly, "focused-window-not-found"},
        {5, 0, false, LocalContentQualityStatus::thin, "focused-window-unavailable"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << row.useful << "/" << row.control << " window=" << row.hasWindow);
        Window fixture;
        fixture.service.set(fixture.window, AX::title, std::monostate());
        AccessibleElement parent = fixture.window;
        if (!row.hasWindow) {
            fixture.service.set(fixture.app, AX::focusedWindow, std::monostate());
            fixture.service.set(fixture.app, AX::children, QList<AccessibleElement>());
            parent = fixture.app;
        }
        if (row.useful)
            fixture.add(parent, QStringLiteral("AXStaticText"), QString(row.useful, QLatin1Char('u')));
        if (row.control)
            fixture.add(parent, QStringLiteral("AXButton"), QString(row.control, QLatin1Char('c')));
        const auto quality = *fixture.capture().contentQuality;
        EXPECT_EQ(quality.status, row.status);
        EXPECT_EQ(quality.reason, QLatin1String(row.reason));
    }
}

TEST(AccessibilityTreeReader, NeverReadsAPasswordValue)
{
    Window fixture;
    const auto password = fixture.service.addElement(fixture.window, {{AX::role, QStringLiteral("AXTextField")},
        {AX::subrole, QStringLiteral("AXSecureTextField")}, {AX::value, QStringLiteral("hunter2")}, {AX::title, QStringLiteral("PIN")}});
    const auto snapshot = fixture.capture();
    EXPECT_FALSE(fixture.service.reads().contains(password.objectPath + QStringLiteral(" AXValue")));
    EXPECT_FALSE(snapshot.textContent.value_or(QString()).contains(QStringLiteral("hunter2")));
    EXPECT_EQ(snapshot.chromeTextCharacters, 3);
}

TEST(AccessibilityTreeReader, FocusAnchorBranchIsReadFirstAndKeepsItsIndex)
{
    Window fixture;
    fixture.service.set(fixture.window, AX::position, QPointF(0, 0));
    fixture.service.set(fixture.window, AX::size, QSizeF(800, 600));
    const auto list = fixture.add(fixture.window, QStringLiteral("AXGroup"), QString());
    AccessibleElement anchor;
    for (int index = 0; index < 700; ++index) {
        const auto row = fixture.add(list, QStringLiteral("AXStaticText"), QStringLiteral("row %1").arg(index));
        if (index == 599)
            anchor = row;
    }
    const auto snapshot = AccessibilityTreeReader::capture(fixture.service, fixture.application, AccessibilityTreeBudget::productionDefault(),
        std::nullopt, anchor);
    const auto& rows = snapshot->root.children.at(0).children;
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.at(0).id, QStringLiteral("window:42/0/599"));
    EXPECT_EQ(rows.at(0).isFocused, true);
    EXPECT_EQ(rows.at(1).isFocused, false);
    EXPECT_TRUE(snapshot->truncated);
}

TEST(AccessibilityTreeReader, CyclesAreSkippedAndContentFreeTreesStillGetAFingerprint)
{
    Window fixture;
    const auto group = fixture.add(fixture.window, QStringLiteral("AXGroup"), QString());
    fixture.service.set(group, AX::children, QList<AccessibleElement> {fixture.window});
    fixture.service.set(fixture.window, AX::title, std::monostate());
    const auto snapshot = fixture.capture();
    EXPECT_EQ(snapshot.nodeCount, 2);
    EXPECT_FALSE(snapshot.textContent);
    EXPECT_EQ(snapshot.contentFingerprint.size(), 16);
    EXPECT_NE(snapshot.contentFingerprint, QStringLiteral("cbf29ce484222325"));
}

TEST(AccessibilityTreeReader, UntrustedReadsNothing)
{
    Window fixture;
    fixture.service.setTrusted(false);
    fixture.service.clearReads();
    EXPECT_FALSE(AccessibilityTreeReader::capture(fixture.service, fixture.application));
    EXPECT_TRUE(fixture.service.reads().isEmpty());
}

TEST(AccessibilityTreeReader, EnhancedAccessibilityOncePerProcessInstance)
{
    SimulatedAccessibilityService service;
    const auto app = service.addApplication(77);
    RunningApplication chrome {.processIdentifier = 77, .startTime = 1, .bundleIdentifier = QStringLiteral("COM.Google.Chrome")};
    AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(service, app, chrome);
    AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(service, app, chrome);
    RunningApplication relaunched = chrome;
    relaunched.startTime = 2;
    AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(service, app, relaunched);
    RunningApplication other {.processIdentifier = 77, .startTime = 3, .bundleIdentifier = QStringLiteral("org.example.editor")};
    AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(service, app, other);
    EXPECT_EQ(service.enhancedProcesses(), (QList<qint64> {77, 77}));
}

TEST(AccessibilityTreeReader, SanitizedRectRefusesImpossibleFrames)
{
    EXPECT_FALSE(AccessibilityTreeReader::sanitizedRect({0, 0}, {-1, 10}));
    EXPECT_FALSE(AccessibilityTreeReader::sanitizedRect({1e8, 0}, {1, 1}));
    EXPECT_FALSE(AccessibilityTreeReader::sanitizedRect({qQNaN(), 0}, {1, 1}));
    EXPECT_TRUE(AccessibilityTreeReader::sanitizedRect({5, 5}, {0, 0}));
}
