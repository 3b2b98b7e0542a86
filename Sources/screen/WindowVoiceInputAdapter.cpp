/*
 * Answers which chat window, and if possible which conversation, is being dictated into. A probe
 * records the frontmost application, its window number and its focused input; `location` combines
 * a probe with an identity found in the accessibility tree. `axLocation` searches that tree and
 * re-checks the window afterwards, and `currentLocation` adds a reading of the drawn header when
 * the tree gave the window alone. Lookups are coroutines: they check `m_alive` after a suspension
 * before touching the adapter, and compare `m_lookupGeneration` so that a newer lookup overrides
 * an older one. A selected row confirmed by `axLocation` is remembered in `m_cachedSelection`,
 * which lets the immediate readings name a conversation without a search.
 */
#include "screen/WindowVoiceInputAdapter.h"

#include "diagnostics/LogNumbers.h"
#include "llm/sentcontext/VoiceInputWindowSelection.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Clock.h"
#include "platform/PlatformServices.h"
#include "platform/screen/ScreenCaptureFailure.h"
#include "platform/screen/ShareableContent.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/AccessibilityTreeReader.h"
#include "screen/ocr/ConversationIdentityReader.h"
#include "screen/ocr/VoiceConversationHeaderRecognizer.h"
#include "screen/VoiceEditFollower.h"

#include <QFile>

#include <cmath>
#include <pwd.h>
#include <unistd.h>

namespace {

// These texts leave the adapter as the `source` and `reason` of a location. "ax_window" goes with
// a location that has no identity, and "validation" with a result withdrawn because something
// changed meanwhile.
const QString sourceAccessibility = QStringLiteral("accessibility");
const QString sourceWindow = QStringLiteral("ax_window");
const QString sourceValidation = QStringLiteral("validation");
const QString sourceOcrHeader = QStringLiteral("ocr_header");
const QString reasonWindowOnly = QStringLiteral("window_only");
const QString reasonIdentifiedByTitle = QStringLiteral("identified_by_title");

// Seconds since 1970 at which the machine booted ("btime" of /proc/stat).
std::optional<qint64> bootTime()
{
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read in one go: files under /proc report a size of zero, so a loop that ends on `atEnd()`
    // would stop before the first line.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        // The prefix "btime " is six characters long, so "btime 1700000000" leaves "1700000000". A
        // value that does not parse is passed over, and without a usable line the result is empty.
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        if (ok)
            return seconds;
    }
    return std::nullopt;
}

} // namespace

QString WindowProbe::key() const
{
    // For example "org.example.chat|1700000123.45|41943043". The focused input is left out on
    // purpose: moving to another field of the same window keeps the key, and `probeIsCurrent`
    // compares the input separately.
    return bundle + QLatin1Char('|') + instance + QLatin1Char('|') + QString::number(number);
}

// `services` is moved from by the first initializer, so the logger has to be taken from
// `m_services`; this works because `m_services` is declared before `m_logger`. The accessibility
// service, the applications and the clock must not be null, as the follower gets references to
// them.
WindowVoiceInputAdapter::WindowVoiceInputAdapter(Services services)
    : m_services(std::move(services))
    , m_logger(m_services.logger ? *m_services.logger : AppLogger::shared())
    , m_lookupGeneration(QUuid::createUuid())
    , m_alive(std::make_shared<int>(0))
{
    VoiceEditFollower::Lookups lookups;
    lookups.immediate = [this] { return currentLocationImmediately(); };
    // Two steps: the outer function runs on the main thread and copies the services and the
    // remembered selection, and the inner one can then run on another thread without touching the
    // adapter. A selection remembered after the copy is not seen by that reading.
    lookups.detached = [this]() -> std::function<VoiceConversationLocation()> {
        return [services = m_services, cached = m_cachedSelection] { return immediateLocation(services, cached); };
    };
    lookups.full = [this] { return currentLocation(); };
    // The references point to objects owned through `m_services`, which is declared before
    // `m_follower` and is therefore destroyed after it.
    m_follower = std::make_unique<VoiceEditFollower>(*m_services.accessibility, *m_services.applications, *m_services.clock,
        std::move(lookups), m_logger);
}

