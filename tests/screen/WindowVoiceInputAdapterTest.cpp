/*
 * Checks which window or conversation a WindowVoiceInputAdapter names for the application in
 * front, and when it refuses to name one. The fixture builds a simulated desktop, hands the
 * adapter its services and replaces the header recognition with a scripted answer. Lookups differ
 * in reach: the immediate one answers in the call itself from the window and a remembered row, the
 * accessibility one searches the tree on the worker, and the full one may go on to the header.
 * Tests of changes in mid-lookup keep the worker busy or use the recognition hook, alter the
 * desktop, and then let the lookup finish.
 */
#include "platform/AccessibilityCalls.h"
#include "platform/simulated/SimulatedAccessibilityService.h"
#include "platform/simulated/SimulatedClock.h"
#include "platform/simulated/SimulatedRunningApplications.h"
#include "platform/simulated/screen/SimulatedScreen.h"
#include "SimulatedTreeBuilding.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/ocr/ConversationIdentityReader.h"
#include "screen/ocr/VoiceConversationHeaderRecognizer.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "support/AwaitTask.h"
#include "support/CapturedLog.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>

namespace {

using SimulatedTreeBuilding::Attributes;

// The classes that make a Codex row count as selected. Tests deselect a row by leaving it
// "sidebar-item" alone.
const QStringList codexSelectedClasses {QStringLiteral("sidebar-item"),
    QStringLiteral("data-[app-action-sidebar-thread-selected=true]:bg-primary-ghost-hover"), QStringLiteral("bg-primary-ghost-hover")};

constexpr qint64 chatPid = 300;
constexpr quint32 chatWindowNumber = 4242;
// Shared by the on-screen window and the accessibility window element. When an application has
// several windows, the matching frame is what ties the two together.
const QRectF chatFrame(100, 50, 1000, 800);

// An on-screen window on the default layer, which makes it a candidate for the probe. Tests that
// need a hidden window or a panel change the result afterwards.
ShareableWindow shareable(quint32 number, qint64 pid, QRectF frame)
{
    ShareableWindow window;
    window.windowID = number;
    window.ownerProcessID = pid;
    window.onScreen = true;
    window.frame = frame;
    return window;
}

// A scripted desktop with one chat application in front: its one on-screen window, the
// focused window element with the same frame, a left sidebar and a focused text field.
class WindowVoiceInputAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { useApplication(QStringLiteral("com.openai.codex"), QStringLiteral("Codex")); }
    // Readings already on the background threads use the scripted tree: it must outlive them.
    void TearDown() override { AccessibilityCalls::pool().waitForDone(10000); }

    // Replaces the whole desktop and the adapter, so a test can call it again to switch
    // applications, and nothing the former adapter remembered carries over. Clock, worker, log,
    // scripted title and recognition hook stay as they were.
    void useApplication(const QString& bundle, const QString& name)
    {
        accessibility = std::make_shared<SimulatedAccessibilityService>();
        applications = std::make_shared<SimulatedRunningApplications>();
        screen = std::make_shared<SimulatedScreen>();
        application = applications->launch(chatPid, bundle, name);
        applications->setFrontmost(chatPid);
        setWindows({shareable(chatWindowNumber, chatPid, chatFrame)});
        applicationElement = accessibility->addApplication(chatPid);
        window = add(applicationElement, QStringLiteral("AXWindow"), chatFrame);
        accessibility->set(applicationElement, AccessibilityAttribute::focusedWindow, window);
        // Takes the left 300 points of the window, x from 100 to 400. The rows added by the tests
        // run from 110 to 390 and so lie inside it, while the input starts to the right at 420.
        sidebar = add(window, QStringLiteral("AXGroup"), QRectF(100, 50, 300, 800));
        input = add(window, QStringLiteral("AXTextArea"), QRectF(420, 780, 600, 40));
        accessibility->set(applicationElement, AccessibilityAttribute::focusedUIElement, input);

        WindowVoiceInputAdapter::Services services;
        services.accessibility = accessibility;
        services.applications = applications;
        services.windows = screen;
        services.clock = clock;
        services.worker = worker;
        services.accountName = QStringLiteral("ann");
        services.logger = &log.logger();
        services.headerTitle = [this](quint32 windowID, qint64 pid, QString bundle) {
            return recognize(this, windowID, pid, std::move(bundle));
        };
        // Taken at this moment, so a test that wants its own rule must set the member before it
        // calls useApplication().
        services.readsHeader = readsHeader;
        adapter = std::make_unique<WindowVoiceInputAdapter>(std::move(services));
    }

