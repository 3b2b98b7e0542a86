#include "insertion/EditableElementLocator.h"
#include "insertion/InsertionGuards.h"
#include "insertion/FocusedElementSnapshot.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "support/FieldOnTheBus.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

namespace AX = AccessibilityAttribute;
using Issue = InsertionGuards::InputIssue;

} // namespace

TEST(InsertionGuards, InsertionIssuesInRuleOrder)
{
    const struct {
        const char* name;
        QHash<QString, AccessibleValue> attributes;
        bool secureInput;
        std::optional<Issue> issue;
    } cases[] = {
        {"plain field", {{AX::role, QStringLiteral("AXTextField")}}, false, std::nullopt},
        {"secure input on", {{AX::role, QStringLiteral("AXTextField")}}, true, Issue::protectedInput},
        {"password", {{AX::role, QStringLiteral("AXTextField")}, {AX::subrole, QStringLiteral("AXSecureTextField")}}, false, Issue::protectedInput},
        {"disabled field", {{AX::role, QStringLiteral("AXTextField")}, {AX::enabled, false}}, false, Issue::protectedInput},
        {"disabled button", {{AX::role, QStringLiteral("AXButton")}, {AX::enabled, false}}, false, std::nullopt},
        {"empty marked range", {{AX::role, QStringLiteral("AXTextArea")}, {AX::markedTextRange, AccessibleTextRange {3, 0}}}, false, std::nullopt},
        {"marked range", {{AX::role, QStringLiteral("AXTextArea")}, {AX::markedTextRange, AccessibleTextRange {3, 2}}}, false, Issue::composingText},
        {"marked text", {{AX::markedText, QStringLiteral("ni")}, {AX::markedTextRange, AccessibleTextRange {0, 0}}}, false, Issue::composingText},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedAccessibilityService service;
        const auto element = service.addElement(service.addApplication(42), row.attributes);
        service.setSecureEventInput(row.secureInput);
        EXPECT_EQ(InsertionGuards::insertionIssue(service, element), row.issue);
    }
}

