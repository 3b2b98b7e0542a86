#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "support/FieldOnTheBus.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QProcess>


namespace {

namespace AX = AccessibilityAttribute;
constexpr AccessibilityService::Timeout timeout {500};

std::optional<QString> text(AccessibilityService& service, const AccessibleElement& element, const QString& attribute)
{
    const AccessibleRead read = service.read(element, attribute, timeout);
    if (const auto* value = std::get_if<QString>(&read.value))
        return *value;
    return std::nullopt;
}


} // namespace

TEST(AtSpiAccessibilityService, ReadsAQtLineEditAndNeverAPassword)
{
    for (bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "plain");
        FieldOnTheBus desktop;
        desktop.start(password ? QStringList {QStringLiteral("--password")} : QStringList {});
        if (::testing::Test::HasFatalFailure())
            return;
        AtSpiAccessibilityService& service = *desktop.service;
        const std::optional<AccessibleElement>& application = desktop.application;
        const std::optional<AccessibleElement>& field = desktop.field;
        EXPECT_EQ(service.processIdentifier(*application, timeout), desktop.child.processId());
        EXPECT_EQ(service.processIdentifier(*field, timeout), desktop.child.processId());
        const AccessibleRead fieldValue = service.fieldValue(*field, timeout);
        if (password) {
            EXPECT_EQ(text(service, *field, AX::role), QStringLiteral("AXSecureTextField"));
            EXPECT_EQ(text(service, *field, AX::subrole), QStringLiteral("AXSecureTextField"));
            EXPECT_FALSE(text(service, *field, AX::value));
            EXPECT_TRUE(std::holds_alternative<std::monostate>(fieldValue.value));
        } else {
            EXPECT_EQ(text(service, *field, AX::role), QStringLiteral("AXTextField"));
            EXPECT_EQ(text(service, *field, AX::title), QStringLiteral("Message"));
            EXPECT_EQ(text(service, *field, AX::value), QStringLiteral("hello"));
            EXPECT_EQ(fieldValue.error, AccessibilityError::success);
            EXPECT_EQ(fieldValue.value, AccessibleValue(QStringLiteral("hello")));
            const AccessibleRead range = service.read(*field, AX::selectedTextRange, timeout);
            ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(range.value));
            EXPECT_EQ(std::get<AccessibleTextRange>(range.value), (AccessibleTextRange {5, 0}));
            EXPECT_TRUE(std::holds_alternative<QSizeF>(service.read(*field, AX::size, timeout).value));
        }
    }
}

// A password field in an application that answers late: the role read runs out, and what
// cannot be shown not to be a password field is treated as one; its text is never asked for.
TEST(AtSpiAccessibilityService, ALateRoleLeavesAPasswordFieldUnread)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--password")});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const auto stalled = [&](std::chrono::milliseconds stall, const auto& read) { return desktop.whileStopped(stall, read); };
    constexpr AccessibilityService::Timeout shortTimeout {50};
    for (const auto stall : {std::chrono::milliseconds(70), std::chrono::milliseconds(120)}) {
        SCOPED_TRACE(stall.count());
        const AccessibleRead value = stalled(stall, [&] { return service.read(*desktop.field, AX::value, shortTimeout); });
        EXPECT_FALSE(std::holds_alternative<QString>(value.value));
        const AccessibleRead range = stalled(stall, [&] { return service.read(*desktop.field, AX::selectedTextRange, shortTimeout); });
        EXPECT_FALSE(std::holds_alternative<AccessibleTextRange>(range.value));
        const AccessibleRead subrole = stalled(stall, [&] { return service.read(*desktop.field, AX::subrole, shortTimeout); });
        EXPECT_EQ(std::get_if<QString>(&subrole.value) ? *std::get_if<QString>(&subrole.value) : QString(),
                  QStringLiteral("AXSecureTextField"));
    }
}

// Inside a batch a repeated read answers from the first one; a refresh, or a read after the
// batch, asks the application again.
TEST(AtSpiAccessibilityService, ABatchAnswersRepeatedReadsFromItsFirstLook)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--text"), QStringLiteral("before")});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const AccessibleElement field = *desktop.field;
    const auto setText = [&](const QByteArray& value) {
        desktop.child.write("text " + value + "\n");
        return desktop.waitForLine("text set");
    };
    {
        AccessibilityService::ReadBatch batch(service);
        EXPECT_EQ(text(service, field, AX::value), QStringLiteral("before"));
        // The caret was asked with the text; its answer is in before the text changes (the
        // application may serve a change between two questions sent together).
        ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(service.read(field, AX::selectedTextRange, timeout).value));
        ASSERT_TRUE(setText("after"));
        {
            AccessibilityService::ReadBatch inner(service);
            EXPECT_EQ(text(service, field, AX::value), QStringLiteral("before"));
        }
        EXPECT_EQ(text(service, field, AX::value), QStringLiteral("before")) << "the inner batch ended the outer one";
        const AccessibleRead range = service.read(field, AX::selectedTextRange, timeout);
        ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(range.value));
        EXPECT_EQ(std::get<AccessibleTextRange>(range.value), (AccessibleTextRange {6, 0})) << "the caret comes with the text it was read with";
        service.refreshReadBatch();
        EXPECT_EQ(text(service, field, AX::value), QStringLiteral("after"));
        ASSERT_TRUE(setText("again"));
    }
    EXPECT_EQ(text(service, field, AX::value), QStringLiteral("again"));
    ASSERT_TRUE(setText("fresh"));
    EXPECT_EQ(text(service, field, AX::value), QStringLiteral("fresh")) << "a read outside a batch is never held";
}

