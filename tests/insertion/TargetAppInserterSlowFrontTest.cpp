#include "InserterDesktop.h"

#include "platform/wayland/WaylandRunningApplications.h"
#include "support/AccessibilityBusPeers.h"
#include "support/AwaitTask.h"
#include "support/MainThreadPing.h"
#include "support/QtPrinters.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QThread>

#include <atomic>
#include <thread>

using namespace InserterDesktop;
using Kind = TargetInsertionResult::Kind;

namespace {

// A desktop whose front application is found by asking the applications (Wayland's
// accessibility bus) with one of them silent: a synchronous look blocks for the silent
// application's deadline, an asynchronous one answers after a timer and leaves the thread
// free. Counts the synchronous looks made on the main thread.
class SlowFront final : public RunningApplications {
public:
    static constexpr std::chrono::milliseconds asyncAnswer {40};

    explicit SlowFront(SimulatedRunningApplications& desktop)
        : m_desktop(desktop)
    {
    }
    std::optional<RunningApplication> frontmost() override
    {
        block();
        return m_desktop.frontmost();
    }
    std::optional<qint64> frontmostProcessIdentifier() override
    {
        block();
        return m_desktop.frontmostProcessIdentifier();
    }
    bool isFrontmost(qint64 processIdentifier) override
    {
        block();
        return m_desktop.frontmostProcessIdentifier() == processIdentifier;
    }
    QCoro::Task<std::optional<RunningApplication>> frontmostAsync() override
    {
        ++pending;
        co_await QCoro::sleepFor(asyncAnswer);
        --pending;
        co_return m_desktop.frontmost();
    }
    QCoro::Task<std::optional<qint64>> frontmostProcessIdentifierAsync() override
    {
        ++pending;
        co_await QCoro::sleepFor(asyncAnswer);
        --pending;
        co_return m_desktop.frontmostProcessIdentifier();
    }
    QCoro::Task<bool> isFrontmostAsync(qint64 processIdentifier) override
    {
        ++pending;
        co_await QCoro::sleepFor(asyncAnswer);
        --pending;
        co_return m_desktop.frontmostProcessIdentifier() == processIdentifier;
    }
    bool asksOtherApplications() const override { return true; }
    std::optional<RunningApplication> application(qint64 processIdentifier) override { return m_desktop.application(processIdentifier); }
    bool isTerminated(const RunningApplication& application) override { return m_desktop.isTerminated(application); }
    qint64 currentProcessIdentifier() const override { return m_desktop.currentProcessIdentifier(); }

    std::atomic<int> blockedMainThread {0};
    // Asynchronous looks still waiting to answer.
    int pending = 0;

private:
    void block()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++blockedMainThread;
        std::this_thread::sleep_for(silentApplicationDeadline);
    }
    SimulatedRunningApplications& m_desktop;
};

// The desktop the paste asks which application is in front: the editor (in front at first)
// or none of it.
struct FrontFace {
    RunningApplications* applications = nullptr;
    // The editor's name as the face describes it.
    QString editorName;
    std::function<void()> moveAway;
    // The application in front once the editor has gone: another one, or none.
    std::optional<qint64> frontAfterMoving;
    // Synchronous looks made on the main thread, where the face can count them.
    std::function<int()> blockedMainThread;
    // No look still on its way reads the face.
    std::function<bool()> settled;
};

