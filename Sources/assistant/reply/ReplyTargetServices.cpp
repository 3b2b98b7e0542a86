/*
 * Builds the set of callbacks through which the reply side reaches the running desktop, and
 * implements the two longer ones as coroutines. The callbacks close over the inserter, its
 * remembered target, the list of running applications and the conversation locator, so their
 * lifetimes decide how long the set can be used. One coroutine brings an application to the front
 * and reports it once it is there; the other reads what is in front now. Parts a platform lacks
 * are tested for before use.
 */
#include "assistant/reply/ReplyTargetServices.h"

#include "assistant/routing/ContextEngine.h"
#include "insertion/TargetAppInserter.h"
#include "llm/sentcontext/VoiceConversationLocator.h"
#include "platform/PlatformServices.h"
#include "platform/RunningApplications.h"
#include "platform/input/TerminalPasteKey.h"
#include "platform/linux/Cld2LanguageRecognizer.h"
#include "platform/linux/x11/X11RunningApplications.h"
#include "platform/simulated/screen/SimulatedLanguageRecognizer.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>

namespace ReplyTargetServices {
namespace {

// How long a window manager may take to put an application's window in front.
constexpr std::chrono::milliseconds bringToFrontDeadline {2000};

// One reading of the conversation whose answer is dropped: the first one starts the
// text recognition engine of the locator's header thread.
QCoro::Task<> warmUp(std::shared_ptr<VoiceConversationLocator> locator)
{
    // The shared pointer is a by-value parameter, so the coroutine's own frame keeps the locator
    // alive until this reading ends, even though nobody holds on to the task.
    auto awaited = locator->currentLocation();
    co_await std::move(awaited);
}

} // namespace

// Everything is taken by value because the coroutine outlives the call that starts it; references
// to the caller's arguments could dangle after the first suspension.
QCoro::Task<bool> bringToFront(std::shared_ptr<RunningApplications> applications,
                               std::function<QCoro::Task<bool>(RunningApplication)> activate,
                               std::function<void(const RunningApplication&)> inFront, RunningApplication application)
{
    // Each look is asynchronous: on Wayland the applications themselves answer it.
    auto looking = applications->isFrontmostAsync(application.processIdentifier);
    bool front = co_await std::move(looking);
    bool activated = false;
    // Activation is tried only for an application that is not yet in front and has not terminated.
    // Without an activate function the first look alone decides the result.
    if (!front && activate && !applications->isTerminated(application)) {
        auto activating = activate(application);
        activated = co_await std::move(activating);
    }
    if (activated) {
        // The deadline starts after activation has been reported as successful, so time spent in
        // activate does not count against the 2000 ms.
        const QDeadlineTimer deadline(bringToFrontDeadline);
        while (!deadline.hasExpired()) {
            auto lookingAgain = applications->isFrontmostAsync(application.processIdentifier);
            front = co_await std::move(lookingAgain);
            if (front)
                break;
            // Suspends between looks instead of blocking the thread. With a 20 ms pause the loop
            // makes about 100 looks at most, fewer when the looks themselves take time.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
    }
    // Reached on both paths, so inFront also runs when the application was in front from the
    // start. After a timeout front is still false and inFront is not called.
    if (front && inFront)
        inFront(application);
    co_return front;
}

QCoro::Task<ReplyTargetReading> readTarget(PlatformServices platform, std::shared_ptr<VoiceConversationLocator> locator)
{
    // No remembered target: the capture reads the application in front now.
    const ContextEngineServices services = ContextEngineServices::from(platform, nullptr);
    auto awaited = ContextEngine::capture(services, {.wakeSource = QStringLiteral("reply_target_check")});
    const EnvironmentContext environment = co_await std::move(awaited);
    ReplyTargetReading reading {.frontProcessIdentifier = environment.processIdentifier,
                                .frontBundleIdentifier = environment.bundleIdentifier,
                                .windowTitle = environment.windowTitle};
    // The terminal test needs a process to look up. If there is no process identifier, no
    // application list or no matching application, isTerminal keeps its default.
    if (environment.processIdentifier && platform.runningApplications) {
        auto finding = platform.runningApplications->applicationAsync(*environment.processIdentifier);
        // An application counts as a terminal when its window class calls for a paste chord other
        // than Ctrl+V.
        if (const std::optional<RunningApplication> application = co_await std::move(finding))
            reading.isTerminal = TerminalPasteKey::forWindowClass(application->windowClass) != PasteChord::controlV;
    }
    if (locator) {
        auto awaitedLocation = locator->currentLocation();
        const VoiceConversationLocation location = co_await std::move(awaitedLocation);
        // The title is set only when the locator reports a conversation and also gives a target;
        // otherwise it stays as it was initialised.
        if (location.scope == VoiceConversationScope::conversation && location.target)
            reading.conversationTitle = location.target->conversationTarget;
    }
    co_return reading;
}

std::shared_ptr<ReplyAgentServices> make(const PlatformServices& platform, TargetAppInserter& inserter,
                                         std::shared_ptr<VoiceConversationLocator> locator)
{
    auto services = std::make_shared<ReplyAgentServices>();
    if (platform.backend == PlatformServices::Backend::Simulated)
        services->recognizer = std::make_shared<SimulatedLanguageRecognizer>();
    else
        services->recognizer = std::make_shared<Cld2LanguageRecognizer>();
    TargetAppInserter* paste = &inserter;
    services->insert = [paste](QString text) { return paste->insertAndWaitForOutcome(std::move(text)); };
    services->requestAccessibilityIfNeeded = [paste] { paste->requestAccessibilityIfNeeded(); };
    // Points into the inserter, so it is valid exactly as long as the inserter keeps its target.
    RememberedTarget* remembered = &inserter.target();
    services->makeOverlayAnchorProvider = [remembered] { return remembered->makeOverlayAnchorProvider(); };
    if (platform.runningApplications) {
        std::function<QCoro::Task<bool>(RunningApplication)> activate;
        // The raw pointer stays valid because the bringToFront callback below captures the owning
        // shared pointer next to activate. On other backends the cast yields null, activate stays
        // empty and bringToFront only looks.
        if (auto* x11 = dynamic_cast<X11RunningApplications*>(platform.runningApplications.get()))
            activate = [x11](RunningApplication application) { return x11->activateAsync(std::move(application)); };
        // The paste's target becomes it and its focused field is read again.
        std::function<void(const RunningApplication&)> inFront = [target = QPointer<RememberedTarget>(remembered)](
                                                                     const RunningApplication& application) {
            // The QPointer becomes null when the remembered target is destroyed, so a late call
            // does nothing.
            if (target)
                target->captureTargetApp(application);
        };
        services->bringToFront = [applications = platform.runningApplications, activate, inFront](RunningApplication application) {
            return bringToFront(applications, activate, inFront, std::move(application));
        };
    }
    // The callback runs after this function has returned, so it needs its own copy and not the
    // reference parameter.
    const PlatformServices copy = platform;
    services->readTarget = [copy, locator] { return readTarget(copy, locator); };
    // Starts the warm-up and does not wait for it: a QCoro task begins running at once and
    // continues when its handle is dropped.
    services->prepareTargetRead = [locator] {
        if (locator)
            warmUp(locator);
    };
    return services;
}

} // namespace ReplyTargetServices
