#include "platform/linux/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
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
        X11TestSession::Options options;
        options.accessibilityBus = true;
        X11TestSession session(options);
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();

        LinuxPermissionProbe::Endpoints endpoints;
        endpoints.busAddress = session.sessionBusAddress();
        endpoints.display = session.display();
        AtSpiAccessibilityService service(std::make_shared<LinuxPermissionProbe>(endpoints), session.sessionBusAddress());
        service.requestTrust();
        ASSERT_TRUE(waitUntil([&] { return service.isTrusted(); }, std::chrono::seconds(10)));

        QProcess child;
        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), password ? QStringList {QStringLiteral("--password")} : QStringList {});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return child.readAllStandardOutput().contains("ready") || false; }, std::chrono::seconds(20)));

        std::optional<AccessibleElement> application;
        ASSERT_TRUE(waitUntil([&] { return (application = service.applicationElement(child.processId(), timeout)).has_value(); },
            std::chrono::seconds(20)));
        EXPECT_EQ(service.processIdentifier(*application, timeout), child.processId());

        std::optional<AccessibleElement> field;
        ASSERT_TRUE(waitUntil([&] {
            const AccessibleRead read = service.read(*application, AX::focusedUIElement, timeout);
            const auto* element = std::get_if<AccessibleElement>(&read.value);
            if (element)
                field = *element;
            return element != nullptr;
        }, std::chrono::seconds(20)));
        EXPECT_EQ(service.processIdentifier(*field, timeout), child.processId());
        if (password) {
            EXPECT_EQ(text(service, *field, AX::role), QStringLiteral("AXSecureTextField"));
            EXPECT_EQ(text(service, *field, AX::subrole), QStringLiteral("AXSecureTextField"));
            EXPECT_FALSE(text(service, *field, AX::value));
        } else {
            EXPECT_EQ(text(service, *field, AX::role), QStringLiteral("AXTextField"));
            EXPECT_EQ(text(service, *field, AX::title), QStringLiteral("Message"));
            EXPECT_EQ(text(service, *field, AX::value), QStringLiteral("hello"));
            const AccessibleRead range = service.read(*field, AX::selectedTextRange, timeout);
            ASSERT_TRUE(std::holds_alternative<AccessibleTextRange>(range.value));
            EXPECT_EQ(std::get<AccessibleTextRange>(range.value), (AccessibleTextRange {5, 0}));
            EXPECT_TRUE(std::holds_alternative<QSizeF>(service.read(*field, AX::size, timeout).value));
        }
        child.kill();
        child.waitForFinished(5000);
    }
}