    // Stands in for the header recognition: notes the request, lets the hook change the desktop as
    // if the window were being read, and then gives the scripted title. The test comes in as a
    // parameter because parameters are kept in the coroutine's frame, whereas the captures of a
    // coroutine lambda stay in the lambda object.
    static QCoro::Task<VoiceConversationVisualTitle> recognize(WindowVoiceInputAdapterTest* test, quint32 windowID, qint64 pid,
        QString bundle)
    {
        // One entry for each request, such as "4242 300 org.example.editor"; an empty list proves
        // that a lookup managed without reading the header.
        test->recognitions.append(QStringLiteral("%1 %2 %3").arg(windowID).arg(pid).arg(bundle));
        if (test->duringRecognition)
            test->duringRecognition();
        co_return test->visualTitle;
    }

    // Replaces the complete list, so windows that are not passed again are gone.
    void setWindows(QList<ShareableWindow> windows)
    {
        ShareableContentSnapshot content;
        content.windows = std::move(windows);
        screen->setContent(content);
    }

    AccessibleElement add(const AccessibleElement& parent, const QString& role, std::optional<QRectF> frame = std::nullopt,
        const Attributes& more = {})
    {
        return SimulatedTreeBuilding::addElement(*accessibility, parent, role, frame, more);
    }

    // Adds a row that is already selected. The identifier is what makes it a conversation of its
    // own; a row with just a title is answered as the window. A second row in one test would need
    // another y.
    AccessibleElement codexThread(const QString& title, const QString& identifier, double y = 100)
    {
        return add(sidebar, QStringLiteral("AXButton"), QRectF(110, y, 280, 30),
            {{AccessibilityAttribute::domClassList, codexSelectedClasses}, {AccessibilityAttribute::title, title},
                {AccessibilityAttribute::identifier, identifier}});
    }

    // Keeps the worker's queue busy until `releaseWorker` is set, so a lookup started
    // meanwhile is still searching when the test changes the desktop.
    QCoro::Task<std::optional<int>> holdWorker()
    {
        // Both flags are reset before the work is queued. The worker's thread may set workerHeld
        // at once, and a later reset would wipe that out.
        releaseWorker = false;
        workerHeld = false;
        std::function<std::optional<int>()> stuck = [this]() -> std::optional<int> {
            workerHeld = true;
            // Gives up after 4000 naps of 5 ms, about 20 s, so a test that fails to release the
            // worker doesn't block it forever.
            for (int waited = 0; !releaseWorker.load() && waited < 20000; waited += 5)
                QThread::msleep(5);
            return 1;
        };
        return worker->perform<int>(60000, std::move(stuck));
    }

    // Runs the search to its end but never asks for the header, so it shows what the accessibility
    // tree alone yields.
    VoiceConversationLocation ax() { return awaitValue(adapter->currentAXLocation()); }
    VoiceConversationLocation full() { return awaitValue(adapter->currentLocation()); }

    QString instance() const { return WindowVoiceInputAdapter::instanceText(application); }

    // Builds the target an answer is expected to carry. The bundle is put in lower case as the
    // adapter does, so "org.example.Editor" is expected as "org.example.editor". The defaults
    // describe an answer that knows the window and no conversation.
    VoiceChatTarget windowTarget(std::optional<QString> context = std::nullopt,
        VoiceConversationScope scope = VoiceConversationScope::window, QString source = QStringLiteral("ax_window"),
        std::optional<QString> name = std::nullopt) const
    {
        return VoiceChatTarget::windowInput(application.localizedName.value_or(QString()), application.bundleIdentifier->toLower(),
            QStringLiteral("ann"), instance(), QString::number(chatWindowNumber), context, scope, source, name);
    }

    CapturedLog log;
    std::shared_ptr<SimulatedClock> clock = std::make_shared<SimulatedClock>();
    // The capture function yields no snapshot; these tests use the worker for its queue and not
    // for captured trees.
    std::shared_ptr<AccessibilityCaptureWorker> worker = std::make_shared<AccessibilityCaptureWorker>(
        [](qint64, const AccessibilityTreeBudget&) { return std::optional<AccessibilityTreeSnapshot>(); });
    std::shared_ptr<SimulatedAccessibilityService> accessibility;
    std::shared_ptr<SimulatedRunningApplications> applications;
    std::shared_ptr<SimulatedScreen> screen;
    RunningApplication application;
    AccessibleElement applicationElement;
    AccessibleElement window;
    AccessibleElement sidebar;
    AccessibleElement input;
    std::unique_ptr<WindowVoiceInputAdapter> adapter;
    // By default the recognition finds no title and gives this reason word, which a full lookup
    // then passes on in its answer.
    VoiceConversationVisualTitle visualTitle {std::nullopt, QStringLiteral("visual_profile_unsupported")};
    std::function<void()> duringRecognition;
    // Unset: every recognition may read the window.
    std::function<bool(const QString&)> readsHeader;
    QStringList recognitions;
    // Atomic because the test and the worker's thread both use these flags while the worker is
    // held.
    std::atomic<bool> releaseWorker {false};
    std::atomic<bool> workerHeld {false};
};

