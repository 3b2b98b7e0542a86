/*
 * Captures an environment from a real child process holding a text field, reached over a private
 * desktop's accessibility bus. Each test starts the child, hands it to the engine as the target
 * application, waits for the capture and compares the facts found. One test reads a plain and a
 * password field; the other stops the child and checks that the capture still ends while timers on
 * the waiting thread keep firing.
 */
#include "assistant/routing/ContextEngine.h"
#include "support/AwaitTask.h"
#include "support/FieldOnTheBus.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>

namespace {

// The capture's services over the private desktop's accessibility bus, the child as the
// remembered target.
ContextEngineServices services(FieldOnTheBus& desktop)
{
    ContextEngineServices services;
    // The deleter does nothing because the fixture keeps ownership. The returned services must
    // therefore not outlive `desktop`.
    services.accessibility = std::shared_ptr<AccessibilityService>(desktop.service.get(), [](AccessibilityService*) {});
    RunningApplication child;
    child.processIdentifier = desktop.child.processId();
    child.localizedName = QStringLiteral("Field");
    // Captured by value, since `child` is a local that is gone by the time the engine calls this.
    services.targetApplication = [child] { return child; };
    return services;
}

} // namespace

TEST(ContextEngine, ReadsARealFieldOverTheAccessibilityBus)
{
    for (bool password : {false, true}) {
        SCOPED_TRACE(password ? "password" : "plain");
        FieldOnTheBus desktop;
        // The selection is given as start and length: "hello " takes 6 characters, so 6,2 covers
        // exactly 世界. The offsets count characters, not UTF-8 bytes.
        QStringList arguments {QStringLiteral("--text"), QStringLiteral("hello 世界 world"), QStringLiteral("--select"),
                               QStringLiteral("6,2")};
        if (password)
            arguments.append(QStringLiteral("--password"));
        desktop.start(arguments);
        // A fatal assertion inside a helper returns only from that helper, so the test has to look
        // for it and leave by itself.
        if (::testing::Test::HasFatalFailure())
            return;
        const EnvironmentContext environment = awaitValue(ContextEngine::capture(services(desktop)));
        EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Field"));
        EXPECT_EQ(environment.windowTitle, QStringLiteral("Field"));
        // The password run starts with the same text and selection, so the empty facts here mean
        // they were withheld, not that the field had none.
        if (password) {
            EXPECT_EQ(environment.isSecureTextInput, true);
            EXPECT_EQ(environment.selectedText, std::nullopt);
            EXPECT_EQ(environment.focusedTextPreview, std::nullopt);
        } else {
            EXPECT_EQ(environment.focusedElementRole, QStringLiteral("AXTextField"));
            EXPECT_EQ(environment.isSecureTextInput, false);
            EXPECT_EQ(environment.hasFocusedTextInput, true);
            EXPECT_EQ(environment.selectedText, QStringLiteral("世界"));
            EXPECT_EQ(environment.focusedTextPreview, QStringLiteral("hello 世界 world"));
        }
    }
}

TEST(ContextEngine, StoppedApplicationEndsTheCaptureWhileOurTimersRun)
{
    FieldOnTheBus desktop;
    desktop.start({});
    if (::testing::Test::HasFatalFailure())
        return;
    ::kill(pid_t(desktop.child.processId()), SIGSTOP);
    // A stopped process still exists but cannot answer, so the capture has to end without a reply
    // from it.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QElapsedTimer timer;
    timer.start();
    const EnvironmentContext environment = awaitValue(ContextEngine::capture(services(desktop)));
    // The time is taken before the child is resumed, and the child is resumed before the
    // expectations are checked.
    const qint64 elapsed = timer.elapsed();
    ::kill(pid_t(desktop.child.processId()), SIGCONT);
    // The capture waits for the focus read at most its deadline (a loaded machine adds to it).
    EXPECT_LT(elapsed, 3000);
    // The name comes from the application record built in services(), not from the child, so it
    // survives when the focus facts do not.
    EXPECT_EQ(environment.frontmostAppName, QStringLiteral("Field"));
    EXPECT_EQ(environment.windowTitle, std::nullopt);
    EXPECT_EQ(environment.focusedElementRole, std::nullopt);
    EXPECT_EQ(environment.selectedText, std::nullopt);
    // The main thread served its timers meanwhile.
    EXPECT_GE(ticks, 5);
}