// Defined here because the `unique_ptr` needs the complete `VoiceEditFollower`, which the header
// only forward-declares. Members go in reverse order of declaration: `m_alive` expires first, then
// the follower ends, while the services it refers to still exist.
WindowVoiceInputAdapter::~WindowVoiceInputAdapter() = default;

std::shared_ptr<WindowVoiceInputAdapter> WindowVoiceInputAdapter::fromPlatform(const PlatformServices& platform)
{
    // These four are required, and without one of them there is no adapter. Header recognition is
    // optional: when there is no recognizer, `headerTitle` stays empty and `currentLocation`
    // settles for the accessibility answer.
    if (!platform.accessibility || !platform.runningApplications || !platform.shareableContent || !platform.clock)
        return nullptr;
    Services services;
    services.accessibility = platform.accessibility;
    services.applications = platform.runningApplications;
    services.windows = platform.shareableContent;
    services.clock = platform.clock;
    // Only its perform is used: it captures no trees.
    services.worker = std::make_shared<AccessibilityCaptureWorker>(
        [](qint64, const AccessibilityTreeBudget&) { return std::optional<AccessibilityTreeSnapshot>(); });
    services.accountName = loginName();
    if (auto recognizer = VoiceConversationHeaderRecognizer::fromPlatform(platform)) {
        // The function shares ownership of the recognizer, so the recognizer lives as long as some
        // copy of the services does, including copies held by work on other threads.
        services.headerTitle = [recognizer](quint32 windowID, qint64 processID, QString bundle) {
            return recognizer->title(windowID, processID, std::move(bundle));
        };
        services.readsHeader = &VoiceConversationHeaderRecognizer::readsHeader;
    }
    return std::make_shared<WindowVoiceInputAdapter>(std::move(services));
}

bool WindowVoiceInputAdapter::supports(const QString& bundleIdentifier)
{
    // No list of known applications: a bundle identifier is enough, which is also what
    // `probeWindow` demands of the frontmost application.
    return !bundleIdentifier.isEmpty();
}

QString WindowVoiceInputAdapter::decimalSeconds(double seconds)
{
    return LogNumbers::shortestDecimal(seconds);
}

QString WindowVoiceInputAdapter::instanceText(const RunningApplication& application)
{
    // Read once per process, because the text must stay the same for the whole run of an
    // application: it is part of `WindowProbe::key()`. Linux derives btime from the wall clock, so
    // reading it again after a clock change could make an unchanged window look like another one.
    static const std::optional<qint64> booted = bootTime();
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // A start time of 0 counts as unknown. The process id still tells running applications apart,
    // though the system may reuse it after the process has ended.
    if (application.startTime == 0 || !booted || ticksPerSecond <= 0)
        return QStringLiteral("pid:") + QString::number(application.processIdentifier);
    // The start time is in clock ticks since boot. With a boot at 1700000000, 12345 ticks and 100
    // ticks per second the result is 1700000123.45; the conversion to double keeps the fraction
    // that an integer division would drop.
    const double launched = double(*booted) + double(application.startTime) / double(ticksPerSecond);
    return decimalSeconds(launched);
}

