/*
 * Follows the focused input field after a text was entered and hands the user's later edits of it
 * to a handler. start() cancels any earlier run, then launches follow(), a coroutine that binds to
 * the field in focus and polls it. Slow accessibility reads go through AccessibilityCalls::run,
 * and the coroutine judges their results once it resumes. The loop ends on cancellation, the time
 * limit, secure input, a change of window, conversation or focus, or text that no longer relates.
 * The follower and the coroutine share one Run, through which cancel() reaches a suspended loop.
 */
#include "screen/VoiceEditFollower.h"

#include "diagnostics/AppLogger.h"
#include "llm/client/CancellationToken.h"
#include "llm/sentcontext/VoiceInputEditCapture.h"
#include "platform/AccessibilityCalls.h"
#include "platform/AccessibilityService.h"
#include "platform/AnnouncedFieldChanges.h"
#include "platform/Clock.h"
#include "platform/RunningApplications.h"
#include "screen/ocr/ConversationIdentityReader.h"

namespace {

// One reading of the followed field.
struct FieldReading {
    std::optional<AccessibleElement> input;
    bool composing = false;
    // Unset when the focus is elsewhere, a composition is open or the value could not be read; the
    // field-only reading gives an empty field as an empty string instead.
    std::optional<QString> text;
};

FieldReading readField(AccessibilityService& service, const Clock& clock, const RunningApplication& application,
    const AccessibleElement& followed)
{
    const ConversationIdentityReader reader(service, clock);
    FieldReading reading;
    reading.input = reader.focusedInput(application);
    // A lookup that finds no focused input also differs from the followed element, so both cases
    // return with no text, and the loop then stops at its own focus comparison.
    if (reading.input != followed)
        return reading;
    // Asked before the value, because text still being composed is provisional and would look like
    // an edit. A marked range of length 2 means composing; length 0 or a failed read goes on to
    // the value.
    const AccessibleRead marked = service.read(followed, AccessibilityAttribute::markedTextRange, ConversationIdentityReader::focusTimeout);
    if (const auto* range = std::get_if<AccessibleTextRange>(&marked.value);
        marked.error == AccessibilityError::success && range && range->length > 0) {
        reading.composing = true;
        return reading;
    }
    reading.text = reader.stringAttribute(followed, AccessibilityAttribute::value, ConversationIdentityReader::focusTimeout);
    return reading;
}

// The followed field alone, while the focus has stayed on it: no composition to ask for
// where the backend knows none, and its text.
FieldReading readFieldOnly(AccessibilityService& service, const AccessibleElement& followed)
{
    FieldReading reading;
    // Filled in without a lookup, so that the loop's focus comparison passes for this kind of
    // reading.
    reading.input = followed;
    const AccessibleRead marked = service.read(followed, AccessibilityAttribute::markedTextRange, ConversationIdentityReader::focusTimeout);
    if (const auto* range = std::get_if<AccessibleTextRange>(&marked.value);
        marked.error == AccessibilityError::success && range && range->length > 0) {
        reading.composing = true;
        return reading;
    }
    const AccessibleRead value = service.fieldValue(followed, ConversationIdentityReader::focusTimeout);
    if (const auto* text = std::get_if<QString>(&value.value); value.error == AccessibilityError::success && text)
        reading.text = *text;
    return reading;
}

// One poll: whether the user left the followed conversation, secure input, and the field.
struct PollReading {
    bool left = false;
    bool secure = false;
    // The focus and the location were looked up.
    bool everything = true;
    FieldReading field;
};

void logUnavailable(AppLogger& logger, const char* reason)
{
    logger.log([&]() -> QString {
        return QStringLiteral("voiceSentContext edit_tracking_unavailable reason=") + QLatin1String(reason)
            + QStringLiteral(" original_retained=true");
    });
}

} // namespace

// State shared by the follower and its coroutine. follow() works from this instead of the
// follower's m_ members, so a loop that is still suspended when the follower restarts or goes away
// keeps valid state. The raw pointers are borrowed: what they point to must outlive the loop,
// which can resume after cancel().
struct VoiceEditFollower::Run {
    std::shared_ptr<CancellationToken> token;
    // Set once the follower ended by itself.
    bool ended = false;
    AccessibilityService* service = nullptr;
    RunningApplications* applications = nullptr;
    Clock* clock = nullptr;
    AppLogger* logger = nullptr;
    Lookups lookups;
    QString text;
    VoiceChatTarget target;
    VoiceConversationLocator::EditedTextHandler onEditedText;
};

