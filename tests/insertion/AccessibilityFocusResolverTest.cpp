#include "insertion/AccessibilityFocusResolver.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QThread>

namespace {

namespace AX = AccessibilityAttribute;
using Source = AccessibilityFocusResolver::Source;

struct Desktop {
    SimulatedAccessibilityService service;
    AccessibleElement app = service.addApplication(42);
    AccessibleElement other = service.addApplication(77);
    AccessibleElement field = service.addElement(app, {{AX::role, QStringLiteral("AXTextField")}});
    AccessibleElement foreign = service.addElement(other, {{AX::role, QStringLiteral("AXTextArea")}});

    AccessibilityFocusResolver::Snapshot resolve() { return AccessibilityFocusResolver::resolve(service, nullptr, 42); }
};

} // namespace

TEST(AccessibilityFocusResolver, SourcesFollowWhoReportsTheFocusAndWhoOwnsIt)
{
    {
        Desktop desktop;
        desktop.service.setSystemFocus(desktop.field);
        const auto snapshot = desktop.resolve();
        EXPECT_EQ(snapshot.source, Source::systemWide);
        EXPECT_EQ(snapshot.element, desktop.field);
        EXPECT_EQ(snapshot.diagnosticDescription(), QStringLiteral("source=systemWide ownerPID=42 systemError=0 applicationError=nil"));
    }
    {
        Desktop desktop;
        desktop.service.setSystemFocus(desktop.foreign);
        const auto snapshot = desktop.resolve();
        EXPECT_EQ(snapshot.source, Source::conflictingOwner);
        EXPECT_EQ(snapshot.ownerPID, 77);
        EXPECT_FALSE(snapshot.element);
        EXPECT_FALSE(snapshot.permitsBestEffortPaste());
    }
    {
        Desktop desktop;
        desktop.service.setSystemFocus(std::nullopt, AccessibilityError::noValue);
        desktop.service.set(desktop.app, AX::focusedUIElement, desktop.field);
        const auto snapshot = desktop.resolve();
        EXPECT_EQ(snapshot.source, Source::application);
        EXPECT_EQ(snapshot.systemError, AccessibilityError::noValue);
        EXPECT_EQ(snapshot.applicationError, AccessibilityError::success);
    }
    {
        Desktop desktop;
        desktop.service.setSystemFocus(std::nullopt, AccessibilityError::noValue);
        const auto snapshot = desktop.resolve();
        EXPECT_EQ(snapshot.source, Source::unavailable);
        EXPECT_TRUE(snapshot.permitsBestEffortPaste());
        EXPECT_EQ(snapshot.applicationError, AccessibilityError::noValue);
    }
    {
        Desktop desktop;
        desktop.service.setSystemFocus(desktop.field);
        desktop.service.setOwner(desktop.field, std::nullopt);
        EXPECT_EQ(desktop.resolve().source, Source::conflictingOwner);
    }
    {
        Desktop desktop;
        desktop.service.setTrusted(false);
        desktop.service.clearReads();
        const auto snapshot = desktop.resolve();
        EXPECT_EQ(snapshot.diagnosticDescription(),
            QStringLiteral("source=permissionDenied ownerPID=nil systemError=-25211 applicationError=nil"));
        EXPECT_FALSE(snapshot.permitsBestEffortPaste());
        EXPECT_TRUE(desktop.service.reads().isEmpty());
    }
}

TEST(AccessibilityFocusResolver, PreparationRetriesAnUnseenFocusOnceOffTheMainThread)
{
    Desktop desktop;
    SimulatedRunningApplications applications;
    applications.launch(42, QStringLiteral("com.google.Chrome"));
    desktop.service.setSystemFocus(std::nullopt, AccessibilityError::noValue);
    int focusReadsMain = 0;
    AccessibilityFocusResolver::resolve(desktop.service, &applications, 42, AccessibilityFocusResolver::defaultTimeout, true);
    focusReadsMain = desktop.service.reads().count(desktop.app.objectPath + QStringLiteral(" AXFocusedUIElement"));
    EXPECT_EQ(focusReadsMain, 1);
    EXPECT_EQ(desktop.service.enhancedProcesses(), QList<qint64> {42});

    desktop.service.clearReads();
    QThread* thread = QThread::create([&] {
        AccessibilityFocusResolver::resolve(desktop.service, &applications, 42, AccessibilityFocusResolver::defaultTimeout, true);
    });
    thread->start();
    ASSERT_TRUE(thread->wait(5000));
    delete thread;
    EXPECT_EQ(desktop.service.reads().count(desktop.app.objectPath + QStringLiteral(" AXFocusedUIElement")), 2);
}

TEST(AccessibilityFocusResolver, TextInputCapabilityRulesInOrder)
{
    const struct {
        const char* name;
        QHash<QString, AccessibleValue> attributes;
        QStringList settable;
        std::optional<bool> capability;
    } cases[] = {
        {"text field that says not editable", {{AX::role, QStringLiteral("AXTextField")}, {AX::editable, false}}, {}, true},
        {"password subrole", {{AX::subrole, QStringLiteral("AXSecureTextField")}}, {}, true},
        {"button with a settable value", {{AX::role, QStringLiteral("AXButton")}, {AX::value, QStringLiteral("x")}}, {AX::value}, false},
        {"editable flag", {{AX::role, QStringLiteral("AXGroup")}, {AX::editable, true}}, {}, true},
        {"settable selection", {{AX::role, QStringLiteral("AXGroup")}}, {AX::selectedTextRange}, true},
        {"settable text value", {{AX::value, QStringLiteral("x")}}, {AX::value}, true},
        {"settable number value", {{AX::value, true}}, {AX::value}, std::nullopt},
        {"nothing known", {}, {}, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Desktop desktop;
        const auto element = desktop.service.addElement(desktop.app, row.attributes);
        for (const QString& attribute : row.settable)
            desktop.service.setSettable(element, attribute, true);
        EXPECT_EQ(AccessibilityFocusResolver::textInputCapability(desktop.service, element), row.capability);
        const auto editable = AccessibilityFocusResolver::editableElement(desktop.service, element);
        EXPECT_EQ(editable.has_value(), row.capability == true);
    }
}

TEST(AccessibilityFocusResolver, EditableElementPrefersAnAncestorOfTheSameProcess)
{
    Desktop desktop;
    const auto area = desktop.service.addElement(desktop.app, {{AX::role, QStringLiteral("AXTextArea")}});
    const auto text = desktop.service.addElement(area, {{AX::role, QStringLiteral("AXStaticText")}, {AX::editableAncestor, area}});
    EXPECT_EQ(AccessibilityFocusResolver::editableElement(desktop.service, text), area);

    desktop.service.set(text, AX::editableAncestor, desktop.foreign);
    EXPECT_FALSE(AccessibilityFocusResolver::editableElement(desktop.service, text));

    const auto password = desktop.service.addElement(area, {{AX::role, QStringLiteral("AXTextField")},
        {AX::subrole, QStringLiteral("AXSecureTextField")}, {AX::highestEditableAncestor, area}});
    EXPECT_EQ(AccessibilityFocusResolver::editableElement(desktop.service, password), password);
}