// The complete answer when no window can be named. Comparing against it also proves that no target
// is handed out along with the refusal.
const VoiceConversationLocation focusedWindowUnavailable {std::nullopt, VoiceConversationScope::unavailable,
    QStringLiteral("accessibility"), QStringLiteral("focused_window_unavailable")};
// The complete answer when the desktop changed, or a later lookup began, while an earlier one was
// still running.
const VoiceConversationLocation targetChanged {std::nullopt, VoiceConversationScope::unavailable, QStringLiteral("validation"),
    QStringLiteral("target_changed_during_recognition")};

} // namespace

TEST(WindowVoiceInputAdapterInstance, LaunchTimesAreShortestDecimalsWithAFractionElseThePid)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {1700000000.5, "1700000000.5"},
        {1700000000.0, "1700000000.0"},
        {1700000000.25, "1700000000.25"},
        {0.1, "0.1"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        EXPECT_EQ(WindowVoiceInputAdapter::decimalSeconds(entry.seconds), QLatin1String(entry.text));
        // The text must read back as exactly the same double, so two runs with different launch
        // times never share a text.
        EXPECT_EQ(WindowVoiceInputAdapter::decimalSeconds(entry.seconds).toDouble(), entry.seconds);
    }

    RunningApplication unknown;
    unknown.processIdentifier = 812;
    // Without a start time the process identifier stands in, marked with "pid:" so it can't be
    // mistaken for a time.
    EXPECT_EQ(WindowVoiceInputAdapter::instanceText(unknown), QStringLiteral("pid:812"));

    // This test's own process: a launch time after boot and not in the future.
    RunningApplication self;
    self.processIdentifier = QCoreApplication::applicationPid();
    self.startTime = RunningApplications::processStartTime(self.processIdentifier).value_or(0);
    ASSERT_NE(self.startTime, 0u);
    const QString text = WindowVoiceInputAdapter::instanceText(self);
    // The fallback form has no dot, so this also rules out that the start time was ignored.
    ASSERT_TRUE(text.contains(QLatin1Char('.'))) << text.toStdString();
    bool ok = false;
    const double launched = text.toDouble(&ok);
    ASSERT_TRUE(ok);
    // The current time is cut to whole seconds: a launch at 100.7 checked at 100.9 compares with
    // 100, hence the extra second.
    EXPECT_LE(launched, double(QDateTime::currentSecsSinceEpoch()) + 1);
    // A wide bound for a test process; a time counted from boot instead of from the epoch would
    // fall far below it.
    EXPECT_GT(launched, double(QDateTime::currentSecsSinceEpoch()) - 30 * 24 * 3600.0);
}

TEST_F(WindowVoiceInputAdapterTest, SecureInputOrAnUnmatchedWindowLeavesEveryLookupWithoutAWindow)
{
    EXPECT_FALSE(adapter->supports(QString()));
    EXPECT_TRUE(adapter->supports(QStringLiteral("org.example.editor")));

    // Secure input outranks everything else: the desktop is complete here, yet none of the three
    // lookups may name its window.
    accessibility->setSecureEventInput(true);
    EXPECT_EQ(adapter->currentLocationImmediately(), focusedWindowUnavailable);
    EXPECT_EQ(ax(), focusedWindowUnavailable);
    EXPECT_EQ(full(), focusedWindowUnavailable);
    accessibility->setSecureEventInput(false);

    // Two windows of the application, neither with the focused window's frame.
    setWindows({shareable(1, chatPid, QRectF(0, 0, 10, 10)), shareable(2, chatPid, QRectF(20, 20, 10, 10))});
    EXPECT_EQ(adapter->currentLocationImmediately(), focusedWindowUnavailable);
    EXPECT_FALSE(adapter->windowProbe());
    EXPECT_EQ(full(), focusedWindowUnavailable);
    // The header is not asked for while there is no window to read it from.
    EXPECT_TRUE(recognitions.isEmpty());

    // Within two points of the focused window's frame picks one of them.
    setWindows({shareable(1, chatPid, QRectF(0, 0, 10, 10)), shareable(2, chatPid, chatFrame.adjusted(1, 1, 1, 1))});
    // All four edges of window 2 are moved by one point, which is close enough to match, while
    // window 1 is far off in both place and size.
    const auto probe = adapter->windowProbe();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->number, 2);
}