TEST(InsertionGuards, PredictionReplacesTheSelectionInUtf16Units)
{
    const struct {
        const char* name;
        std::optional<QString> value;
        std::optional<AccessibleTextRange> range;
        std::optional<InsertionGuards::PredictedPasteObservationState> prediction;
    } cases[] = {
        {"empty field without a range", QString(), std::nullopt, InsertionGuards::PredictedPasteObservationState {QStringLiteral("好😀"), 0, 3}},
        {"text without a range", QStringLiteral("abc"), std::nullopt, std::nullopt},
        {"caret after an emoji", QStringLiteral("😀x"), AccessibleTextRange {2, 0},
            InsertionGuards::PredictedPasteObservationState {QStringLiteral("😀好😀x"), 2, 3}},
        {"selection replaced", QStringLiteral("hello world"), AccessibleTextRange {6, 5},
            InsertionGuards::PredictedPasteObservationState {QStringLiteral("hello 好😀"), 6, 3}},
        {"range past the end", QStringLiteral("abc"), AccessibleTextRange {2, 5}, std::nullopt},
        {"negative location", QStringLiteral("abc"), AccessibleTextRange {-1, 0}, std::nullopt},
        {"unreadable value", std::nullopt, AccessibleTextRange {0, 0}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedAccessibilityService service;
        const auto element = service.addElement(service.addApplication(42), {{AX::role, QStringLiteral("AXTextArea")}});
        if (row.value)
            service.set(element, AX::value, *row.value);
        if (row.range)
            service.set(element, AX::selectedTextRange, *row.range);
        EXPECT_EQ(InsertionGuards::predictedPasteObservationState(service, element, QStringLiteral("好😀")), row.prediction);
    }
}

TEST(InsertionGuards, APasswordFieldIsNeverRead)
{
    SimulatedAccessibilityService service;
    const auto password = service.addElement(service.addApplication(42), {{AX::role, QStringLiteral("AXTextField")},
        {AX::subrole, QStringLiteral("AXSecureTextField")}, {AX::value, QStringLiteral("secret")},
        {AX::selectedTextRange, AccessibleTextRange {6, 0}}});
    EXPECT_FALSE(InsertionGuards::predictedPasteObservationState(service, password, QStringLiteral("x")));
    EXPECT_FALSE(InsertionGuards::readableValue(service, password));
    EditableElementLocator::focusedElementDebugSummary(service, password);
    for (const QString& read : service.reads()) {
        EXPECT_FALSE(read.endsWith(QStringLiteral(" AXValue"))) << read.toStdString();
        EXPECT_FALSE(read.endsWith(QStringLiteral(" AXSelectedTextRange"))) << read.toStdString();
    }
}

// A target that does not answer in time: what cannot be shown not to be a password field
// is treated as one. The guard blocks, and neither the text nor the selection is asked for.
TEST(InsertionGuards, AFieldWhoseRoleDoesNotComeInTimeIsProtectedAndUnread)
{
    SimulatedAccessibilityService service;
    const auto field = service.addElement(service.addApplication(42), {{AX::role, QStringLiteral("AXTextField")},
        {AX::value, QStringLiteral("secret")}, {AX::selectedTextRange, AccessibleTextRange {6, 0}}});
    service.setHung(42, true);
    const FocusedElementSnapshot facts = FocusedElementSnapshot::read(service, field);
    EXPECT_TRUE(facts.protectedInput);
    EXPECT_FALSE(facts.value);
    EXPECT_FALSE(facts.selection);
    EXPECT_EQ(InsertionGuards::insertionIssue(service, facts), Issue::protectedInput);
    EXPECT_EQ(InsertionGuards::insertionIssue(service, field), Issue::protectedInput);
    EXPECT_FALSE(InsertionGuards::predictedPasteObservationState(facts, QStringLiteral("x")));
    EXPECT_FALSE(InsertionGuards::readableValue(service, field));
    for (const QString& read : service.reads()) {
        EXPECT_FALSE(read.endsWith(QStringLiteral(" AXValue"))) << read.toStdString();
        EXPECT_FALSE(read.endsWith(QStringLiteral(" AXSelectedTextRange"))) << read.toStdString();
    }

    // Answered in time, the same field is read once for everything the paste decides on.
    service.setHung(42, false);
    const FocusedElementSnapshot answered = FocusedElementSnapshot::read(service, field);
    EXPECT_FALSE(answered.protectedInput);
    EXPECT_EQ(answered.value, QStringLiteral("secret"));
    EXPECT_EQ(InsertionGuards::insertionIssue(service, answered), std::nullopt);
    EXPECT_EQ(InsertionGuards::predictedPasteObservationState(answered, QStringLiteral("x")),
        (InsertionGuards::PredictedPasteObservationState {QStringLiteral("secretx"), 6, 1}));
}

// The same on the real accessibility bus: the field application stopped while its role is
// asked, for less and for more than the read's time-out.
TEST(InsertionGuards, APasswordFieldBehindAStalledTargetIsBlockedAndUnread)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--password")});
    if (::testing::Test::HasFatalFailure())
        return;
    AccessibilityService& service = *desktop.service;
    for (const auto stall : {std::chrono::milliseconds(70), std::chrono::milliseconds(120)}) {
        SCOPED_TRACE(stall.count());
        const FocusedElementSnapshot facts = desktop.whileStopped(stall, [&] { return FocusedElementSnapshot::read(service, *desktop.field); });
        EXPECT_TRUE(facts.protectedInput);
        EXPECT_FALSE(facts.value);
        EXPECT_FALSE(facts.selection);
        EXPECT_EQ(InsertionGuards::insertionIssue(service, facts), Issue::protectedInput);
        EXPECT_FALSE(InsertionGuards::predictedPasteObservationState(facts, QStringLiteral("x")));
    }
}

TEST(EditableElementLocator, PlaceholdersAreNotValues)
{
    using EditableElementLocator::sanitizedEditableValue;
    EXPECT_FALSE(sanitizedEditableValue(QStringLiteral("  Type  a Message "), QStringLiteral("type a message")));
    EXPECT_FALSE(sanitizedEditableValue(QStringLiteral("Ask Anything"), std::nullopt));
    EXPECT_EQ(sanitizedEditableValue(QStringLiteral("   "), std::nullopt), QStringLiteral("   "));
    EXPECT_EQ(sanitizedEditableValue(QStringLiteral("hi"), QStringLiteral("Type")), QStringLiteral("hi"));
    EXPECT_FALSE(sanitizedEditableValue(std::nullopt, QStringLiteral("Type")));
}

