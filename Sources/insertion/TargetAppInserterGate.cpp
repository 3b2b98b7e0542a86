// What the delivery reads of the target before the keystroke: its focus and field (read
// ahead or now), then the final gate right before the keys.

#include "insertion/PasteDelivery.h"
#include "insertion/ReadAgainWhenLate.h"
#include "insertion/SentenceSpacing.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/WithinLimit.h"

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

FocusedElementSnapshot readField(AccessibilityService& service, const AccessibleElement& element)
{
    return readAgainWhenLate(service, [&] { return FocusedElementSnapshot::read(service, element, EditableElementLocator::readTimeout); });
}

// The gate's reads of the target, on the pool.
struct GateReads {
    enum class Gate { holds, failed, timedOut };
    Gate gate = Gate::holds;
    const char* check = "";
    qint64 focusMs = 0;
    int focusReads = 0;
    std::optional<FocusedElementSnapshot> field;
    // The target's reads found a change (a time-out or the desktop's checks do not count).
    bool targetChanged = false;
};

GateReads readGate(AccessibilityService& service, qint64 pid, const std::optional<AccessibleElement>& focused,
    const std::optional<AccessibleElement>& editable)
{
    using Gate = GateReads::Gate;
    AccessibilityService::ReadBatch batch(service);
    GateReads result;
    const auto ends = [&result](Gate gate, const char* check) {
        result.gate = gate;
        result.check = check;
        result.targetChanged = gate == Gate::failed;
        result.field.reset();
        return result;
    };
    if (service.isSecureEventInputEnabled())
        return ends(Gate::failed, "secureInput");
    QElapsedTimer focusTime;
    focusTime.start();
    const AccessibilityFocusResolver::Snapshot focus = readAgainWhenLate(service, [&] {
        ++result.focusReads;
        return AccessibilityFocusResolver::resolve(service, nullptr, pid);
    });
    result.focusMs = focusTime.elapsed();
    if (isUnanswered(focus) && !(focus.permitsBestEffortPaste() && focus.element == focused))
        return ends(Gate::timedOut, "focusUnanswered");
    if (!focus.permitsBestEffortPaste())
        return ends(Gate::failed, "focusOwner");
    if (focus.element != focused)
        return ends(Gate::failed, "focusMoved");
    if (focused) {
        const FocusedElementSnapshot focusedFacts = readField(service, *focused);
        if (focusedFacts.unanswered)
            return ends(Gate::timedOut, "focusedUnanswered");
        if (InsertionGuards::insertionIssue(service, focusedFacts))
            return ends(Gate::failed, "focusedIssue");
        result.field = focusedFacts;
        if (editable && editable != focused) {
            result.field = readField(service, *editable);
            if (result.field->unanswered)
                return ends(Gate::timedOut, "editableUnanswered");
            if (InsertionGuards::insertionIssue(service, *result.field))
                return ends(Gate::failed, "editableIssue");
        }
    }
    // Once more, asked anew.
    service.refreshReadBatch();
    if (service.isSecureEventInputEnabled())
        return ends(Gate::failed, "secureInputAgain");
    return result;
}

// The same on the pool, within what is left of the deadline; the main thread waits for nothing.
QCoro::Task<GateReads> readGateOnPool(AccessibilityService* service, qint64 pid, std::optional<AccessibleElement> focused,
    std::optional<AccessibleElement> editable, DeliveryDeadline deadline, Clock* clock)
{
    // Shared rather than copied into the closure: GCC 12 warns of the optionals' moves there.
    const auto expected = std::make_shared<const std::pair<std::optional<AccessibleElement>, std::optional<AccessibleElement>>>(
        std::move(focused), std::move(editable));
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, pid, expected] { return readGate(*service, pid, expected->first, expected->second); };
    auto reading = AccessibilityCalls::run(std::move(work), deadline.remaining(), clock);
    const std::optional<GateReads> reads = co_await std::move(reading);
    if (reads)
        co_return *reads;
    GateReads unanswered;
    unanswered.gate = GateReads::Gate::timedOut;
    unanswered.check = "deadline";
    co_return unanswered;
}

} // namespace