// No lookup asks the application from the main thread: the quick reading (right after a
// paste, while the target may be waiting on our clipboard, and in the edit follower) and the
// full lookups at the key press (window probes, their re-checks and the row's confirmation).
TEST_F(WindowVoiceInputAdapterTest, NoLookupAsksTheApplicationFromTheMainThread)
{
    struct Case {
        const char* name;
        bool remembered; // a selected row found by an earlier search
        std::function<QCoro::Task<VoiceConversationLocation>(WindowVoiceInputAdapter&)> lookup;
        const char* source;
    };
    const Case cases[] = {
        {"quick reading of the remembered row", true, [](auto& a) { return a.currentLocationQuickly(); },
         "ax_selected_conversation"},
        {"accessibility lookup", false, [](auto& a) { return a.currentAXLocation(); }, "ax_selected_conversation"},
        {"full lookup", false, [](auto& a) { return a.currentLocation(); }, "ax_selected_conversation"},
        {"full lookup of a window read from its header", false, [](auto& a) { return a.currentLocation(); }, "ax_window"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected source also picks the application: the editor has no row rules, so its
        // lookup goes on to the header even though the same row is added below.
        if (QLatin1String(c.source) == QLatin1String("ax_window"))
            useApplication(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        else
            useApplication(QStringLiteral("com.openai.codex"), QStringLiteral("Codex"));
        codexThread(QStringLiteral("Refactor parser"), QStringLiteral("thread-7"));
        std::optional<VoiceConversationLocation> found;
        // This search has to come before the read hook is set, so its reads are not counted, and
        // it is what gives the quick reading a row to remember.
        if (c.remembered)
            found = ax();
        recognitions.clear();
        std::atomic<int> onMain {0};
        std::atomic<int> elsewhere {0};
        // Counts each attribute read by the thread it happens on. The counters are atomic because
        // the reads come from background threads.
        accessibility->setOnRead([&](const QString&) { ++(QThread::currentThread() == qApp->thread() ? onMain : elsewhere); });
        const VoiceConversationLocation answer = awaitValue(c.lookup(*adapter));
        // Removed before the blocking reading below, which does read on the main thread, and
        // before the counters it refers to go away.
        accessibility->setOnRead({});
        EXPECT_EQ(onMain.load(), 0);
        // Without this the zero above would also hold for a lookup that read nothing at all.
        EXPECT_GT(elsewhere.load(), 0);
        EXPECT_EQ(answer.source, QLatin1String(c.source));
        if (found) {
            // The same answer as the blocking reading: the remembered row, still selected.
            EXPECT_EQ(answer, *found);
            EXPECT_EQ(adapter->currentLocationImmediately(), *found);
        }
        EXPECT_EQ(recognitions.size(), QLatin1String(c.source) == QLatin1String("ax_window") ? 1 : 0);
    }
}

TEST_F(WindowVoiceInputAdapterTest, TheProbeNamesTheWindowItsRunAndTheFocusedInput)
{
    // Windows of other processes, other layers and hidden ones are no candidates.
    ShareableWindow panel = shareable(7, chatPid, QRectF(0, 0, 50, 50));
    panel.layer = 3;
    ShareableWindow hidden = shareable(8, chatPid, QRectF(0, 0, 60, 60));
    hidden.onScreen = false;
    // The first window has exactly the right frame but belongs to process 1, so the frame alone
    // must not win. Once the panel and the hidden window are dropped too, one candidate is left.
    setWindows({shareable(9, 1, chatFrame), panel, hidden, shareable(chatWindowNumber, chatPid, chatFrame)});
    const auto probe = adapter->windowProbe();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->number, qint64(chatWindowNumber));
    EXPECT_EQ(probe->bundle, QStringLiteral("com.openai.codex"));
    EXPECT_EQ(probe->window, window);
    EXPECT_EQ(probe->input, input);
    // Joins bundle, run and window number, so a restarted application or another window gets a
    // different key.
    EXPECT_EQ(probe->key(), QStringLiteral("com.openai.codex|") + instance() + QStringLiteral("|4242"));

    // A window known by nothing but its children: the application element stands for it.
    accessibility->set(applicationElement, AccessibilityAttribute::focusedWindow, std::monostate());
    // The window number can still be found because the application has just one candidate on
    // screen, and no frame is needed to choose.
    const auto bare = adapter->windowProbe();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->window, applicationElement);

    // A password field is no input.
    accessibility->set(input, AccessibilityAttribute::subrole, QStringLiteral("AXSecureTextField"));
    // The probe itself is still there; the window is named and just the input is left out.
    EXPECT_FALSE(adapter->windowProbe()->input);
}

