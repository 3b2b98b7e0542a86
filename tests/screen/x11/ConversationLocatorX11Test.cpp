/*
 * Checks the window voice input adapter and the conversation header recognizer against a real
 * child window on a private X display. SetUp starts the session, exports its environment and only
 * then builds the X11 and AT-SPI services; the adapter and the recognizer share one window list. A
 * test gets the X window id from startChat, polls probeOf until the adapter reports a probe, and
 * the title test then passes the same id to the recognizer. TearDown ends the child and drains the
 * thread pool before the fixture's members are destroyed.
 */
#include "platform/linux/atspi/AtSpiAccessibilityService.h"
#include "platform/linux/LinuxPermissionProbe.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/linux/x11/X11ScreenCapturePermission.h"
#include "platform/linux/x11/X11ScreenGrabber.h"
#include "platform/linux/x11/X11ShareableContent.h"
#include "platform/simulated/SimulatedClock.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/ocr/VoiceConversationHeaderRecognizer.h"
#include "screen/WindowVoiceInputAdapter.h"
#include "support/AwaitTask.h"
#include "support/TempDataRoot.h"
#include "support/WaitUntil.h"
#include "support/X11TestSession.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QThreadPool>

namespace {

using namespace std::chrono_literals;

// A chat-like Qt window on a private display with a window manager and the accessibility
// bus, read through the real window list, AT-SPI, capture and Tesseract.
class ConversationLocatorX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        X11TestSession::Options options;
        options.windowManager = true;
        options.accessibilityBus = true;
        session = std::make_unique<X11TestSession>(options);
        QString error;
        ASSERT_TRUE(session->start(&error)) << error.toStdString();
        // X11Connection and X11RunningApplications are constructed below without a display
        // argument, so the session's environment must be in this process before either exists.
        session->exportToCurrentProcess();
        auto connection = std::make_shared<X11Connection>();
        LinuxPermissionProbe::Endpoints endpoints;
        // The private accessibility bus starts on the first call, slowly on a loaded machine.
        endpoints.deadline = std::chrono::seconds(10);
        endpoints.busAddress = session->sessionBusAddress();
        endpoints.display = session->display();
        auto atspi = std::make_shared<AtSpiAccessibilityService>(std::make_shared<LinuxPermissionProbe>(endpoints),
            session->sessionBusAddress());
        // Trust is not granted by the time this returns, hence the polling. Running out of time is
        // fatal to SetUp: GoogleTest then skips the test body but still runs TearDown, with
        // adapter and child null.
        atspi->requestTrust();
        ASSERT_TRUE(waitUntil([&] { return atspi->isTrusted(); }, 10s));
        accessibility = atspi;
        applications = std::make_shared<X11RunningApplications>();
        windows = std::make_shared<X11ShareableContent>(connection);
        clock = std::make_shared<SystemClock>();

        WindowVoiceInputAdapter::Services services;
        services.accessibility = accessibility;
        services.applications = applications;
        services.windows = windows;
        services.clock = clock;
        // This tree reader answers every request with no snapshot; the tests here rely on window
        // probes alone and need no captured accessibility tree.
        services.worker = std::make_shared<AccessibilityCaptureWorker>(
            [](qint64, const AccessibilityTreeBudget&) { return std::optional<AccessibilityTreeSnapshot>(); });
        services.accountName = QStringLiteral("ann");
        adapter = std::make_unique<WindowVoiceInputAdapter>(std::move(services));