DispatchRead DispatchRead::read(AccessibilityService& service, qint64 processIdentifier)
{
    AccessibilityService::ReadBatch batch(service);
    DispatchRead result;
    result.secureEventInput = service.isSecureEventInputEnabled();
    result.trusted = service.isTrusted();
    if (result.secureEventInput || !result.trusted || processIdentifier <= 0)
        return result;
    // An unseen focus would make the paste a blind one that nothing can verify.
    result.focus = readAgainWhenLate(service, [&] { return AccessibilityFocusResolver::resolve(service, nullptr, processIdentifier); });
    if (!result.focus.element)
        return result;
    const AccessibleElement focused = *result.focus.element;
    result.editable = AccessibilityFocusResolver::editableElement(service, focused).value_or(focused);
    // Each element read once; the guards decide on that. A field that does not answer is
    // left to the final gate, which never pastes into one.
    const auto issueOf = [&service](const FocusedElementSnapshot& facts) -> std::optional<InsertionGuards::InputIssue> {
        return facts.unanswered ? std::nullopt : InsertionGuards::insertionIssue(service, facts);
    };
    FocusedElementSnapshot facts = readField(service, focused);
    result.issue = issueOf(facts);
    if (!result.issue && *result.editable != focused) {
        facts = readField(service, *result.editable);
        result.issue = issueOf(facts);
    }
    // A terminal's text is its screen, not a sentence the paste goes on.
    if (!result.issue && !facts.unanswered && facts.role != QStringLiteral("AXTerminal"))
        result.beforeCaret = SentenceSpacing::tailBefore(facts.value, facts.selection ? std::optional<qint64>(facts.selection->location) : std::nullopt);
    return result;
}

std::optional<DispatchRead> TargetAppInserter::takePreparedFocus(qint64 processIdentifier, const PasteDelivery& delivery)
{
    const std::unique_ptr<RememberedTarget::ReadAhead> prepared = m_target->takeReadAhead();
    if (!prepared || prepared->processIdentifier != processIdentifier || !prepared->read.isFinished()
        || prepared->read.resultCount() == 0 || prepared->age.hasExpired(std::chrono::milliseconds(RememberedTarget::preparedLifetime).count()))
        return std::nullopt;
    DispatchRead read = prepared->read.result();
    // Only a reading that lets the paste go ahead stands in for the delivery's own: a
    // refusal is always decided on a fresh one.
    if (read.secureEventInput || !read.trusted || !read.focus.permitsBestEffortPaste() || read.issue
        || (delivery.expectedProcessID && read.focus.element != delivery.expectedFocus))
        return std::nullopt;
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] focusPrepared ageMs=%2").arg(delivery.shortID()).arg(prepared->age.elapsed());
    });
    read.readAhead = true;
    return read;
}

QCoro::Task<std::optional<QString>> TargetAppInserter::textBeforeCaret(std::shared_ptr<PasteDelivery> delivery)
{
    QPointer<TargetAppInserter> self(this);
    const std::optional<qint64> front = delivery->frontAtStart;
    if (!front || delivery->frontIsTerminal || isOwnKeyboardTarget(front))
        co_return std::nullopt;
    // Only a read made ahead tells it: the paste waits for no read of its own for a space.
    const RememberedTarget::ReadAhead* prepared = m_target->readAhead();
    if (!prepared || prepared->processIdentifier != *front
        || prepared->age.hasExpired(std::chrono::milliseconds(RememberedTarget::preparedLifetime).count()))
        co_return std::nullopt;
    // The space is a nicety: a read ahead still out a while gets the text as it is.
    const QFuture<DispatchRead> read = prepared->read;
    auto reading = WithinLimit::within(read, delivery->deadline.earlier(pasteReserve).cut(stallTime), m_services.clock);
    const std::optional<DispatchRead> answered = co_await std::move(reading);
    if (!self || !isActive(delivery) || !answered)
        co_return std::nullopt;
    if (answered->secureEventInput || !answered->trusted || answered->issue || !answered->focus.permitsBestEffortPaste())
        co_return std::nullopt;
    co_return answered->beforeCaret;
}