TEST_F(WindowVoiceInputAdapterTest, AWindowWithoutConversationRulesIsWindowScopedAndTriesTheHeader)
{
    useApplication(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    const VoiceConversationLocation windowOnly {windowTarget(), VoiceConversationScope::window, QStringLiteral("ax_window"),
        QStringLiteral("window_only")};
    // Both lookups that never read the header must agree on the plain window answer.
    EXPECT_EQ(adapter->currentLocationImmediately(), windowOnly);
    EXPECT_EQ(ax(), windowOnly);
    EXPECT_TRUE(recognitions.isEmpty());

    // The full lookup reads the header; its reason word replaces "window_only".
    const VoiceConversationLocation unsupported {windowTarget(), VoiceConversationScope::window, QStringLiteral("ax_window"),
        QStringLiteral("visual_profile_unsupported")};
    EXPECT_EQ(full(), unsupported);
    EXPECT_EQ(recognitions, QStringList {QStringLiteral("4242 300 org.example.editor")});
    // The elapsed time is taken from the simulated clock, which doesn't move during the scripted
    // recognition, so the line can be compared in full.
    EXPECT_EQ(log.linesWith(QStringLiteral("stage=visual_lookup")),
        QStringList {QStringLiteral("voiceConversation recognition stage=visual_lookup window=4242 "
                                    "reason=visual_profile_unsupported identified=false elapsedMs=0")});
}

TEST_F(WindowVoiceInputAdapterTest, AHeaderTitleRecognisedInTheWindowNamesTheConversation)
{
    useApplication(QStringLiteral("com.tencent.xinWeChat"), QStringLiteral("WeChat"));
    visualTitle = {QStringLiteral("设计评审"), QStringLiteral("ocr_anchored_header")};
    const VoiceConversationLocation found = full();
    const auto titled = windowTarget().identifiedByTitle(QStringLiteral("设计评审"), QStringLiteral("ocr_header"));
    ASSERT_TRUE(titled);
    // The recognition's own reason word "ocr_anchored_header" doesn't reach the answer once a
    // title is accepted; the source becomes "ocr_header" and the reason "identified_by_title".
    EXPECT_EQ(found, (VoiceConversationLocation {titled, VoiceConversationScope::conversation, QStringLiteral("ocr_header"),
                         QStringLiteral("identified_by_title")}));

    // A title that names no conversation (the application's own name) leaves the window answer.
    visualTitle = {QStringLiteral("WeChat"), QStringLiteral("ocr_anchored_header")};
    EXPECT_EQ(full().source, QStringLiteral("ax_window"));

    // The window changes while it is read: nothing is trusted.
    visualTitle = {QStringLiteral("设计评审"), QStringLiteral("ocr_anchored_header")};
    // The new window has the same frame and process and differs in its number alone, 4243 instead
    // of 4242. That must be enough to drop a title that would otherwise be accepted.
    duringRecognition = [this] { setWindows({shareable(chatWindowNumber + 1, chatPid, chatFrame)}); };
    EXPECT_EQ(full(), targetChanged);
}

// A window changing while its header is read leaves nothing trusted; a recognition that
// reads no window (no header rules for the application) is not checked against it again.
TEST_F(WindowVoiceInputAdapterTest, OnlyARecognitionThatReadsTheWindowIsCheckedAgainstItAfterwards)
{
    const struct {
        const char* bundle;
        bool readsWindow;
    } cases[] = {{"com.tencent.xinWeChat", true}, {"org.example.Editor", false}};
    for (const auto& example : cases) {
        SCOPED_TRACE(example.bundle);
        // Set ahead of useApplication(), which copies it into the adapter's services.
        readsHeader = &VoiceConversationHeaderRecognizer::readsHeader;
        useApplication(QString::fromLatin1(example.bundle), QStringLiteral("Chat"));
        visualTitle = {std::nullopt, QStringLiteral("no_title")};
        // The same change happens in both rows, so the different answers come from the header
        // rules alone. For the editor the window seen before the recognition still stands, with
        // the reason word "no_title".
        duringRecognition = [this] { setWindows({shareable(chatWindowNumber + 1, chatPid, chatFrame)}); };
        const VoiceConversationLocation found = full();
        if (example.readsWindow)
            EXPECT_EQ(found, targetChanged);
        else
            EXPECT_EQ(found, (VoiceConversationLocation {windowTarget(), VoiceConversationScope::window,
                                 QStringLiteral("ax_window"), QStringLiteral("no_title")}));
    }
}

// The same for the search: a window changing while it is searched leaves nothing trusted,
// a search with nothing to read of the application (no row or header rules) is not checked
// against the window again.
TEST_F(WindowVoiceInputAdapterTest, OnlyASearchThatReadsTheWindowIsCheckedAgainstItAfterwards)
{
    const struct {
        const char* bundle;
        bool searchesWindow;
    } cases[] = {{"com.openai.codex", true}, {"org.example.Editor", false}};
    for (const auto& example : cases) {
        SCOPED_TRACE(example.bundle);
        useApplication(QString::fromLatin1(example.bundle), QStringLiteral("Chat"));
        // The worker has to be held before the lookup starts; otherwise the search could be over
        // before the window changes.
        QCoro::Task<std::optional<int>> held = holdWorker();
        QCoro::Task<VoiceConversationLocation> changed = adapter->currentAXLocation();
        // One waiting piece of work means the lookup has taken its first look at the window and
        // queued its search. A change made earlier could be part of that first look and go
        // unnoticed.
        const bool searching
            = waitUntil([this] { return workerHeld && worker->waitingWork() == 1; }, std::chrono::seconds(20));
        setWindows({shareable(chatWindowNumber + 1, chatPid, chatFrame)});
        releaseWorker = true;
        awaitValue(std::move(held));
        // Checked after the worker is released and awaited, so a failure here doesn't leave it
        // held when the test returns.
        ASSERT_TRUE(searching);
        const VoiceConversationLocation found = awaitValue(std::move(changed));
        if (example.searchesWindow)
            EXPECT_EQ(found, targetChanged);
        else
            EXPECT_EQ(found, (VoiceConversationLocation {windowTarget(), VoiceConversationScope::window,
                                 QStringLiteral("ax_window"), QStringLiteral("window_only")}));
    }
}

TEST_F(WindowVoiceInputAdapterTest, ASelectedRowIsRememberedWhileItStaysSelected)
{
    const AccessibleElement thread = codexThread(QStringLiteral("Refactor parser"), QStringLiteral("thread-7"));
    const VoiceConversationLocation found = ax();
    ASSERT_TRUE(found.target);
    EXPECT_EQ(found.scope, VoiceConversationScope::conversation);
    EXPECT_EQ(found.source, QStringLiteral("ax_selected_conversation"));
    EXPECT_FALSE(found.reason);
    // A separate reader works out the identity from the same tree, so the expected digest doesn't
    // come from the adapter that is being tested.
    const auto identity = ConversationIdentityReader(*accessibility, *clock).selectedConversationIdentity(window, application);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->selection, thread);
    EXPECT_EQ(*found.target,
        windowTarget(ConversationIdentityReader::conversationDigest(*identity), VoiceConversationScope::conversation,
            QStringLiteral("ax_selected_conversation"), QStringLiteral("Refactor parser")));

    // The immediate lookup hands the remembered row out again, and the full one takes no screenshot.
    EXPECT_EQ(adapter->currentLocationImmediately(), found);
    EXPECT_EQ(full(), found);
    EXPECT_TRUE(recognitions.isEmpty());

    // Another conversation selected in the same window: the immediate answer is the window's.
    accessibility->set(thread, AccessibilityAttribute::domClassList, QStringList {QStringLiteral("sidebar-item")});
    // The remembered row fails its check and the immediate lookup doesn't look for another one, so
    // it falls back to the window.
    EXPECT_EQ(adapter->currentLocationImmediately().source, QStringLiteral("ax_window"));
    // And the next search forgets the row.
    EXPECT_EQ(ax().source, QStringLiteral("ax_window"));
    accessibility->set(thread, AccessibilityAttribute::domClassList, codexSelectedClasses);
    // Selecting the row again doesn't bring it back, because the search in between found nothing
    // and dropped it. It would take a new search to remember it.
    EXPECT_EQ(adapter->currentLocationImmediately().source, QStringLiteral("ax_window"));
}