        VoiceConversationHeaderRecognizer::Services headerServices;
        headerServices.permission = std::make_shared<X11ScreenCapturePermission>(connection);
        headerServices.windows = windows;
        headerServices.grabber = std::make_shared<X11ScreenGrabber>(connection);
        headerServices.recognizer = std::make_shared<TesseractTextRecognizer>();
        // A clock that stands still: the two-second frame age is tested on a scripted clock,
        // and a loaded machine must not age the frame past it while Tesseract reads.
        headerServices.clock = std::make_shared<SimulatedClock>();
        headerServices.temporaryDirectory = root.filePath(QStringLiteral("headers"));
        headers = std::make_unique<VoiceConversationHeaderRecognizer>(std::move(headerServices));
    }

    void TearDown() override
    {
        // Null when SetUp failed or the test never reached startChat. The wait reaps the process,
        // since QProcess must not be destroyed while its program still runs.
        if (child) {
            child->kill();
            child->waitForFinished(5000);
        }
        // The adapter goes first, then pool tasks get up to 30 seconds to finish while the
        // session, the window list and the recognizer are still alive.
        adapter.reset();
        QThreadPool::globalInstance()->waitForDone(30000);
    }

    // Starts the chat window; its X window id once it is shown.
    quint32 startChat(const QStringList& arguments = {})
    {
        child = std::make_unique<QProcess>();
        // Starts from the session's environment so the child lands on the private display and bus.
        // The two variables make Qt publish its accessibility tree even though no assistive tool
        // has announced itself.
        QProcessEnvironment environment = session->environment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        child->setProcessEnvironment(environment);
        child->start(QStringLiteral(ORVANE_CHAT_WINDOW_CHILD), arguments);
        if (!child->waitForStarted(10000))
            return 0;
        // Waits in 50 ms steps for the first output line. Checking the process state ends the loop
        // early if the child dies, instead of using up the 30 seconds.
        QDeadlineTimer deadline(30s);
        while (!child->canReadLine() && !deadline.hasExpired() && child->state() == QProcess::Running)
            child->waitForReadyRead(50);
        const QList<QByteArray> words = child->readLine().trimmed().split(' ');
        // A line "ready 4194311" splits into two words and yields 4194311. An empty or different
        // line yields 0, which callers treat as a failed start.
        return words.size() == 2 && words.first() == "ready" ? words.last().toUInt() : 0;
    }

    // The probe once the window manager has made the chat window the active one.
    std::optional<WindowProbe> probeOf(quint32 windowID, bool withInput)
    {
        // Holds the latest attempt, which is returned even after a timeout. It may then be empty
        // or describe another window, so a non-empty result alone does not prove a match. With
        // withInput set, polling also continues until the probe carries an input, because focus
        // can show up later than the window itself.
        std::optional<WindowProbe> probe;
        waitUntil([&] {
            probe = adapter->windowProbe();
            return probe && probe->number == qint64(windowID) && (!withInput || probe->input);
        }, 30s);
        return probe;
    }

    TempDataRoot root;
    // Members are destroyed in reverse order, so the recognizer, the adapter and the window list
    // let go of their X connection before the session ends.
    std::unique_ptr<X11TestSession> session;
    std::shared_ptr<AccessibilityService> accessibility;
    std::shared_ptr<RunningApplications> applications;
    std::shared_ptr<ShareableContent> windows;
    std::shared_ptr<Clock> clock;
    std::unique_ptr<WindowVoiceInputAdapter> adapter;
    std::unique_ptr<VoiceConversationHeaderRecognizer> headers;
    std::unique_ptr<QProcess> child;
};

} // namespace

TEST_F(ConversationLocatorX11, TheChatWindowIsProbedAndItsHeaderTitleRead)
{
    const quint32 windowID = startChat();
    ASSERT_NE(windowID, 0u);
    const auto probe = probeOf(windowID, true);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->number, qint64(windowID));
    EXPECT_EQ(probe->application.processIdentifier, child->processId());
    // The expected instance text is rebuilt from the child's pid and its start time, read
    // separately from the probe, so the comparison does not merely repeat the adapter's own
    // answer.
    const auto started = RunningApplications::processStartTime(child->processId());
    ASSERT_TRUE(started);
    RunningApplication launched;
    launched.processIdentifier = child->processId();
    launched.startTime = *started;
    EXPECT_EQ(probe->instance, WindowVoiceInputAdapter::instanceText(launched));
    ASSERT_TRUE(probe->input);
    EXPECT_EQ(accessibility->processIdentifier(*probe->input, 500ms), child->processId());

    // The application identifier is an argument, so the child need not be that application. The
    // header also shows "Search" at x 16, while the name starts at x 320; only the name may come
    // back as the title.
    const VoiceConversationVisualTitle title
        = awaitValue(headers->title(windowID, child->processId(), QStringLiteral("com.tencent.xinwechat")));
    EXPECT_EQ(title, (VoiceConversationVisualTitle {QStringLiteral("Design Review"), QStringLiteral("ocr_anchored_header")}));

    // Saved before the kill because QProcess reports a pid of 0 once the process has ended.
    const qint64 pid = child->processId();
    child->kill();
    child->waitForFinished(5000);
    // The window list may still show the window for a moment after its process is gone. Asking for
    // the title before it disappears could give a different reason from the one expected below.
    ASSERT_TRUE(waitUntil([&] {
        const ShareableContentSnapshot content = windows->current();
        return std::none_of(content.windows.cbegin(), content.windows.cend(),
            [&](const ShareableWindow& window) { return window.windowID == windowID; });
    }, 10s));
    EXPECT_EQ(awaitValue(headers->title(windowID, pid, QStringLiteral("com.tencent.xinwechat"))).reason,
        QStringLiteral("capture_window_unavailable"));
}

TEST_F(ConversationLocatorX11, APasswordFieldIsNoInput)
{
    const quint32 windowID = startChat({QStringLiteral("--password")});
    ASSERT_NE(windowID, 0u);
    // Does not wait for an input: none is expected, and waiting would use up the full 30 seconds.
    const auto probe = probeOf(windowID, false);
    ASSERT_TRUE(probe);
    // The field has the focus (it is the one editable element), yet it is never the input.
    EXPECT_FALSE(probe->input);
}