QCoro::Task<TargetAppInserter::Step<DispatchRead>> TargetAppInserter::readTarget(
    std::shared_ptr<PasteDelivery> delivery, std::optional<RunningApplication> application, bool mayUseReadAhead)
{
    QPointer<TargetAppInserter> self(this);
    const qint64 pid = application ? application->processIdentifier : 0;
    // The focus read while the text was still being made spares the delivery its reads;
    // the final gate then checks it.
    std::optional<DispatchRead> ahead = application && mayUseReadAhead ? takePreparedFocus(pid, *delivery) : std::nullopt;
    DispatchRead read;
    if (ahead) {
        read = std::move(*ahead);
    } else {
        AccessibilityService* service = m_services.accessibility;
        // Named: GCC 12 destroys a closure temporary inside a co_await twice.
        auto work = [service, pid] { return DispatchRead::read(*service, pid); };
        // A target that stops answering for a moment is read again while time is left; its
        // focus unseen for want of an answer is no focus to paste into blind.
        for (;;) {
            const double started = m_services.clock->uptime();
            auto reading = AccessibilityCalls::run(work, delivery->deadline.remaining(), m_services.clock);
            std::optional<DispatchRead> answered = co_await std::move(reading);
            if (!self || !isActive(delivery))
                co_return Halt {};
            const bool late = m_services.clock->uptime() - started > std::chrono::duration<double>(stallTime).count();
            if (!answered || isUnanswered(answered->focus) || late)
                noteStall(*delivery);
            // Just back from a stall, a focus that seems changed may be passing: read again.
            const bool seemsChanged = answered && !isUnanswered(answered->focus)
                && (!answered->focus.permitsBestEffortPaste()
                    || (delivery->expectedProcessID && answered->focus.element != delivery->expectedFocus));
            if (answered && !isUnanswered(answered->focus) && !(seemsChanged && settling(*delivery))) {
                read = std::move(*answered);
                break;
            }
            if (delivery->deadline.remaining() <= lookPoll)
                co_return refuse(TargetInsertionResult::retained(InsertionReason::gateTimedOut));
            co_await m_services.sleep(lookPoll);
            if (!self || !isActive(delivery))
                co_return Halt {};
        }
    }
    if (read.secureEventInput)
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::protectedInput));
    if (!read.trusted) {
        requestAccessibilityIfNeeded();
        co_return refuse(TargetInsertionResult::make(TargetInsertionResult::Kind::missingAccessibility));
    }
    if (!application || application->processIdentifier == m_services.applications->currentProcessIdentifier()
        || m_services.applications->isTerminated(*application))
        co_return refuse(TargetInsertionResult::make(TargetInsertionResult::Kind::noTargetApp));
    const QString shortID = delivery->shortID();
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] focusResolved %2").arg(shortID, read.focus.diagnosticDescription()); });
    if (!read.focus.permitsBestEffortPaste())
        co_return refuse(TargetInsertionResult::retained(InsertionReason::focusChanged));
    if (delivery->expectedProcessID && read.focus.element != delivery->expectedFocus)
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::focusChanged));
    if (read.issue)
        co_return refuse(TargetInsertionResult::blocked(InsertionGuards::reason(*read.issue)));
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] targetResolved path=nativePaste pid=%2 axVisible=%3 elapsedMs=%4")
            .arg(shortID)
            .arg(pid)
            .arg(flag(read.focus.element.has_value()))
            .arg(elapsedMs(*delivery));
    });
    co_return read;
}