TEST_F(WindowVoiceInputAdapterTest, ARowKnownByItsTitleAloneIsOnlyTheWindow)
{
    // Selected like the other rows but without an identifier. Two conversations may share a title,
    // so this one is not enough to tell them apart.
    add(sidebar, QStringLiteral("AXButton"), QRectF(110, 100, 280, 30),
        {{AccessibilityAttribute::domClassList, codexSelectedClasses}, {AccessibilityAttribute::title, QStringLiteral("Notes")}});
    const VoiceConversationLocation found = ax();
    EXPECT_EQ(found.scope, VoiceConversationScope::window);
    EXPECT_EQ(found.source, QStringLiteral("ax_selected_title"));
    EXPECT_EQ(found.reason, QStringLiteral("window_only"));
    ASSERT_TRUE(found.target);
    // The title is still passed on as a name, although the scope stays that of the window.
    EXPECT_EQ(found.target->conversationTarget, QStringLiteral("Notes"));
    // Its name is known, so no screenshot is taken, and nothing is remembered.
    EXPECT_EQ(full(), found);
    EXPECT_TRUE(recognitions.isEmpty());
    EXPECT_EQ(adapter->currentLocationImmediately().source, QStringLiteral("ax_window"));
}

TEST_F(WindowVoiceInputAdapterTest, AUsableChatHeaderIdentifiesByTitleWithoutAScreenshot)
{
    useApplication(QStringLiteral("com.bytedance.macos.feishu"), QStringLiteral("Feishu"));
    // The header is recognised by its class and its title is read from the text element inside;
    // neither needs a frame here.
    const AccessibleElement header = add(window, QStringLiteral("AXGroup"), std::nullopt,
        {{AccessibilityAttribute::domClassList, QStringList {QStringLiteral("chatWindow_chatName")}}});
    add(header, QStringLiteral("AXStaticText"), std::nullopt, {{AccessibilityAttribute::value, QStringLiteral("设计评审")}});
    const VoiceConversationLocation found = full();
    EXPECT_EQ(found.scope, VoiceConversationScope::conversation);
    EXPECT_EQ(found.source, QStringLiteral("ax_chat_header"));
    EXPECT_EQ(found.reason, QStringLiteral("identified_by_title"));
    ASSERT_TRUE(found.target);
    // There is no identifier behind this conversation, just the title, and the target has to say
    // so.
    EXPECT_TRUE(found.target->isTitleScoped());
    EXPECT_TRUE(recognitions.isEmpty());
}

