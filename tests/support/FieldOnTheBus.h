#pragma once

#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <thread>

// Header-only: a test that uses it defines ORVANE_FOCUSED_FIELD_CHILD (the path of
// orvane_focused_field_child) and depends on that program.
namespace FieldOnTheBusDetail {
inline constexpr AccessibilityService::Timeout timeout {500};
}

// A desktop with the accessibility bus, the service switched on, and the field child
// started with `arguments`, its application and focused field found.
struct FieldOnTheBus {
    X11TestSession session {[] {
        X11TestSession::Options options;
        options.accessibilityBus = true;
        return options;
    }()};
    std::unique_ptr<AtSpiAccessibilityService> service;
    QProcess child;
    std::optional<AccessibleElement> application;
    std::optional<AccessibleElement> field;

    // `findField`: wait until a search finds the focused field.
    void start(const QStringList& arguments, bool findField = true)
    {
        QString error;
        ASSERT_TRUE(session.start(&error)) << error.toStdString();
        LinuxPermissionProbe::Endpoints endpoints;
        // The private accessibility bus starts on the first call, slowly on a loaded machine.
        endpoints.deadline = std::chrono::seconds(10);
        endpoints.busAddress = session.sessionBusAddress();
        endpoints.display = session.display();
        service = std::make_unique<AtSpiAccessibilityService>(std::make_shared<LinuxPermissionProbe>(endpoints), session.sessionBusAddress());
        service->requestTrust();
        ASSERT_TRUE(waitUntil([&] { return service->isTrusted(); }, std::chrono::seconds(10)));

        QProcessEnvironment environment = session.environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(ORVANE_FOCUSED_FIELD_CHILD), arguments);
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(waitForLine("ready"));

        ASSERT_TRUE(waitUntil([&] { return (application = service->applicationElement(child.processId(), FieldOnTheBusDetail::timeout)).has_value(); },
            std::chrono::seconds(20)));
        if (!findField)
            return;
        ASSERT_TRUE(waitUntil([&] {
            const AccessibleRead read = service->read(*application, AccessibilityAttribute::focusedUIElement, FieldOnTheBusDetail::timeout);
            const auto* element = std::get_if<AccessibleElement>(&read.value);
            if (element)
                field = *element;
            return element != nullptr;
        }, std::chrono::seconds(20)));
    }
    // The title of the application's focused element, as the service finds it.
    std::optional<QString> focusedName()
    {
        const AccessibleRead read = service->read(*application, AccessibilityAttribute::focusedUIElement, FieldOnTheBusDetail::timeout);
        const auto* element = std::get_if<AccessibleElement>(&read.value);
        if (!element)
            return std::nullopt;
        const AccessibleRead title = service->read(*element, AccessibilityAttribute::title, FieldOnTheBusDetail::timeout);
        const auto* value = std::get_if<QString>(&title.value);
        return value ? std::optional<QString>(*value) : std::nullopt;
    }
    bool waitForLine(const QByteArray& start)
    {
        QByteArray output;
        return waitUntil([&] {
            child.waitForReadyRead(50);
            output += child.readAllStandardOutput();
            return output.startsWith(start) || output.contains("\n" + start);
        }, std::chrono::seconds(20));
    }
    // `read()`'s result, asked while the field's application is stopped for `stall` (a
    // target that answers late).
    template <typename Read>
    auto whileStopped(std::chrono::milliseconds stall, const Read& read)
    {
        const pid_t target = pid_t(child.processId());
        EXPECT_EQ(::kill(target, SIGSTOP), 0);
        std::thread resume([&] {
            std::this_thread::sleep_for(stall);
            ::kill(target, SIGCONT);
        });
        const auto result = read();
        resume.join();
        return result;
    }
    ~FieldOnTheBus()
    {
        child.kill();
        child.waitForFinished(5000);
    }
};
