// The paste keystroke, the looks at the field after it, and what they settle.

#include "insertion/PasteDelivery.h"
#include "insertion/ReadAgainWhenLate.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/input/TerminalPasteKey.h"

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// One look at the field after the keystroke.
struct FieldLook {
    bool fieldMatches = false;
    // The field still reads as before the keystroke: the paste has not landed.
    bool unchanged = false;
    // A read ran out of time: nothing is known of the field yet.
    bool unanswered = false;
    // The focus read elsewhere (a target coming back from a stop may report it so a moment).
    bool focusElsewhere = false;
    std::optional<QRectF> rect;
};

FieldLook lookAtField(AccessibilityService& service, qint64 pid, const std::optional<AccessibleElement>& expectedFocus,
    const AccessibleElement& field, const InsertionGuards::PredictedPasteObservationState& expected, const QString& before)
{
    AccessibilityService::ReadBatch batch(service);
    FieldLook result;
    const AccessibilityFocusResolver::Snapshot focus = AccessibilityFocusResolver::resolve(service, nullptr, pid);
    if (isUnanswered(focus)) {
        result.unanswered = true;
        return result;
    }
    if (!InsertionGuards::focusMatches(focus, expectedFocus)) {
        result.focusElsewhere = true;
        return result;
    }
    const FocusedElementSnapshot now = FocusedElementSnapshot::read(service, field, EditableElementLocator::readTimeout);
    result.unanswered = now.unanswered;
    if (now.unanswered || InsertionGuards::insertionIssue(service, now))
        return result;
    const auto& range = now.selection;
    result.fieldMatches = now.value == expected.expectedValue && range && range->length == 0
        && range->location == expected.insertionLocation + expected.insertedLength;
    result.unchanged = now.value == before;
    result.rect = now.frame;
    return result;
}

} // namespace

QCoro::Task<TargetAppInserter::Step<TargetAppInserter::Go>> TargetAppInserter::sendKeys(
    std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read, GateCheck gate)
{
    QPointer<TargetAppInserter> self(this);
    const QString shortID = delivery->shortID();
    // The text stays on the clipboard: no key of this terminal would paste it.
    if (TerminalPasteKey::forWindowClass(application.windowClass) == PasteChord::none) {
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] sendPasteShortcut skipped reason=noClipboardPasteKey").arg(shortID); });
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::noPasteKey));
    }
    delivery->dispatched = true;
    m_clipboard->keystrokeGoingOut();
    // Awaited: the keys may wait for the desktop (a remote-desktop session starting, its
    // answers), and the main thread serves the clipboard to the target meanwhile.
    QCoro::Task<bool> sending = m_services.keys->sendPaste(application.windowClass, delivery->deadline.remaining());
    ++m_keysInFlight;
    const bool sent = co_await std::move(sending);
    if (!self)
        co_return Halt {};
    --m_keysInFlight;
    // Cancelled or replaced meanwhile: that already ended the delivery.
    if (!isActive(delivery))
        co_return Halt {};
    if (!sent) {
        // No keystroke went out.
        delivery->dispatched = false;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] sendPasteShortcut createEvent failed").arg(shortID); });
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::cannotPaste));
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] sendPasteShortcut posted tap=xtest frontmost=%2")
            .arg(shortID, EditableElementLocator::describe(application, true, false));
    });
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] pasteDispatched elapsedMs=%2").arg(shortID).arg(elapsedMs(*delivery)); });
    report(delivery, TargetInsertionResult::dispatchedTo(application.localizedName));
    if (delivery->onExternalCorrection && m_correctionObservationStarter) {
        const std::optional<FocusedElementSnapshot>& field = gate.field;
        m_correctionObservationStarter(CorrectionObservationRequest {shortID, application, read.editable, field ? field->frame : std::nullopt,
            delivery->text, field ? InsertionGuards::predictedPasteObservationState(*field, delivery->text) : std::nullopt,
            std::move(delivery->onExternalCorrection), std::move(delivery->onFinished)});
    }
    co_return Go {};
}