QString WindowVoiceInputAdapter::loginName()
{
    // `getpwuid` returns a pointer to storage that later calls may overwrite, so the name is
    // copied into a QString at once. If the user has no entry, the USER variable is used, and the
    // name is empty when that is not set either.
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

std::optional<WindowProbe> WindowVoiceInputAdapter::windowProbe()
{
    // Blocks the calling thread until the window list and the accessibility readings are back; the
    // coroutines use `probeOffTheMainThread` instead.
    return probeWindow(m_services);
}

// Takes one reading of the frontmost window, or returns nothing if a part it cannot do without is
// missing: the application, the window list, a window number or an element to search. It works on
// `services` alone, so it can run on a pool thread while the adapter is destroyed.
std::optional<WindowProbe> WindowVoiceInputAdapter::probeWindow(const Services& services)
{
    AccessibilityService& service = *services.accessibility;
    // Comes first, so that while secure input is on the probe ends before it asks for the
    // application, its window or its focused field.
    if (service.isSecureEventInputEnabled())
        return std::nullopt;
    const std::optional<RunningApplication> application = services.applications->frontmost();
    if (!application || !application->bundleIdentifier || application->bundleIdentifier->isEmpty())
        return std::nullopt;
    const ConversationIdentityReader reader(service, *services.clock);
    // The window list, the window's readings and the focused input wait on three different
    // peers: asked side by side, the probe takes the longest of them, not their sum. Each
    // reading is bounded by its own time-outs. The side readings run on the pool's sleeping
    // threads, never on threads started for them.
    QFuture<std::optional<ShareableContentSnapshot>> listing = AccessibilityCalls::alongside([&services] {
        // A capture failure becomes an empty optional, which ends the probe at the check of
        // `content` after the other readings are done.
        try {
            return std::optional(services.windows->current());
        } catch (const ScreenCaptureFailure&) {
            return std::optional<ShareableContentSnapshot>();
        }
    });
    QFuture<std::optional<AccessibleElement>> inputReading = AccessibilityCalls::alongside([&] {
        AccessibilityService::ReadBatch batch(service);
        return reader.focusedInput(*application);
    });

    std::optional<AccessibleElement> applicationElement;
    std::optional<AccessibleElement> focusedWindow;
    std::optional<QString> focusedTitle;
    std::optional<QRectF> focusedFrame;
    {
        AccessibilityService::ReadBatch batch(service);
        applicationElement = service.applicationElement(application->processIdentifier, windowReadTimeout);
        // These readings depend on one another: the window is asked of the application element,
        // and the title and frame of the window. They therefore run in sequence here, while the
        // two independent readings run alongside.
        if (applicationElement)
            focusedWindow = AccessibilityTreeReader::elementAttribute(service, *applicationElement,
                AccessibilityAttribute::focusedWindow, windowReadTimeout);
        if (focusedWindow) {
            focusedTitle = reader.stringAttribute(*focusedWindow, AccessibilityAttribute::title, windowReadTimeout);
            focusedFrame = reader.accessibilityFrame(*focusedWindow, windowReadTimeout);
        }
    }
    // Both side readings hold references to `services` or to locals of this function, so they must
    // have finished before it returns. Do not put an early return between their start and these
    // two waits.
    listing.waitForFinished();
    inputReading.waitForFinished();
    const std::optional<ShareableContentSnapshot> content = listing.result();
    std::optional<AccessibleElement> input = inputReading.result();
    if (!content)
        return std::nullopt;

    QList<VoiceInputWindowCandidate> candidates;
    for (const ShareableWindow& window : content->windows) {
        // Leaves the windows of the frontmost process that are on screen and in layer 0. Windows
        // of other applications must not take part, since the choice below goes by frame and could
        // hit one that happens to lie in the same place.
        if (!window.onScreen || window.ownerProcessID != application->processIdentifier || window.layer != 0)
            continue;
        // The window list carries no titles: windows are told apart by their frames.
        candidates.append({int(window.windowID), std::nullopt, window.frame.isValid() ? std::optional(window.frame) : std::nullopt});
    }
    // The last argument tells the selection whether the application reported a focused window at
    // all, which an empty title and frame alone would not show.
    const std::optional<int> number
        = VoiceInputWindowSelection::number(candidates, focusedTitle, focusedFrame, focusedWindow.has_value());
    if (!number)
        return std::nullopt;
    // Without a focused window the application element stands for it; without even that
    // there is nothing to search.
    const std::optional<AccessibleElement> window = focusedWindow ? focusedWindow : applicationElement;
    if (!window)
        return std::nullopt;

    WindowProbe probe;
    probe.application = *application;
    // Lower-cased before it enters the key, so two spellings of the identifier that differ only in
    // case still give equal keys.
    probe.bundle = application->bundleIdentifier->toLower();
    probe.instance = instanceText(*application);
    probe.number = *number;
    probe.window = *window;
    // May be empty. A window without a readable focused input is still a valid probe;
    // `probeIsCurrent` then has only the window to compare.
    probe.input = std::move(input);
    return probe;
}

QCoro::Task<std::optional<WindowProbe>> WindowVoiceInputAdapter::probeOffTheMainThread() const
{
    // The closure owns a copy of the services, which keeps them alive until the pool thread is
    // done, even if the adapter is gone by then.
    auto probing = AccessibilityCalls::run([services = m_services] { return probeWindow(services); });
    co_return co_await std::move(probing);
}

// Probes again and tells whether the user is still in the same window and field. `earlier` is
// taken by value because the coroutine suspends, and a reference to the caller's probe might no
// longer be valid when it resumes.
QCoro::Task<bool> WindowVoiceInputAdapter::probeIsCurrent(WindowProbe earlier) const
{
    auto probing = probeOffTheMainThread();
    const std::optional<WindowProbe> now = co_await std::move(probing);
    if (!now || now->key() != earlier.key())
        co_return false;
    // No input was known earlier, so the equal window key decides, even if an input can be read
    // now. In the opposite case, an earlier input that can no longer be read, the answer is false.
    if (!earlier.input)
        co_return true;
    co_return now->input && *now->input == *earlier.input;
}

VoiceConversationLocation WindowVoiceInputAdapter::location(const WindowProbe& probe,
    const std::optional<ConversationIdentity>& identity) const
{
    return location(m_services, probe, identity);
}

// Turns a probe and an optional identity into the answer. A selected row gives conversation scope
// and no reason. A chat header gives it only if its title can identify the target. Otherwise the
// scope is the window with the reason "window_only", and the digest of the identity, if there is
// one, still goes into the target as context.
VoiceConversationLocation WindowVoiceInputAdapter::location(const Services& services, const WindowProbe& probe,
    const std::optional<ConversationIdentity>& identity)
{
    const QString source = identity ? identity->source : sourceWindow;
    const VoiceConversationScope scope = identity && identity->source == ConversationIdentity::selectedConversation
        ? VoiceConversationScope::conversation
        : VoiceConversationScope::window;
    const QString applicationName = probe.application.localizedName.value_or(probe.bundle);
    const std::optional<QString> context
        = identity ? std::optional(ConversationIdentityReader::conversationDigest(*identity)) : std::nullopt;
    const VoiceChatTarget target = VoiceChatTarget::windowInput(applicationName, probe.bundle, services.accountName,
        probe.instance, QString::number(probe.number), context, scope, source,
        identity ? identity->displayName : std::nullopt);
    // If the title does not yield a target, control falls through to the window answer below,
    // whose source is then still the chat header.
    if (identity && identity->source == ConversationIdentity::chatHeader && identity->displayName) {
        if (auto titled = target.identifiedByTitle(*identity->displayName, ConversationIdentity::chatHeader))
            return {*titled, VoiceConversationScope::conversation, ConversationIdentity::chatHeader, reasonIdentifiedByTitle};
    }
    return {target, scope, source,
        scope == VoiceConversationScope::conversation ? std::nullopt : std::optional(reasonWindowOnly)};
}

// Carries no target, so a caller cannot assign the text to a conversation the user may have left
// while the lookup was running.
VoiceConversationLocation WindowVoiceInputAdapter::changedDuringRecognition()
{
    return {std::nullopt, VoiceConversationScope::unavailable, sourceValidation,
        QStringLiteral("target_changed_during_recognition")};
}

VoiceConversationLocation WindowVoiceInputAdapter::immediateLocation(const Services& services,
    const std::optional<CachedSelection>& cached)
{
    const std::optional<WindowProbe> probe = probeWindow(services);
    if (!probe)
        return {std::nullopt, VoiceConversationScope::unavailable, sourceAccessibility,
            QStringLiteral("focused_window_unavailable")};
    // The remembered location holds for the same window of the same run and only while its row is
    // still selected. The key is compared first, which spares the accessibility reading when the
    // window is another one. If either test fails the answer is the bare window; no search is
    // started and the cache is not changed.
    if (cached && cached->windowKey == probe->key()
        && ConversationIdentityReader(*services.accessibility, *services.clock)
               .selectionIsCurrent(cached->identity, probe->application))
        return cached->location;
    return location(services, *probe, std::nullopt);
}

VoiceConversationLocation WindowVoiceInputAdapter::currentLocationImmediately()
{
    return immediateLocation(m_services, m_cachedSelection);
}

QCoro::Task<VoiceConversationLocation> WindowVoiceInputAdapter::currentLocationQuickly()
{
    // Copies only: the adapter may be gone when the reading returns.
    auto work = [services = m_services, cached = m_cachedSelection] { return immediateLocation(services, cached); };
    auto reading = AccessibilityCalls::run(std::move(work));
    // No member is used after this suspension, so `m_alive` need not be checked here.
    co_return co_await std::move(reading);
}

QCoro::Task<VoiceConversationLocation> WindowVoiceInputAdapter::currentAXLocation()
{
    // The newest lookup is the one that counts, in the order they were asked for.
    const QUuid generation = QUuid::createUuid();
    m_lookupGeneration = generation;
    // The weak pointer lives in the coroutine's own frame and can be asked even after the adapter
    // is destroyed. Once it has expired, no member may be touched any more, and that includes
    // calling `axLocation`.
    const std::weak_ptr<int> alive = m_alive;
    auto probing = probeOffTheMainThread();
    std::optional<WindowProbe> probe = co_await std::move(probing);
    if (alive.expired())
        co_return changedDuringRecognition();
    auto lookup = axLocation(std::move(probe), generation);
    co_return co_await std::move(lookup);
}

// The caller must have stored `generation` in `m_lookupGeneration` beforehand, or the lookup
// answers "changed" after its search. The order is: search the tree, check that the window is
// still current, fall back on the remembered row if the search found nothing, and confirm a found
// row before remembering it.
QCoro::Task<VoiceConversationLocation> WindowVoiceInputAdapter::axLocation(std::optional<WindowProbe> probe, QUuid generation)
{
    const std::weak_ptr<int> alive = m_alive;
    // The probe failed, so the quick reading probes once more. It returns either a location or
    // "focused_window_unavailable".
    if (!probe) {
        auto reading = currentLocationQuickly();
        co_return co_await std::move(reading);
    }
    std::optional<ConversationIdentity> remembered;
    if (m_cachedSelection && m_cachedSelection->windowKey == probe->key())
        remembered = m_cachedSelection->identity;

    // Runs on the worker: values and shared services only, never this object.
    std::function<std::optional<ConversationIdentity>()> search
        = [accessibility = m_services.accessibility, clock = m_services.clock, probe = *probe,
              remembered]() -> std::optional<ConversationIdentity> {
        const ConversationIdentityReader reader(*accessibility, *clock);
        // The quick way out: if the row remembered for this window is still selected, the tree
        // need not be searched.
        if (remembered && reader.selectionIsCurrent(*remembered, probe.application))
            return remembered;
        // Has to come before the two searches, because they read the tree that this call may make
        // available.
        if (const auto application = accessibility->applicationElement(probe.application.processIdentifier,
                ConversationIdentityReader::focusTimeout))
            AccessibilityTreeReader::enableEnhancedAccessibilityIfNeeded(*accessibility, *application, probe.application);
        // The selected row is tried before the header because it is the stronger evidence: it
        // alone gives conversation scope without a usable title, and it alone is remembered for
        // later readings.
        if (auto identity = reader.selectedConversationIdentity(probe.window, probe.application))
            return identity;
        return reader.headerConversationIdentity(probe.window, probe.application);
    };
    auto searched = m_services.worker->perform<ConversationIdentity>(searchTimeoutMilliseconds, std::move(search));
    const std::optional<ConversationIdentity> identity = co_await std::move(searched);
    // `alive` must be tested first, since `m_lookupGeneration` is a member of an object that may
    // be gone. If lookup B starts while the search of lookup A is running, B replaces the
    // generation; A then answers "changed" here and leaves the cache as it is.
    if (alive.expired() || m_lookupGeneration != generation)
        co_return changedDuringRecognition();
    // A search with nothing to read of the application found nothing of the window: the
    // probe it started from is the answer, and probing again would only repeat it.
    if (remembered || ConversationIdentityReader::searchesWindows(probe->bundle)) {
        // The search took time, during which the user may have moved to another window or field.
        // Its result belongs to the window of the probe, so it counts only if a new probe agrees.
        auto checking = probeIsCurrent(*probe);
        const bool current = co_await std::move(checking);
        if (alive.expired() || m_lookupGeneration != generation || !current)
            co_return changedDuringRecognition();
    }

    // Only a row remembered for this window can make the immediate reading a conversation;
    // without one it would be a fourth probe of the window just found current.
    if (!identity && m_cachedSelection && m_cachedSelection->windowKey == probe->key()) {
        auto reading = currentLocationQuickly();
        const VoiceConversationLocation immediate = co_await std::move(reading);
        if (alive.expired())
            co_return changedDuringRecognition();
        // The remembered row was confirmed by the immediate reading although the search returned
        // nothing, so its conversation is used. Any other result is dropped and the window of the
        // probe becomes the answer.
        if (immediate.scope == VoiceConversationScope::conversation && immediate.target) {
            const VoiceChatTarget& target = *immediate.target;
            m_logger.log([&]() -> QString {
                return QStringLiteral("voiceConversation recognition revalidated reason=ax_lookup_incomplete scope=")
                    + target.scopeDescription() + QStringLiteral(" source=") + target.scopeSource + QStringLiteral(" window=")
                    + target.windowIdentifier + QStringLiteral(" scopeDigest=") + target.scopeDigest();
            });
            co_return immediate;
        }
    }

    const VoiceConversationLocation found = location(*probe, identity);
    if (found.scope == VoiceConversationScope::conversation && identity
        && identity->source == ConversationIdentity::selectedConversation) {
        // The check above compared the window and the input, not the row. Switching conversations
        // inside one window can leave both unchanged, so the row itself is read once more before
        // it is reported and remembered.
        auto confirming = AccessibilityCalls::run(
            [accessibility = m_services.accessibility, clock = m_services.clock, identity = *identity,
                application = probe->application] {
                return ConversationIdentityReader(*accessibility, *clock).selectionIsCurrent(identity, application);
            });
        const bool stillSelected = co_await std::move(confirming);
        if (alive.expired())
            co_return changedDuringRecognition();
        if (stillSelected) {
            // Key, identity and location are stored together: `immediateLocation` needs the first
            // two to test the entry and returns the third as it stands.
            m_cachedSelection = CachedSelection {probe->key(), *identity, found};
            co_return found;
        }
        // The row is no longer selected, so neither the old entry nor the window is offered: the
        // answer has no target, and the next lookup has to search again.
        m_cachedSelection.reset();
        co_return VoiceConversationLocation {std::nullopt, VoiceConversationScope::unavailable, sourceValidation,
            QStringLiteral("selection_changed_during_recognition")};
    }
    // Reached when no selected row was found. Clearing the entry makes later immediate readings
    // report the window, and a conversation known only by its header is not remembered either.
    m_cachedSelection.reset();
    co_return found;
}

QCoro::Task<VoiceConversationLocation> WindowVoiceInputAdapter::currentLocation()
{
    const QUuid generation = QUuid::createUuid();
    m_lookupGeneration = generation;
    const std::weak_ptr<int> alive = m_alive;
    auto probing = probeOffTheMainThread();
    const std::optional<WindowProbe> probe = co_await std::move(probing);
    if (alive.expired())
        co_return changedDuringRecognition();
    // Calls `axLocation` directly instead of `currentAXLocation`, because the same probe is needed
    // again below for the header reading and the check that follows it.
    auto lookup = axLocation(probe, generation);
    const VoiceConversationLocation ax = co_await std::move(lookup);
    if (alive.expired())
        co_return changedDuringRecognition();
    // The header is read only if it can add something. A conversation that is already known, or an
    // answer without a target such as "changed", is returned as it is.
    if (!probe || ax.scope == VoiceConversationScope::conversation || !ax.target || ax.target->conversationTarget)
        co_return ax;
    bool numeric = false;
    const QString& windowIdentifier = ax.target->windowIdentifier;
    // `toUInt` alone would also accept text such as "+12" or " 12 ", so the characters are checked
    // as well. "41943043" passes both tests; "4294967296" has only digits but does not fit into 32
    // bits, which leaves `numeric` false.
    const bool digitsOnly = !windowIdentifier.isEmpty()
        && std::all_of(windowIdentifier.cbegin(), windowIdentifier.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const uint windowID = windowIdentifier.toUInt(&numeric);
    if (!digitsOnly || !numeric || !m_services.headerTitle)
        co_return ax;

    const double start = m_services.clock->uptime();
    auto recognition = m_services.headerTitle(windowID, probe->application.processIdentifier, probe->bundle);
    const VoiceConversationVisualTitle visual = co_await std::move(recognition);
    if (alive.expired())
        co_return changedDuringRecognition();
    // Written before the window is checked again, so a line with identified=true can belong to a
    // lookup that still answers "changed". The title itself is not logged.
    m_logger.log([&]() -> QString {
        // Rounded down to whole milliseconds: 0.1239 seconds are logged as 123.
        const qint64 elapsed = qint64(std::floor((m_services.clock->uptime() - start) * 1000));
        return QStringLiteral("voiceConversation recognition stage=visual_lookup window=") + QString::number(windowID)
            + QStringLiteral(" reason=") + visual.reason + QStringLiteral(" identified=")
            + (visual.title ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" elapsedMs=")
            + QString::number(elapsed);
    });
    // A recognition that looked at no window leaves the window as the search just found it.
    if (!m_services.readsHeader || m_services.readsHeader(probe->bundle)) {
        // The title was read from the window of the first probe. It may be attached to the target
        // only if that window and its input are still the current ones.
        auto checking = probeIsCurrent(*probe);
        const bool current = co_await std::move(checking);
        if (alive.expired() || !current)
            co_return changedDuringRecognition();
    }
    if (visual.title) {
        // If the title cannot identify the target, the accessibility answer is returned with its
        // own reason.
        if (auto titled = ax.target->identifiedByTitle(*visual.title, sourceOcrHeader))
            co_return VoiceConversationLocation {*titled, VoiceConversationScope::conversation, sourceOcrHeader, reasonIdentifiedByTitle};
        co_return ax;
    }
    // No title was read: the window stays the answer, but the reason now says why the header
    // reading gave none, in place of the one from the accessibility lookup.
    co_return VoiceConversationLocation {ax.target, ax.scope, ax.source, visual.reason};
}

std::optional<VoiceChatTarget> WindowVoiceInputAdapter::currentTargetImmediately()
{
    return currentLocationImmediately().target;
}

QCoro::Task<std::optional<VoiceChatTarget>> WindowVoiceInputAdapter::currentTarget()
{
    auto lookup = currentLocation();
    const VoiceConversationLocation found = co_await std::move(lookup);
    // Drops scope and reason, so an empty result can mean that no window was found or that
    // something changed during the lookup.
    co_return found.target;
}

void WindowVoiceInputAdapter::observeZenuInsertion(const QString& text, const VoiceChatTarget& target, EditedTextHandler onEditedText)
{
    m_follower->start(text, target, std::move(onEditedText));
}

void WindowVoiceInputAdapter::cancelPending()
{
    // Ends only the following of a pasted text. Lookups already under way go on, as their
    // generation is not touched.
    m_follower->cancel();
}

QList<EvaluationNavigationChoice> WindowVoiceInputAdapter::evaluationNavigationChoices()
{
    const std::optional<WindowProbe> probe = windowProbe();
    // Needs a remembered row as the starting point, so the list stays empty until a lookup has
    // confirmed a selected row.
    if (!probe || !m_cachedSelection)
        return {};
    return EvaluationNavigation::choices(*m_services.accessibility, *m_services.clock, probe->bundle, m_cachedSelection->identity);
}

bool WindowVoiceInputAdapter::selectForEvaluation(const EvaluationNavigationChoice& choice)
{
    // The frontmost application is read at the moment of pressing, not at the time the choices
    // were listed.
    return EvaluationNavigation::select(*m_services.accessibility, m_services.applications->frontmost(), choice);
}
