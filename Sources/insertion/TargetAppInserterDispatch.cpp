// The dispatch of a prepared paste: what it reads of the target, the final gate right
// before the keystroke, and the verification after it.

#include "insertion/PasteDelivery.h"
#include "insertion/ReadAgainWhenLate.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/input/TerminalPasteKey.h"

#include <QWidget>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

FocusedElementSnapshot readField(AccessibilityService& service, const AccessibleElement& element)
{
    return readAgainWhenLate(service, [&] { return FocusedElementSnapshot::read(service, element, EditableElementLocator::readTimeout); });
}

} // namespace

// One look at the target right before the keystroke.
struct TargetAppInserter::GateCheck {
    enum class Gate { holds, failed, timedOut };
    Gate gate = Gate::holds;
    const char* check = "";
    qint64 focusMs = 0;
    int focusReads = 0;
    // The field as the gate read it (value, selection, frame), when the gate holds.
    std::optional<FocusedElementSnapshot> field;
    // A check of the target's reads failed (a time-out or the desktop's checks do not count).
    bool targetChanged = false;
};

TargetAppInserter::DispatchRead TargetAppInserter::DispatchRead::read(AccessibilityService& service, qint64 processIdentifier)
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
    const auto issueOf = [&service](const AccessibleElement& element) -> std::optional<InsertionGuards::InputIssue> {
        const FocusedElementSnapshot facts = readField(service, element);
        return facts.unanswered ? std::nullopt : InsertionGuards::insertionIssue(service, facts);
    };
    result.issue = issueOf(focused);
    if (!result.issue && *result.editable != focused)
        result.issue = issueOf(*result.editable);
    return result;
}

std::optional<TargetAppInserter::DispatchRead> TargetAppInserter::takePreparedFocus(qint64 processIdentifier, const PasteDelivery& delivery)
{
    const std::unique_ptr<PreparedFocus> prepared = std::move(m_preparedFocus);
    if (!prepared || prepared->processIdentifier != processIdentifier || !prepared->read.isFinished()
        || prepared->read.resultCount() == 0 || prepared->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count()))
        return std::nullopt;
    DispatchRead read = prepared->read.result();
    // Only a reading that lets the paste go ahead stands in for the dispatch's own: a
    // refusal is always decided on a fresh one.
    if (read.secureEventInput || !read.trusted || !read.focus.permitsBestEffortPaste() || read.issue
        || (delivery.expectedProcessID && read.focus.element != delivery.expectedFocus))
        return std::nullopt;
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] focusPrepared ageMs=%2").arg(delivery.shortID()).arg(prepared->age.elapsed());
    });
    return read;
}