VoiceEditFollower::VoiceEditFollower(AccessibilityService& service, RunningApplications& applications, Clock& clock, Lookups lookups,
    AppLogger& logger)
    : m_service(service)
    , m_applications(applications)
    , m_clock(clock)
    , m_lookups(std::move(lookups))
    , m_logger(logger)
{
}

VoiceEditFollower::~VoiceEditFollower()
{
    // This does not wait for the coroutine; it ends by itself at its next look at the token.
    cancel();
}

void VoiceEditFollower::start(const QString& text, const VoiceChatTarget& target, VoiceConversationLocator::EditedTextHandler onEditedText)
{
    cancel();
    auto run = std::make_shared<Run>();
    run->token = CancellationToken::make();
    run->service = &m_service;
    run->applications = &m_applications;
    run->clock = &m_clock;
    run->logger = &m_logger;
    run->lookups = m_lookups;
    run->text = text;
    run->target = target;
    run->onEditedText = std::move(onEditedText);
    // Set before the pointer is moved into follow(), which begins running inside this call and
    // returns here at its first suspension.
    m_run = run;
    // The task runs on by itself once its handle is dropped; the token ends it.
    QCoro::Task<> task = follow(std::move(run));
}

void VoiceEditFollower::cancel()
{
    if (m_run)
        m_run->token->cancel();
    // Drops just the follower's share; the coroutine's own pointer keeps the Run alive until it
    // returns.
    m_run.reset();
}

bool VoiceEditFollower::isFollowing() const
{
    // A run that ended by itself stays in m_run, so the pointer alone does not tell; the ended
    // flag does.
    return m_run && !m_run->ended && !m_run->token->isCancelled();
}