// A poll names the reads it makes of its field: they are asked at once, what it did not
// name is still read when asked, and the next poll's batch reads the field afresh.
TEST(AtSpiAccessibilityService, AReadAheadAnswersTheNamedReadsAndStillReadsTheRest)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--text"), QStringLiteral("before")});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const AccessibleElement field = *desktop.field;
    const QStringList named {AX::role, AX::placeholderValue, AX::value};
    {
        AccessibilityService::ReadBatch batch(service);
        service.readAhead(field, named, timeout);
        EXPECT_EQ(text(service, field, AX::role), QStringLiteral("AXTextField"));
        EXPECT_EQ(text(service, field, AX::value), QStringLiteral("before"));
        EXPECT_EQ(text(service, field, AX::title), QStringLiteral("Message"));
        const AccessibleRead range = service.read(field, AX::selectedTextRange, timeout);
        ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(range.value));
        EXPECT_EQ(std::get<AccessibleTextRange>(range.value), (AccessibleTextRange {6, 0}));
        desktop.child.write("text after\n");
        ASSERT_TRUE(desktop.waitForLine("text set"));
        EXPECT_EQ(text(service, field, AX::value), QStringLiteral("before"));
    }
    AccessibilityService::ReadBatch batch(service);
    service.readAhead(field, named, timeout);
    EXPECT_EQ(text(service, field, AX::value), QStringLiteral("after"));
}

// The service remembers an application's element and its focused element between reads; a
// focus move and the application's end must still show at once.
TEST(AtSpiAccessibilityService, FocusMovesAndEndedApplicationsShowDespiteWhatWasFound)
{
    FieldOnTheBus desktop;
    desktop.start({});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const auto focusedName = [&] { return desktop.focusedName(); };
    EXPECT_EQ(focusedName(), QStringLiteral("Message"));
    EXPECT_EQ(focusedName(), QStringLiteral("Message"));

    desktop.child.write("focus other\n");
    ASSERT_TRUE(desktop.waitForLine("focused other"));
    EXPECT_TRUE(waitUntil([&] { return focusedName() == QStringLiteral("Other"); }, std::chrono::seconds(10)));
    EXPECT_EQ(focusedName(), QStringLiteral("Other"));

    const qint64 pid = desktop.child.processId();
    EXPECT_EQ(service.applicationElement(pid, timeout), desktop.application);
    desktop.child.kill();
    desktop.child.waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] { return !service.applicationElement(pid, timeout); }, std::chrono::seconds(10)))
        << "an ended application is still found";
}