TEST_F(WindowVoiceInputAdapterTest, AnOverlappingLookupOrAnotherWindowInFrontEndsTheEarlierOne)
{
    codexThread(QStringLiteral("Refactor parser"), QStringLiteral("thread-7"));
    // Both start while the worker is busy; the later one asked for is the one that counts.
    QCoro::Task<std::optional<int>> held = holdWorker();
    QCoro::Task<VoiceConversationLocation> first = adapter->currentAXLocation();
    QCoro::Task<VoiceConversationLocation> second = adapter->currentAXLocation();
    releaseWorker = true;
    awaitValue(std::move(held));
    // Nothing on the desktop has changed here. The first lookup loses its answer just because a
    // second one was asked for before it had finished.
    EXPECT_EQ(awaitValue(std::move(first)), targetChanged);
    EXPECT_EQ(awaitValue(std::move(second)).source, QStringLiteral("ax_selected_conversation"));

    // The desktop changes while the search runs: the lookup's window probe (taken off the
    // main thread) is done and its search waits behind the held worker.
    const AccessibleElement other = add(window, QStringLiteral("AXTextField"), QRectF(420, 700, 600, 30));
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"the focused input moves",
         [&] { accessibility->set(applicationElement, AccessibilityAttribute::focusedUIElement, other); }},
        {"another application comes to the front",
         [&] {
             accessibility->set(applicationElement, AccessibilityAttribute::focusedUIElement, input);
             applications->launch(400, QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
             applications->setFrontmost(400);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Taken anew for each change, since the previous hold has been released and awaited. It
        // also resets the two flags that the wait below relies on.
        held = holdWorker();
        QCoro::Task<VoiceConversationLocation> changed = adapter->currentAXLocation();
        const bool searching
            = waitUntil([this] { return workerHeld && worker->waitingWork() == 1; }, std::chrono::seconds(20));
        change.change();
        releaseWorker = true;
        awaitValue(std::move(held));
        ASSERT_TRUE(searching);
        // The window itself is the same in both cases; a moved focus or another application in
        // front is enough to drop the answer.
        EXPECT_EQ(awaitValue(std::move(changed)), targetChanged);
    }
}

TEST_F(WindowVoiceInputAdapterTest, ASearchThatTimesOutFallsBackToTheRememberedRowStillSelected)
{
    codexThread(QStringLiteral("Refactor parser"), QStringLiteral("thread-7"));
    // Leaves the row remembered in the adapter, which is what the fallback further down needs.
    const VoiceConversationLocation found = ax();
    ASSERT_EQ(found.scope, VoiceConversationScope::conversation);

    // The worker's queue is stuck, so the next search never starts before its time-out.
    QCoro::Task<std::optional<int>> held = holdWorker();
    // The remembered row is checked against the tree again before it is used, which is possible
    // while the worker is stuck.
    EXPECT_EQ(ax(), found);
    releaseWorker = true;
    awaitValue(std::move(held));
    ASSERT_TRUE(found.target);
    // The fallback is logged with its reason and the digest of the scope, so the row's title
    // doesn't appear in the line.
    EXPECT_EQ(log.linesWith(QStringLiteral("revalidated")),
        QStringList {QStringLiteral("voiceConversation recognition revalidated reason=ax_lookup_incomplete scope=conversation "
                                    "source=ax_selected_conversation window=4242 scopeDigest=")
            + found.target->scopeDigest()});
}

TEST_F(WindowVoiceInputAdapterTest, SwitchingDiscordConversationsMakesTheWindowTheTarget)
{
    useApplication(QStringLiteral("com.hnc.discord"), QStringLiteral("Discord"));
    accessibility->set(sidebar, AccessibilityAttribute::domClassList, QStringList {QStringLiteral("channel__a"), QStringLiteral("dm__b")});
    const QStringList selectedClasses {QStringLiteral("interactive__x"), QStringLiteral("interactiveSelected__y")};
    const QStringList plainClasses {QStringLiteral("interactive__x")};
    double y = 100;
    const auto row = [&](const QString& title, const QString& link, bool selected) {
        const AccessibleElement element = add(sidebar, QStringLiteral("AXGroup"), QRectF(110, y, 280, 30),
            {{AccessibilityAttribute::domClassList, selected ? selectedClasses : plainClasses}, {AccessibilityAttribute::title, title}});
        // Rows are 30 points high, so steps of 40 keep them from overlapping.
        y += 40;
        const AccessibleElement anchor = add(element, QStringLiteral("AXLink"), std::nullopt, {{AccessibilityAttribute::url, link}});
        // The press belongs to the link inside the row, not to the row itself, so the link is what
        // a navigation choice has to carry.
        accessibility->setActions(anchor, {AccessibilityAction::press});
        return std::pair {element, anchor};
    };
    // The sidebar is in place but has no rows yet, and the result is an empty list.
    EXPECT_TRUE(adapter->evaluationNavigationChoices().isEmpty());
    const auto [general, generalLink] = row(QStringLiteral("general"), QStringLiteral("https://d/1"), true);
    const auto [random, randomLink] = row(QStringLiteral("random"), QStringLiteral("https://d/2"), false);
    EXPECT_EQ(ax().source, QStringLiteral("ax_selected_conversation"));

    const QList<EvaluationNavigationChoice> choices = adapter->evaluationNavigationChoices();
    // Each choice pairs a row's link with whether that row is selected at the moment, in the order
    // of the rows.
    EXPECT_EQ(choices, (QList<EvaluationNavigationChoice> {{generalLink, true}, {randomLink, false}}));
    ASSERT_EQ(choices.size(), 2);
    EXPECT_TRUE(adapter->selectForEvaluation(choices.at(1)));
    // A single press, on the second row's link: neither the search nor listing the choices may
    // press anything.
    EXPECT_EQ(accessibility->performedActions(), QStringList {randomLink.objectPath + QStringLiteral(" AXPress")});

    // The application switches rows as the press asks.
    accessibility->set(general, AccessibilityAttribute::domClassList, plainClasses);
    accessibility->set(random, AccessibilityAttribute::domClassList, selectedClasses);
    // The remembered row "general" is no longer selected. The immediate lookup notices that but
    // doesn't find "random", so its answer is the window until the next search.
    const VoiceConversationLocation quick = adapter->currentLocationImmediately();
    EXPECT_EQ(quick.scope, VoiceConversationScope::window);
    EXPECT_EQ(quick.source, QStringLiteral("ax_window"));
    const VoiceConversationLocation searched = ax();
    EXPECT_EQ(searched.scope, VoiceConversationScope::conversation);
    ASSERT_TRUE(searched.target);
    EXPECT_EQ(searched.target->conversationTarget, QStringLiteral("random"));
}

TEST_F(WindowVoiceInputAdapterTest, InsertedTextIsFollowedUntilCancelled)
{
    QStringList edits;
    adapter->observeZenuInsertion(QStringLiteral("hello"), windowTarget(), [&edits](QString edited) -> QCoro::Task<> {
        edits.append(edited);
        co_return;
    });
    // The text arrives after the following has begun, as with a paste that takes a moment, and has
    // to be awaited.
    accessibility->set(input, AccessibilityAttribute::value, QStringLiteral("hello"));
    // The original has to be seen in the field first. If the text changed sooner, the first
    // reading could already contain the edit and there would be nothing to compare it with.
    ASSERT_TRUE(waitUntil([this] { return !log.linesWith(QStringLiteral("edit_tracking_bound")).isEmpty(); }, std::chrono::seconds(20)));
    accessibility->set(input, AccessibilityAttribute::value, QStringLiteral("hello there"));
    ASSERT_TRUE(waitUntil([&edits] { return !edits.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(edits.first(), QStringLiteral("hello there"));
    // The field still holds the text, so the first call ends a running follower; the second finds
    // nothing pending and has to do no harm.
    adapter->cancelPending();
    adapter->cancelPending();
}