QCoro::Task<> VoiceEditFollower::follow(std::shared_ptr<Run> run)
{
    // Marks the end from a destructor, so that each co_return below, and an exception too, makes
    // isFollowing() false without a line of its own.
    struct EndMark {
        Run& run;
        ~EndMark() { run.ended = true; }
    } endMark {*run};
    const std::shared_ptr<CancellationToken> token = run->token;
    AccessibilityService* service = run->service;
    Clock* clock = run->clock;

    // Trust, secure input, the application in front and its focused input wait on other
    // processes: read together off the main thread, each read bounded by its time-out.
    struct Opening {
        bool refused = false;
        std::optional<RunningApplication> application;
        std::optional<AccessibleElement> input;
    };
    RunningApplications* applications = run->applications;
    auto open = [service, clock, applications] {
        Opening opening;
        AccessibilityService::ReadBatch batch(*service);
        opening.refused = !service->isTrusted() || service->isSecureEventInputEnabled();
        if (opening.refused)
            return opening;
        opening.application = applications->frontmost();
        if (opening.application)
            opening.input = ConversationIdentityReader(*service, *clock).focusedInput(*opening.application);
        return opening;
    };
    // Task and closure are named locals because GCC 12 destroys a closure temporary inside a
    // co_await twice.
    auto opened = AccessibilityCalls::run(std::move(open));
    const Opening opening = co_await std::move(opened);
    // Cancellation can arrive during any suspension, so the token is looked at again after the
    // wait, before anything is logged or acted on.
    if (token->isCancelled())
        co_return;
    if (opening.refused) {
        logUnavailable(*run->logger, "accessibility_or_secure_input");
        co_return;
    }
    const std::optional<RunningApplication> application = opening.application;
    const std::optional<AccessibleElement> input = opening.input;
    if (!application || !input) {
        logUnavailable(*run->logger, "focused_input_unavailable");
        co_return;
    }

    // What the followed field announces spares the readings of a poll.
    AnnouncedFieldChanges announced(*service, *input);
    VoiceInputEditCapture capture(run->text);
    // The limit and the grace both count from here, after the opening reads, not from the call of
    // start().
    const double start = clock->uptime();
    const double limit = std::chrono::duration<double>(followingLimit).count();
    const double grace = std::chrono::duration<double>(bindingGrace).count();
    const bool titleScoped = run->target.isTitleScoped();
    const std::chrono::milliseconds interval = titleScoped ? titleScopedPollInterval : pollInterval;
    bool unreadableLogged = false;

    while (true) {
        // Looked at before the sleep, so the last pass can end past the limit by one interval plus
        // its reads.
        if (token->isCancelled() || clock->uptime() - start >= limit)
            co_return;
        auto wait = clock->sleep(interval);
        co_await std::move(wait);
        if (token->isCancelled())
            co_return;

        // A title-scoped location is looked up each time: a title changes without the focus.
        const AnnouncedFieldChanges::Marks marks = announced.marks();
        const AnnouncedFieldChanges::Need need = titleScoped ? AnnouncedFieldChanges::Need::everything : announced.need(marks);
        if (need == AnnouncedFieldChanges::Need::nothing)
            continue;
        const bool fieldOnly = need == AnnouncedFieldChanges::Need::field;

        // The location, secure input and the field, read in one trip where the lookup can
        // run off the main thread; a title-scoped lookup runs first on its own. While the
        // focus stays on the field, the same window is in front: the field alone is read.
        std::optional<VoiceConversationLocation> location;
        // Stays empty for a title-scoped target, for a field-only poll and when the lookup has to
        // run on this thread; the closure below then skips the location.
        std::function<VoiceConversationLocation()> detached;
        if (titleScoped) {
            auto lookup = run->lookups.full();
            location = co_await std::move(lookup);
        } else if (!fieldOnly) {
            if (run->lookups.detached)
                detached = run->lookups.detached();
            if (!detached)
                location = run->lookups.immediate();
        }
        if (token->isCancelled())
            co_return;
        // Another window or conversation is in front.
        if (location && location->target != run->target)
            co_return;
        const AccessibleElement followed = *input;
        const VoiceChatTarget target = run->target;
        // Captures copies and borrowed pointers rather than the Run, since it executes away from
        // the coroutine's thread.
        auto work = [service, clock, application, followed, detached, target, fieldOnly] {
            if (fieldOnly) {
                PollReading poll;
                poll.everything = false;
                poll.field = readFieldOnly(*service, followed);
                // An open composition or any text, even empty, settles a field-only poll.
                // Otherwise the closure falls through to the full reading, which looks the focus
                // up again.
                if (poll.field.text || poll.field.composing)
                    return poll;
            }
            AccessibilityService::ReadBatch batch(*service);
            // The field's own reads go out at once, answered while the window is looked up.
            service->readAhead(followed, {AccessibilityAttribute::role, AccessibilityAttribute::value},
                ConversationIdentityReader::focusTimeout);
            PollReading poll;
            if (detached) {
                poll.left = detached().target != target;
                if (poll.left)
                    return poll;
            }
            poll.secure = service->isSecureEventInputEnabled();
            if (!poll.secure)
                poll.field = readField(*service, *clock, *application, followed);
            return poll;
        };
        auto read = AccessibilityCalls::run(std::move(work));
        const PollReading poll = co_await std::move(read);
        if (token->isCancelled() || poll.left || poll.secure)
            co_return;
        // The marks handed back are those taken before the reads. Fresh ones would count a change
        // announced during the reading as already read.
        if (poll.everything)
            announced.readEverything(marks, poll.field.input);
        else
            announced.readField(marks);
        const FieldReading& reading = poll.field;
        if (reading.input != input)
            co_return;
        // Treated as passing: the poll is skipped without feeding the capture, so half-composed
        // text is not compared, and the log line appears once per run.
        if (reading.composing || !reading.text) {
            if (!unreadableLogged)
                logUnavailable(*run->logger, "input_unreadable_or_composing");
            unreadableLogged = true;
            continue;
        }

        const VoiceInputEditCapture::Observation observation = capture.observe(*reading.text);
        switch (observation.kind) {
        case VoiceInputEditCapture::Observation::Kind::baseline:
            run->logger->log([&]() -> QString { return QStringLiteral("voiceSentContext edit_tracking_bound scope=") + run->target.scopeDescription(); });
            break;
        case VoiceInputEditCapture::Observation::Kind::unchanged:
            break;
        case VoiceInputEditCapture::Observation::Kind::edited: {
            // Awaited inside the loop, so the next poll starts after the handler has finished; the
            // time limit keeps running meanwhile.
            auto handled = run->onEditedText(observation.text);
            co_await std::move(handled);
            break;
        }
        case VoiceInputEditCapture::Observation::Kind::cleared:
        case VoiceInputEditCapture::Observation::Kind::unrelated:
            // Before a baseline exists the entered text may not have reached the field yet, so a
            // mismatch is waited out. With start at 100 and a grace of, say, 3 seconds, a mismatch
            // at 102 continues and one at 103 ends the run. Once there is a baseline, the first
            // mismatch ends it.
            if (!capture.hasBaseline() && clock->uptime() - start < grace)
                break;
            run->logger->log([]() -> QString { return QStringLiteral("voiceSentContext edit_tracking_stopped reason=input_cleared_or_unrelated original_retained=true"); });
            co_return;
        }
    }
}