QCoro::Task<> TargetAppInserter::dispatchPaste(
    std::shared_ptr<PasteDelivery> delivery, CorrectionHandler onExternalCorrection, ObservationFinishedHandler onFinished)
{
    QPointer<TargetAppInserter> self(this);
    const QString shortID = delivery->shortID();
    if (!m_clipboard->holdsOurText()) {
        report(delivery, TargetInsertionResult::retained(InsertionReason::clipboardChanged));
        co_return;
    }
    // One look at the front application serves the checks below and names the target.
    const std::optional<RunningApplication> application = co_await frontAfterOwnMoment(delivery->expectedProcessID, frontWait(*delivery));
    if (!self || !isActive(delivery))
        co_return;
    const std::optional<qint64> front = application ? std::optional<qint64>(application->processIdentifier) : std::nullopt;
    logInsertionFocus(QStringLiteral("dispatch"), front);
    if (delivery->expectedProcessID && front != delivery->expectedProcessID) {
        report(delivery, TargetInsertionResult::blocked(InsertionReason::targetChanged));
        co_return;
    }
    if (isOwnKeyboardTarget(front)) {
        co_await finishDispatchDelay(*delivery);
        if (!self || !isActive(delivery))
            co_return;
        QWidget* window = ownInputWindow(front);
        const TargetInsertionResult result = window ? insertIntoNativeEditor(delivery->text, window->focusWidget(), false)
                                                    : TargetInsertionResult::blocked(InsertionReason::noActiveInput);
        if (result.kind == TargetInsertionResult::Kind::confirmed)
            co_await m_clipboard->end(UserClipboardOwner::Outcome::delivered);
        if (!self || !isActive(delivery))
            co_return;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] internalResolved elapsedMs=%2").arg(shortID).arg(elapsedMs(*delivery)); });
        report(delivery, result);
        co_return;
    }

    AccessibilityService* service = m_services.accessibility;
    const qint64 pid = application ? application->processIdentifier : 0;
    // The focus read while the text was still being made spares the dispatch its reads;
    // the final gate then checks it, and one it finds outdated is read anew.
    std::optional<DispatchRead> ahead = application ? takePreparedFocus(pid, *delivery) : std::nullopt;
    for (;;) {
        const bool prepared = ahead.has_value();
        DispatchRead read;
        if (prepared) {
            read = std::move(*ahead);
            ahead.reset();
        } else {
            // Named: GCC 12 destroys a closure temporary inside a co_await twice.
            auto work = [service, pid] { return DispatchRead::read(*service, pid); };
            read = co_await AccessibilityCalls::run(std::move(work));
            if (!self || !isActive(delivery))
                co_return;
        }
        if (read.secureEventInput) {
            report(delivery, TargetInsertionResult::blocked(InsertionReason::protectedInput));
            co_return;
        }
        if (!read.trusted) {
            requestAccessibilityIfNeeded();
            report(delivery, TargetInsertionResult::make(TargetInsertionResult::Kind::missingAccessibility));
            co_return;
        }
        if (!application || application->processIdentifier == m_services.applications->currentProcessIdentifier()
            || m_services.applications->isTerminated(*application)) {
            report(delivery, TargetInsertionResult::make(TargetInsertionResult::Kind::noTargetApp));
            co_return;
        }
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] focusResolved %2").arg(shortID, read.focus.diagnosticDescription()); });
        if (!read.focus.permitsBestEffortPaste()) {
            report(delivery, TargetInsertionResult::retained(InsertionReason::focusChanged));
            co_return;
        }
        const std::optional<AccessibleElement> focused = read.focus.element;
        if (delivery->expectedProcessID && focused != delivery->expectedFocus) {
            report(delivery, TargetInsertionResult::blocked(InsertionReason::focusChanged));
            co_return;
        }
        if (read.issue) {
            report(delivery, TargetInsertionResult::blocked(InsertionGuards::reason(*read.issue)));
            co_return;
        }
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] targetResolved path=nativePaste pid=%2 axVisible=%3 elapsedMs=%4")
                .arg(shortID)
                .arg(pid)
                .arg(flag(focused.has_value()))
                .arg(elapsedMs(*delivery));
        });

        co_await finishDispatchDelay(*delivery, gateReadLead);
        if (!self || !isActive(delivery))
            co_return;
        const std::optional<GateCheck> gate = co_await finalGate(delivery, pid, focused, read.editable);
        if (!gate)
            co_return;
        if (prepared && gate->targetChanged) {
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] focusPrepared outdated=true check=%2").arg(shortID, QLatin1String(gate->check)); });
            continue;
        }
        // The voice run waits for the result only so long; a late keystroke would land
        // after the text was said to be kept.
        if (gate->gate == GateCheck::Gate::holds && remaining(*delivery) <= std::chrono::milliseconds(0)) {
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] deadline passed before the keystroke").arg(shortID); });
            report(delivery, TargetInsertionResult::retained(InsertionReason::gateTimedOut));
            co_return;
        }
        if (gate->gate != GateCheck::Gate::holds) {
            report(delivery, TargetInsertionResult::retained(gate->gate == GateCheck::Gate::timedOut ? InsertionReason::gateTimedOut : InsertionReason::gateFailed));
            co_return;
        }
        // What the field held right before the keystroke: the paste's prediction and check.
        const std::optional<FocusedElementSnapshot>& field = gate->field;
        const std::optional<QString> valueBefore = field ? field->value : std::nullopt;
        const std::optional<InsertionGuards::PredictedPasteObservationState> prediction
            = field ? InsertionGuards::predictedPasteObservationState(*field, delivery->text) : std::nullopt;
        const std::optional<QRectF> editableRect = field ? field->frame : std::nullopt;

        // The text stays on the clipboard: no key of this terminal would paste it.
        if (TerminalPasteKey::forWindowClass(application->windowClass) == PasteChord::none) {
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] sendPasteShortcut skipped reason=noClipboardPasteKey").arg(shortID); });
            report(delivery, TargetInsertionResult::blocked(InsertionReason::noPasteKey));
            co_return;
        }
        delivery->dispatched = true;
        m_clipboard->keystrokeGoingOut();
        if (!m_services.keys->sendPaste(application->windowClass)) {
            // No keystroke went out.
            delivery->dispatched = false;
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] sendPasteShortcut createEvent failed").arg(shortID); });
            report(delivery, TargetInsertionResult::blocked(InsertionReason::cannotPaste));
            co_return;
        }
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] sendPasteShortcut posted tap=xtest frontmost=%2")
                .arg(shortID, EditableElementLocator::describe(application, true, false));
        });
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] pasteDispatched elapsedMs=%2").arg(shortID).arg(elapsedMs(*delivery)); });
        report(delivery, TargetInsertionResult::dispatchedTo(application->localizedName));
        if (onExternalCorrection && m_correctionObservationStarter) {
            m_correctionObservationStarter(CorrectionObservationRequest {shortID, *application, read.editable, editableRect, delivery->text,
                prediction, std::move(onExternalCorrection), std::move(onFinished)});
        }
        co_await m_services.sleep(std::min(verificationDelay, remaining(*delivery)));
        if (!self || !isActive(delivery))
            co_return;
        co_await verifyPaste(delivery, *application, focused, read.editable, valueBefore, prediction);
        co_return;
    }
}