QCoro::Task<std::optional<TargetAppInserter::Verification>> TargetAppInserter::verify(
    std::shared_ptr<PasteDelivery> delivery, RunningApplication application, DispatchRead read, GateCheck gate)
{
    QPointer<TargetAppInserter> self(this);
    co_await m_services.sleep(delivery->deadline.cut(verificationDelay));
    if (!self || !isActive(delivery))
        co_return std::nullopt;
    // What the field held right before the keystroke: the paste's prediction and check.
    const std::optional<QString> valueBefore = gate.field ? gate.field->value : std::nullopt;
    const std::optional<InsertionGuards::PredictedPasteObservationState> prediction
        = gate.field ? InsertionGuards::predictedPasteObservationState(*gate.field, delivery->text) : std::nullopt;
    Verification verification;
    if (!read.editable || !valueBefore || !prediction || prediction->expectedValue == *valueBefore)
        co_return verification;
    const bool targetInFront = co_await lookIsFrontmost(application.processIdentifier, delivery->deadline);
    if (!self || !isActive(delivery))
        co_return std::nullopt;
    if (!targetInFront)
        co_return verification;
    AccessibilityService* service = m_services.accessibility;
    const qint64 pid = application.processIdentifier;
    // Shared by every look rather than copied into each: GCC 12 takes the optional inside
    // a copied closure for a value read uninitialised.
    struct Looked {
        std::optional<AccessibleElement> expectedFocus;
        AccessibleElement field;
        InsertionGuards::PredictedPasteObservationState expected;
        QString before;
    };
    const auto looked = std::make_shared<const Looked>(Looked {read.focus.element, *read.editable, *prediction, *valueBefore});
    // A busy target takes the keystroke late, or answers late: a field still unchanged, or
    // one whose reads ran out of time, is looked at again.
    for (int lateLooks = 0;;) {
        // Named: GCC 12 destroys a closure temporary inside a co_await twice.
        auto work = [service, pid, looked] {
            return lookAtField(*service, pid, looked->expectedFocus, looked->field, looked->expected, looked->before);
        };
        auto looking = AccessibilityCalls::run(std::move(work), delivery->deadline.remaining(), m_services.clock);
        // Out at the deadline: nothing is known of the field.
        const FieldLook look = (co_await std::move(looking)).value_or(FieldLook {.unanswered = true});
        if (!self || !isActive(delivery))
            co_return std::nullopt;
        // The field matches: the target must still be the front application.
        verification.confirmed = look.fieldMatches;
        if (verification.confirmed) {
            verification.confirmed = co_await lookIsFrontmost(pid, delivery->deadline);
            if (!self || !isActive(delivery))
                co_return std::nullopt;
        }
        verification.rect = look.rect;
        verification.notTaken = look.unchanged;
        if (verification.confirmed || (!look.unchanged && !look.unanswered && !look.focusElsewhere))
            break;
        // Each kind of look has its own bound, so a slow answer costs time, never a verdict;
        // the delivery's deadline bounds them all.
        if ((look.unanswered ? ++verification.unansweredLooks : ++lateLooks) > lateVerifications
            || delivery->deadline.remaining() < verificationDelay)
            break;
        co_await m_services.sleep(verificationDelay);
        if (!self || !isActive(delivery))
            co_return std::nullopt;
    }
    co_return verification;
}

TargetAppInserter::Halt TargetAppInserter::settle(const std::shared_ptr<PasteDelivery>& delivery, const RunningApplication& application,
    const std::optional<AccessibleElement>& editable, const Verification& verification)
{
    const bool owned = m_clipboard->holdsOurText();
    const bool coversUnread = m_clipboard->coversUnreadUsers();
    // What the clipboard clause may say: what ending the delivery unverified really does.
    using Fate = UserClipboardOwner::Fate;
    const Fate unverified = m_clipboard->fateNow(UserClipboardOwner::Outcome::pastedUnverified);
    const QString shortID = delivery->shortID();
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] pasteVerified confirmed=%2 clipboardOwned=%3 notTaken=%4 unansweredLooks=%5 elapsedMs=%6")
            .arg(shortID, flag(verification.confirmed), flag(owned), flag(verification.notTaken))
            .arg(verification.unansweredLooks)
            .arg(elapsedMs(*delivery));
    });
    // The field never took the paste: the text stays undelivered and the user's clipboard
    // goes back once the target can no longer paste ours.
    if (verification.notTaken) {
        const QString reason = unverified == Fate::restoreAfterTargetRead ? InsertionReason::pasteNotTakenClipboardSoon
            : unverified == Fate::leaveOurs                               ? InsertionReason::pasteNotTakenOnClipboard
                                                                          : InsertionReason::pasteNotTakenClipboardChanged;
        return {TargetInsertionResult::retained(reason), UserClipboardOwner::Outcome::pastedUnverified};
    }
    if (verification.confirmed) {
        m_target->rememberField(editable, verification.rect);
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] confirmedAnchor ax=%2").arg(shortID, EditableElementLocator::describe(verification.rect)); });
        const TargetInsertionResult result = owned && coversUnread
            ? TargetInsertionResult {TargetInsertionResult::Kind::confirmed, application.localizedName, InsertionReason::confirmedClipboardNotRestored}
            : TargetInsertionResult::confirmedIn(application.localizedName);
        return {result, UserClipboardOwner::Outcome::delivered};
    }
    // Not known whether it landed: the user's clipboard goes back once the target has read
    // the text, or where that cannot be told, once a late paste has had its time (the next
    // delivery takes it over if it comes first).
    const QString reason = unverified == Fate::restoreAfterTargetRead ? InsertionReason::unverifiedClipboardSoon
        : unverified == Fate::leaveOurs                               ? InsertionReason::unverifiedOnClipboard
                                                                      : InsertionReason::unverifiedClipboardChanged;
    return {TargetInsertionResult::retained(reason), UserClipboardOwner::Outcome::pastedUnverified};
}