QCoro::Task<TargetAppInserter::Step<TargetAppInserter::GateCheck>> TargetAppInserter::passGate(
    std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read)
{
    using Gate = GateReads::Gate;
    QPointer<TargetAppInserter> self(this);
    const QString shortID = delivery->shortID();
    const qint64 pid = application.processIdentifier;
    // The gate runs at the end of the dispatch delay, right before the keystroke: the
    // target's reads first, then the front application and the clipboard once more. A
    // target that stops answering for a while (busy, or frozen a moment) is read again as
    // long as time is left; one that never answered is a time-out, never a change.
    co_await m_services.sleep(delivery->dispatchAt.remaining());
    if (!self || !isActive(delivery))
        co_return Halt {};
    QElapsedTimer gateTime;
    gateTime.start();
    GateReads gate;
    for (int attempt = 1;; ++attempt) {
        auto reading = readGateOnPool(m_services.accessibility, pid, read.focus.element, read.editable, delivery->deadline, m_services.clock);
        gate = co_await std::move(reading);
        if (!self || !isActive(delivery))
            co_return Halt {};
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] finalGate readsMs=%2 focusMs=%3 focusReads=%4 attempt=%5")
                .arg(shortID)
                .arg(gateTime.elapsed())
                .arg(gate.focusMs)
                .arg(gate.focusReads)
                .arg(attempt);
        });
        if (read.readAhead && gate.targetChanged) {
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] focusPrepared outdated=true check=%2").arg(shortID, QLatin1String(gate.check)); });
            co_return GateCheck {std::nullopt, true};
        }
        if (gate.gate == Gate::holds) {
            const std::optional<RunningApplication> front = co_await frontAfterOwnMoment(delivery, pid, frontReturnWait);
            if (!self || !isActive(delivery))
                co_return Halt {};
            const std::optional<qint64> frontPid = front ? std::optional<qint64>(front->processIdentifier) : std::nullopt;
            if (!m_clipboard->holdsOurText())
                gate = {Gate::failed, "clipboard"};
            else if (!frontPid)
                gate = {Gate::timedOut, "frontmostUnanswered"};
            else if (*frontPid != pid)
                gate = {Gate::failed, "frontmost"};
            else if (isOwnKeyboardTarget(frontPid))
                gate = {Gate::failed, "ownKeyboard"};
            // The voice run waits for the result only so long; a late keystroke would land
            // after the text was said to be kept.
            else if (delivery->deadline.passed())
                gate = {Gate::timedOut, "deadline"};
        }
        if (gate.gate == Gate::timedOut)
            noteStall(*delivery);
        // A target just back from a stall may tell a passing focus: a change is read again
        // for a moment before it counts.
        const bool passing = gate.gate == Gate::failed && gate.targetChanged && settling(*delivery);
        if ((gate.gate != Gate::timedOut && !passing) || delivery->deadline.passed())
            break;
        co_await m_services.sleep(delivery->deadline.cut(lookPoll));
        if (!self || !isActive(delivery))
            co_return Halt {};
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] finalGate result=%2 check=%3 gateMs=%4 elapsedMs=%5")
            .arg(shortID,
                gate.gate == Gate::holds ? QStringLiteral("holds") : gate.gate == Gate::timedOut ? QStringLiteral("timedOut") : QStringLiteral("failed"),
                QString::fromLatin1(gate.check))
            .arg(gateTime.elapsed())
            .arg(elapsedMs(*delivery));
    });
    if (gate.gate == Gate::timedOut)
        co_return refuse(TargetInsertionResult::retained(InsertionReason::gateTimedOut));
    if (gate.gate == Gate::failed)
        co_return refuse(TargetInsertionResult::retained(InsertionReason::gateFailed));
    co_return GateCheck {gate.field, false};
}