QCoro::Task<std::optional<TargetAppInserter::GateCheck>> TargetAppInserter::finalGate(std::shared_ptr<PasteDelivery> delivery,
    qint64 pid, std::optional<AccessibleElement> focused, std::optional<AccessibleElement> editable)
{
    using Gate = GateCheck::Gate;
    QPointer<TargetAppInserter> self(this);
    const QString shortID = delivery->shortID();
    AccessibilityService* service = m_services.accessibility;
    // Everything once more right before the keystroke; the target's reads take the last
    // moments of the delay, the front application and the clipboard are asked again after
    // it. The check that fails is logged with the time of each read; a read that did not
    // answer is asked once more, and one still unanswered is a time-out, never a change.
    QElapsedTimer gateTime;
    gateTime.start();
    // The front application, read beforehand.
    const auto desktopCheck = [&](std::optional<qint64> front) -> GateCheck {
        if (!m_clipboard->holdsOurText())
            return {Gate::failed, "clipboard"};
        if (!front)
            return {Gate::timedOut, "frontmostUnanswered"};
        if (*front != pid)
            return {Gate::failed, "frontmost"};
        if (isOwnKeyboardTarget(front))
            return {Gate::failed, "ownKeyboard"};
        return {};
    };
    const auto frontPid = [](const std::optional<RunningApplication>& application) {
        return application ? std::optional<qint64>(application->processIdentifier) : std::nullopt;
    };
    std::optional<qint64> front = frontPid(co_await frontAfterOwnMoment(pid, frontWait(*delivery)));
    if (!self || !isActive(delivery))
        co_return std::nullopt;
    GateCheck gate = desktopCheck(front);
    if (gate.gate == Gate::holds) {
        // Named: GCC 12 destroys a closure temporary inside a co_await twice.
        auto gateWork = [service, pid, focused, editable]() -> GateCheck {
            AccessibilityService::ReadBatch batch(*service);
            GateCheck result;
            const auto failed = [&result](const char* check) {
                result.gate = Gate::failed;
                result.check = check;
                result.targetChanged = true;
                result.field.reset();
                return result;
            };
            if (service->isSecureEventInputEnabled())
                return failed("secureInput");
            QElapsedTimer focusTime;
            focusTime.start();
            const AccessibilityFocusResolver::Snapshot focus = readAgainWhenLate(*service, [&] {
                ++result.focusReads;
                return AccessibilityFocusResolver::resolve(*service, nullptr, pid);
            });
            result.focusMs = focusTime.elapsed();
            const auto timedOut = [&result](const char* check) {
                result.gate = Gate::timedOut;
                result.check = check;
                result.field.reset();
                return result;
            };
            if (isUnanswered(focus) && !(focus.permitsBestEffortPaste() && focus.element == focused))
                return timedOut("focusUnanswered");
            if (!focus.permitsBestEffortPaste())
                return failed("focusOwner");
            if (focus.element != focused)
                return failed("focusMoved");
            if (focused) {
                const FocusedElementSnapshot focusedFacts = readField(*service, *focused);
                if (focusedFacts.unanswered)
                    return timedOut("focusedUnanswered");
                if (InsertionGuards::insertionIssue(*service, focusedFacts))
                    return failed("focusedIssue");
                result.field = focusedFacts;
                if (editable && editable != focused) {
                    result.field = readField(*service, *editable);
                    if (result.field->unanswered)
                        return timedOut("editableUnanswered");
                    if (InsertionGuards::insertionIssue(*service, *result.field))
                        return failed("editableIssue");
                }
            }
            // Once more, asked anew.
            service->refreshReadBatch();
            if (service->isSecureEventInputEnabled())
                return failed("secureInputAgain");
            return result;
        };
        const GateCheck checks = co_await AccessibilityCalls::run(std::move(gateWork));
        if (!self || !isActive(delivery))
            co_return std::nullopt;
        const qint64 readsMs = gateTime.elapsed();
        co_await finishDispatchDelay(*delivery);
        if (!self || !isActive(delivery))
            co_return std::nullopt;
        gate = checks;
        if (checks.gate == Gate::holds) {
            front = frontPid(co_await frontAfterOwnMoment(pid, frontWait(*delivery)));
            if (!self || !isActive(delivery))
                co_return std::nullopt;
            const GateCheck again = desktopCheck(front);
            gate.gate = again.gate;
            gate.check = again.check;
        }
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] finalGate readsMs=%2 focusMs=%3 focusReads=%4").arg(shortID).arg(readsMs).arg(checks.focusMs).arg(checks.focusReads);
        });
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] finalGate result=%2 check=%3 gateMs=%4 elapsedMs=%5")
            .arg(shortID,
                gate.gate == Gate::holds ? QStringLiteral("holds") : gate.gate == Gate::timedOut ? QStringLiteral("timedOut") : QStringLiteral("failed"),
                QString::fromLatin1(gate.check))
            .arg(gateTime.elapsed())
            .arg(elapsedMs(*delivery));
    });
    co_return gate;
}