TEST(EditableElementLocator, BrowserAddressBarsAreRejected)
{
    const struct {
        const char* name;
        const char* bundle;
        const char* role;
        double centreFromTop;
        double height;
        bool rejected;
    } cases[] = {
        {"chrome address bar", "com.google.Chrome", "AXTextField", 40, 28, true},
        {"same field elsewhere", "com.example.editor", "AXTextField", 40, 28, false},
        {"low field in a browser", "com.google.Chrome", "AXTextField", 200, 28, false},
        {"text area near the top", "com.google.Chrome", "AXTextArea", 40, 28, false},
        {"bundle differs in case", "com.google.chrome", "AXTextField", 40, 28, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SimulatedAccessibilityService service;
        const QRectF window(100, 50, 1000, 800);
        const auto field = service.addElement(service.addApplication(42), {{AX::role, QString::fromLatin1(row.role)},
            {AX::position, QPointF(150, window.top() + row.centreFromTop - row.height / 2)}, {AX::size, QSizeF(500, row.height)}});
        EXPECT_EQ(EditableElementLocator::isBrowserAddressFieldFallback(service, field, QString::fromLatin1(row.bundle), window), row.rejected);
    }
}

TEST(EditableElementLocator, FallbackSearchPrefersTheLaterOfEqualFieldsAndTriesEveryWindow)
{
    SimulatedAccessibilityService service;
    const auto app = service.addApplication(42);
    const auto empty = service.addElement(app, {{AX::role, QStringLiteral("AXWindow")}});
    const auto window = service.addElement(app, {{AX::role, QStringLiteral("AXWindow")}});
    service.set(app, AX::focusedWindow, empty);
    service.set(app, AX::windows, QList<AccessibleElement> {empty, window});
    const auto group = service.addElement(window, {{AX::role, QStringLiteral("AXGroup")}});
    service.addElement(group, {{AX::role, QStringLiteral("AXTextField")}});
    const auto later = service.addElement(group, {{AX::role, QStringLiteral("AXTextField")}});
    service.addElement(window, {{AX::role, QStringLiteral("AXButton")}, {AX::title, QStringLiteral("Send")}});
    EXPECT_EQ(EditableElementLocator::fallbackEditableElement(service, app, std::nullopt), later);

    const RunningApplication application {.processIdentifier = 42, .startTime = 1};
    service.setSystemFocus(std::nullopt, AccessibilityError::noValue);
    EXPECT_EQ(EditableElementLocator::focusedElement(service, application), later);
}

TEST(EditableElementLocator, ClickHitsMustBeRecentAndInTheSameApplication)
{
    SimulatedAccessibilityService service;
    const auto app = service.addApplication(42);
    service.set(app, AX::position, QPointF(0, 0));
    service.set(app, AX::size, QSizeF(1000, 1000));
    const auto field = service.addElement(app, {{AX::role, QStringLiteral("AXTextArea")}, {AX::position, QPointF(100, 500)},
        {AX::size, QSizeF(400, 100)}});
    const RunningApplication application {.processIdentifier = 42, .startTime = 1};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct {
        const char* name;
        qint64 ageSeconds;
        std::optional<qint64> pid;
        QPointF location;
        bool found;
    } cases[] = {
        {"fresh click on the field", 299, 42, {150, 520}, true},
        {"stale click", 301, 42, {150, 520}, false},
        {"other application", 1, 77, {150, 520}, false},
        {"unknown application", 1, std::nullopt, {150, 520}, true},
        {"click beside the field", 1, 42, {900, 100}, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const ExternalClickSnapshot click {row.location, row.pid, now.addSecs(-row.ageSeconds)};
        const auto hit = EditableElementLocator::editableElementAtRecentClick(service, click, application, now);
        EXPECT_EQ(hit.has_value(), row.found);
        if (row.found) {
            EXPECT_EQ(*hit, field);
        }
    }
}