// What a Qt field announces: its text changes while it is followed (and no longer after),
// and the focus moving off it.
TEST(AtSpiAccessibilityService, AFollowedFieldsTextChangesAndFocusMovesAreHeard)
{
    FieldOnTheBus desktop;
    desktop.start({});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const AccessibleElement field = *desktop.field;
    EXPECT_EQ(service.announcedTextChanges(field), std::nullopt);
    service.followTextChanges(field, true);
    service.followTextChanges(field, true);
    const auto before = service.focusAnnouncements();
    ASSERT_TRUE(before);
    EXPECT_EQ(service.announcedTextChanges(field), 0u);

    desktop.child.write("text changed here\n");
    ASSERT_TRUE(desktop.waitForLine("text set"));
    EXPECT_TRUE(waitUntil([&] { return service.announcedTextChanges(field).value_or(0) > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(service.fieldValue(field, timeout).value, AccessibleValue(QStringLiteral("changed here")));
    EXPECT_EQ(service.focusAnnouncements()->moves, before->moves);

    desktop.child.write("focus other\n");
    ASSERT_TRUE(desktop.waitForLine("focused other"));
    EXPECT_TRUE(waitUntil([&] { return service.focusAnnouncements()->moves > before->moves; }, std::chrono::seconds(10)));
    // Followed twice, ended twice.
    service.followTextChanges(field, false);
    EXPECT_TRUE(service.announcedTextChanges(field).has_value());
    service.followTextChanges(field, false);
    EXPECT_EQ(service.announcedTextChanges(field), std::nullopt);
}

// The active window is read afresh each time another of the application's windows comes
// to the front and back again.
TEST(AtSpiAccessibilityService, TheFocusedWindowFollowsTheWindowInFront)
{
    FieldOnTheBus desktop;
    desktop.start({});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    const auto frontTitle = [&]() -> std::optional<QString> {
        const AccessibleRead window = service.read(*desktop.application, AX::focusedWindow, timeout);
        const auto* element = std::get_if<AccessibleElement>(&window.value);
        return element ? text(service, *element, AX::title) : std::nullopt;
    };
    EXPECT_EQ(frontTitle(), QStringLiteral("Field"));
    for (const char* front : {"second window", "first window", "second window"}) {
        SCOPED_TRACE(front);
        desktop.child.write(QByteArray(front) + '\n');
        ASSERT_TRUE(desktop.waitForLine(front));
        const QString expected = QByteArray(front) == "second window" ? QStringLiteral("Second") : QStringLiteral("Field");
        EXPECT_TRUE(waitUntil([&] { return frontTitle() == expected; }, std::chrono::seconds(10)));
    }
}

// A field behind 2,000 labels is out of a bounded search's reach: the application's own
// focus announcement finds it.
TEST(AtSpiAccessibilityService, AnAnnouncedFocusIsFoundBehindThousandsOfElements)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--labels"), QStringLiteral("2000")}, false);
    if (::testing::Test::HasFatalFailure())
        return;
    const auto focusedName = [&] { return desktop.focusedName(); };
    // Focus moves (again, should the first announcement precede the subscription).
    const bool found = waitUntil([&] {
        desktop.child.write("focus other\n");
        return desktop.waitForLine("focused other")
            && waitUntil([&] { return focusedName() == QStringLiteral("Other"); }, std::chrono::seconds(2));
    }, std::chrono::seconds(20));
    EXPECT_TRUE(found) << "the announced focus was not used";
}

// An application that answers late: a read whose answer did not come before its deadline
// reports the time-out, never "no value" or a failure, so the paste's checks read it again
// instead of taking a late field for one without a value. Each read answers when the
// application does.
TEST(AtSpiAccessibilityService, AReadThatRunsOutReportsTheTimeOut)
{
    FieldOnTheBus desktop;
    desktop.start({QStringLiteral("--text"), QStringLiteral("hello")});
    if (::testing::Test::HasFatalFailure())
        return;
    AtSpiAccessibilityService& service = *desktop.service;
    constexpr AccessibilityService::Timeout shortTimeout {50};
    // Far longer than the read's deadline, so that a busy test machine still sees it run out.
    constexpr std::chrono::milliseconds stall {400};
    const auto lateRead = [&](const AccessibleElement& element, const QString& attribute) {
        return desktop.whileStopped(stall, [&] { return service.read(element, attribute, shortTimeout); });
    };
    struct Case {
        bool ofApplication;
        QString attribute;
    };
    const Case cases[] = {
        {false, AX::role},
        {false, AX::title},
        {false, AX::description},
        {false, AX::value},
        {false, AX::selectedTextRange},
        {false, QStringLiteral("AXSelectedText")},
        {false, AX::focused},
        {false, AX::enabled},
        {false, AX::editable},
        {false, AX::roleDescription},
        {false, AX::placeholderValue},
        {false, AX::domClassList},
        {false, AX::children},
        {false, AX::parent},
        {false, AX::position},
        {true, AX::windows},
        {true, AX::focusedWindow},
        {true, AX::mainWindow},
        {true, AX::focusedUIElement},
    };
    // An element the application does not know answers at once: absent, not late.
    const AccessibleElement gone {desktop.field->busName, QStringLiteral("/org/a11y/atspi/accessible/gone")};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.attribute.toStdString());
        const AccessibleElement element = test.ofApplication ? *desktop.application : *desktop.field;
        EXPECT_NE(service.read(element, test.attribute, timeout).error, AccessibilityError::cannotComplete);
        EXPECT_NE(service.read(gone, test.attribute, timeout).error, AccessibilityError::cannotComplete);
        EXPECT_EQ(lateRead(element, test.attribute).error, AccessibilityError::cannotComplete);
    }

    // The desktop's focus: the element that last announced it.
    desktop.child.write("focus other\n");
    ASSERT_TRUE(desktop.waitForLine("focused other"));
    ASSERT_TRUE(waitUntil([&] { return service.systemFocusedElement(timeout).error == AccessibilityError::success; },
        std::chrono::seconds(10)));
    const AccessibleRead late = desktop.whileStopped(stall, [&] { return service.systemFocusedElement(shortTimeout); });
    EXPECT_EQ(late.error, AccessibilityError::cannotComplete);
}