QCoro::Task<> TargetAppInserter::verifyPaste(std::shared_ptr<PasteDelivery> delivery, RunningApplication application,
    std::optional<AccessibleElement> expectedFocus, std::optional<AccessibleElement> editable, std::optional<QString> valueBefore,
    std::optional<InsertionGuards::PredictedPasteObservationState> prediction)
{
    QPointer<TargetAppInserter> self(this);
    struct Verification {
        bool fieldMatches = false;
        // The field still reads as before the keystroke: the paste has not landed.
        bool unchanged = false;
        // A read ran out of time: nothing is known of the field yet.
        bool unanswered = false;
        std::optional<QRectF> rect;
    };
    bool confirmed = false;
    bool notTaken = false;
    int unansweredLooks = 0;
    std::optional<QRectF> rect;
    bool targetInFront = false;
    if (editable && valueBefore && prediction && prediction->expectedValue != *valueBefore) {
        targetInFront = co_await lookIsFrontmost(application.processIdentifier);
        if (!self || !isActive(delivery))
            co_return;
    }
    if (targetInFront) {
        AccessibilityService* service = m_services.accessibility;
        const qint64 pid = application.processIdentifier;
        const AccessibleElement field = *editable;
        const auto expected = *prediction;
        const QString before = *valueBefore;
        // A busy target takes the keystroke late, or answers late: a field still unchanged,
        // or one whose reads ran out of time, is looked at again.
        for (int lateLooks = 0;;) {
            // Named: GCC 12 destroys a closure temporary inside a co_await twice.
            auto work = [service, pid, expectedFocus, field, expected, before] {
                AccessibilityService::ReadBatch batch(*service);
                Verification result;
                const AccessibilityFocusResolver::Snapshot focus = AccessibilityFocusResolver::resolve(*service, nullptr, pid);
                if (isUnanswered(focus)) {
                    result.unanswered = true;
                    return result;
                }
                if (!InsertionGuards::focusMatches(focus, expectedFocus))
                    return result;
                const FocusedElementSnapshot now = FocusedElementSnapshot::read(*service, field, EditableElementLocator::readTimeout);
                result.unanswered = now.unanswered;
                if (now.unanswered || InsertionGuards::insertionIssue(*service, now))
                    return result;
                const auto& range = now.selection;
                result.fieldMatches = now.value == expected.expectedValue && range && range->length == 0
                    && range->location == expected.insertionLocation + expected.insertedLength;
                result.unchanged = now.value == before;
                result.rect = now.frame;
                return result;
            };
            const Verification verification = co_await AccessibilityCalls::run(std::move(work));
            if (!self || !isActive(delivery))
                co_return;
            // The field matches: the target must still be the front application.
            confirmed = verification.fieldMatches;
            if (confirmed) {
                confirmed = co_await lookIsFrontmost(pid);
                if (!self || !isActive(delivery))
                    co_return;
            }
            rect = verification.rect;
            notTaken = verification.unchanged;
            if (confirmed || (!verification.unchanged && !verification.unanswered))
                break;
            // Each kind of look has its own bound, so a slow answer costs time, never a verdict;
            // the delivery's deadline bounds them all.
            if ((verification.unanswered ? ++unansweredLooks : ++lateLooks) > lateVerifications
                || remaining(*delivery) < verificationDelay)
                break;
            co_await m_services.sleep(verificationDelay);
            if (!self || !isActive(delivery))
                co_return;
        }
    }
    const bool owned = m_clipboard->holdsOurText();
    const bool givesBack = m_clipboard->givesBack();
    const bool lostUsers = m_clipboard->lostUsersClipboard();
    const QString shortID = delivery->shortID();
    if (confirmed) {
        co_await m_clipboard->end(UserClipboardOwner::Outcome::delivered);
        if (!self || !isActive(delivery))
            co_return;
        m_targetFocusedElement = editable;
        m_targetAnchorRect = rect;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] confirmedAnchor ax=%2").arg(shortID, EditableElementLocator::describe(rect)); });
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] pasteVerified confirmed=%2 clipboardOwned=%3 notTaken=%4 unansweredLooks=%5 elapsedMs=%6")
            .arg(shortID, flag(confirmed), flag(owned), flag(notTaken))
            .arg(unansweredLooks)
            .arg(elapsedMs(*delivery));
    });
    if (notTaken) {
        // The field never took the paste: the text stays in the history and the user's
        // clipboard goes back.
        m_clipboard->end(UserClipboardOwner::Outcome::pastedUnverified);
        report(delivery, TargetInsertionResult::retained(InsertionReason::pasteNotTaken));
    } else if (confirmed && owned && lostUsers) {
        report(delivery, {TargetInsertionResult::Kind::confirmed, application.localizedName, InsertionReason::confirmedClipboardNotRestored});
    } else if (confirmed) {
        report(delivery, TargetInsertionResult::confirmedIn(application.localizedName));
    } else {
        // Not known whether it landed: the text stays in the history and the user's
        // clipboard goes back once the target has read the text, or where that cannot be
        // told, once a late paste has had its time (the next delivery takes it over if it
        // comes first).
        const bool restores = owned && givesBack;
        m_clipboard->end(UserClipboardOwner::Outcome::pastedUnverified);
        report(delivery, TargetInsertionResult::retained(restores ? InsertionReason::unverifiedClipboardRestored
                                                         : owned  ? InsertionReason::unverifiedOnClipboard
                                                                  : InsertionReason::unverifiedClipboardChanged));
    }
}