// A dictation's start (the target captured, a click, the focus read), the read ahead at its
// stop, the paste and its verification, and a fixed-target insert whose target went away:
// every look at the front application leaves the main thread free, the paste still lands,
// and the answers the old synchronous looks gave come back through the completion.
void dictateAndPaste(Desktop& desktop, const FrontFace& face)
{
    desktop.applications.launch(77, QStringLiteral("org.example.other"));
    desktop.answerFrontQuestionsWith(face.applications);
    TargetAppInserter& inserter = *desktop.inserter;
    RememberedTarget& target = inserter.target();
    target.startTrackingUserFocus();
    MainThreadPing ping;

    // The start: the target comes with the front application's answer.
    EXPECT_FALSE(target.targetApplicationSnapshot()) << "not answered yet";
    const TaskOutcome<void> captured = awaitTask(target.captureTargetApp(std::nullopt, false));
    ASSERT_FALSE(captured.failed());
    ASSERT_TRUE(target.targetApplicationSnapshot());
    EXPECT_EQ(target.targetApplicationSnapshot()->processIdentifier, desktop.editor);
    EXPECT_TRUE(target.isCapturedTargetAppFrontmost()) << "the capture's look";
    desktop.clicks.click(QPointF(5, 6));
    ASSERT_TRUE(waitUntil([&] { return target.lastExternalClick() && target.lastExternalClick()->processIdentifier; }, std::chrono::seconds(10)));
    EXPECT_EQ(*target.lastExternalClick()->processIdentifier, desktop.editor);

    // Read ahead at the stop, then the paste, following the focus.
    inserter.prepareInsertion();
    EXPECT_EQ(desktop.insert(QStringLiteral("go")).kind, Kind::scheduled);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, std::chrono::seconds(20)));
    EXPECT_EQ(desktop.completions.last(), TargetInsertionResult::confirmedIn(face.editorName));
    EXPECT_EQ(desktop.fieldValue(), QStringLiteral("abgo"));
    const std::optional<RememberedTarget::OverlayAnchorProvider> anchor = target.makeOverlayAnchorProvider();
    ASSERT_TRUE(anchor) << "the delivery saw the target in front";
    const TaskOutcome<std::optional<QRectF>> rect = awaitTask((*anchor)());
    EXPECT_EQ(rect.value.value_or(std::nullopt), RememberedTarget::cocoaScreenRect(QRectF(10, 20, 300, 40), false));

    // The editor leaves the front: a click elsewhere tells the Escape key's answer, and a
    // paste fixed on the target is refused through the completion.
    face.moveAway();
    desktop.clicks.click(QPointF(7, 8));
    ASSERT_TRUE(waitUntil([&] { return !target.isCapturedTargetAppFrontmost(); }, std::chrono::seconds(10)));
    desktop.completions.clear();
    EXPECT_EQ(desktop.insert(QStringLiteral("again"), false).kind, Kind::scheduled);
    ASSERT_TRUE(waitUntil([&] { return desktop.finished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(desktop.completions, QList<TargetInsertionResult> {TargetInsertionResult::blocked(InsertionReason::targetChanged)});
    EXPECT_EQ(desktop.pasteboard.items(), QList<PasteboardItem> {Pasteboard::transientTextItem(QStringLiteral("again"))});
    ASSERT_FALSE(awaitTask(target.refreshTargetAppForInsertion()).failed());
    // With no application in front the target stays.
    EXPECT_EQ(target.targetApplicationSnapshot().value_or(RunningApplication {}).processIdentifier,
        face.frontAfterMoving.value_or(desktop.editor));

    EXPECT_LT(ping.longestGapMs(), longestUnblockedGapMs);
    EXPECT_EQ(face.blockedMainThread(), 0);
    ASSERT_TRUE(waitUntil(face.settled, std::chrono::seconds(10)));
}

} // namespace

TEST(TargetAppInserter, ADictationAndItsPasteNeverWaitOnTheMainThreadForTheFrontApplication)
{
    {
        SCOPED_TRACE("synchronous looks that block");
        Desktop desktop;
        SlowFront front(desktop.applications);
        dictateAndPaste(desktop, {&front, QStringLiteral("Editor"), [&] { desktop.applications.setFrontmost(77); }, 77,
                                     [&] { return front.blockedMainThread.load(); }, [&] { return front.pending == 0; }});
    }
    {
        SCOPED_TRACE("the accessibility bus with an application that never answers");
        TempDataRoot root;
        StallingAccessibilityBus bus(root.path());
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon is missing";
        bus.setFrontActive(true);
        const std::shared_ptr<WaylandRunningApplications> applications = bus.reader(silentApplicationDeadline);
        Desktop desktop(StallingAccessibilityBus::applicationsProcess());
        // The looks end at their deadlines; the last may still be on its way.
        dictateAndPaste(desktop, {applications.get(), QStringLiteral("Field"), [&] { bus.setFrontActive(false); }, std::nullopt,
                                     [] { return 0; }, [] { return true; }});
        EXPECT_GE(bus.silentCalls(), 1) << "the silent application was asked";
        desktop.inserter.reset();
    }
}
