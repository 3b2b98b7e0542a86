// The delivery of one text, as one sequence of steps: what needs no clipboard, the
// clipboard taken and our text written, the look at the front once the keyboard is back,
// the target read, the final gate, the keys, the verification and what it settles. The
// first step that does not go on ends the delivery, and the clipboard's owner decides
// what becomes of the user's clipboard.

#include "insertion/PasteDelivery.h"
#include "insertion/ReadAgainWhenLate.h"
#include "insertion/SentenceSpacing.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/input/TerminalPasteKey.h"

#include <atomic>

#include <QCoro/QCoroFuture>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

bool isTextEditor(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget);
}

} // namespace

template <typename T>
bool TargetAppInserter::halts(const std::shared_ptr<PasteDelivery>& delivery, const Step<T>& step)
{
    const Halt* halt = std::get_if<Halt>(&step);
    if (!halt)
        return false;
    finish(delivery, *halt);
    return true;
}

TargetAppInserter::Halt TargetAppInserter::refuse(TargetInsertionResult result)
{
    // The text stays on the clipboard only where the result asks the user to paste it by
    // hand; the user's clipboard then waits for the next delivery.
    const bool byHand = result.kind == TargetInsertionResult::Kind::missingAccessibility
        || result.kind == TargetInsertionResult::Kind::noTargetApp || result.reason == InsertionReason::noPasteKey
        || result.reason == InsertionReason::noActiveInput || result.reason == InsertionReason::cannotPaste;
    return {std::move(result), byHand ? UserClipboardOwner::Outcome::toPasteByHand : UserClipboardOwner::Outcome::notPasted};
}

void TargetAppInserter::finish(const std::shared_ptr<PasteDelivery>& delivery, const Halt& halt)
{
    if (!halt.result || !isActive(delivery))
        return;
    // The delivery is over once it is decided: a restore still waiting for the clipboard's
    // keyboard goes on by itself, and a next dictation cannot take this one for cancelled.
    // Where nothing needs waiting for, the user's clipboard is back before the report.
    m_clipboard->end(halt.clipboard);
    report(delivery, *halt.result);
}

QCoro::Task<> TargetAppInserter::deliver(std::shared_ptr<PasteDelivery> delivery, bool followsCurrentFocus)
{
    QPointer<TargetAppInserter> self(this);
    const bool needsClipboard = co_await answerWithoutClipboard(delivery, followsCurrentFocus);
    if (!self || !needsClipboard || !isActive(delivery))
        co_return;
    const Step<bool> heldKeyboard = co_await takeClipboard(delivery);
    if (!self || halts(delivery, heldKeyboard))
        co_return;
    const Step<std::optional<RunningApplication>> front = co_await lookAtTarget(delivery, std::get<bool>(heldKeyboard));
    if (!self || halts(delivery, front))
        co_return;
    const std::optional<RunningApplication> application = std::get<0>(front);
    Step<DispatchRead> read = co_await readTarget(delivery, application, true);
    if (!self || halts(delivery, read))
        co_return;
    Step<GateCheck> gate = co_await passGate(delivery, *application, std::get<DispatchRead>(read));
    if (!self || halts(delivery, gate))
        co_return;
    // A focus read ahead that the gate found outdated is read once more, afresh, while time is left.
    if (std::get<GateCheck>(gate).readAheadOutdated) {
        if (delivery->deadline.passed()) {
            finish(delivery, refuse(TargetInsertionResult::retained(InsertionReason::gateTimedOut)));
            co_return;
        }
        read = co_await readTarget(delivery, application, false);
        if (!self || halts(delivery, read))
            co_return;
        gate = co_await passGate(delivery, *application, std::get<DispatchRead>(read));
        if (!self || halts(delivery, gate))
            co_return;
    }
    const Step<Go> sent = co_await sendKeys(delivery, *application, std::get<DispatchRead>(read), std::get<GateCheck>(gate));
    if (!self || halts(delivery, sent))
        co_return;
    const std::optional<Verification> verification
        = co_await verify(delivery, *application, std::get<DispatchRead>(read), std::get<GateCheck>(gate));
    if (!self || !verification || !isActive(delivery))
        co_return;
    finish(delivery, settle(delivery, *application, std::get<DispatchRead>(read).editable, *verification));
}

QCoro::Task<bool> TargetAppInserter::answerWithoutClipboard(std::shared_ptr<PasteDelivery> delivery, bool followsCurrentFocus)
{
    QPointer<TargetAppInserter> self(this);
    const QString text = delivery->text;
    // One look at the front application serves the checks below.
    std::optional<RunningApplication> target;
    std::optional<qint64> front;
    if (!followsCurrentFocus) {
        auto looking = lookAtFront(delivery);
        const std::optional<RunningApplication> frontmost = co_await std::move(looking);
        if (!self || !isActive(delivery))
            co_return false;
        if (frontmost)
            front = frontmost->processIdentifier;
        logInsertionFocus(QStringLiteral("requested"), front);
        const std::optional<RunningApplication> remembered = m_target->targetApplicationSnapshot();
        target = remembered ? remembered : frontmost;
        if (target && front != target->processIdentifier) {
            m_clipboard->writeAlone([&] { return writeText(text); });
            answerBeforeClipboard(delivery, TargetInsertionResult::blocked(InsertionReason::targetChanged));
            co_return false;
        }
    } else {
        auto looking = lookAtFrontProcess(delivery->deadline);
        front = co_await std::move(looking);
        if (!self || !isActive(delivery))
            co_return false;
        logInsertionFocus(QStringLiteral("requested"), front);
    }

    // Our window in front without an editor of ours focused is, when dictating, the
    // keyboard on its way back (a panel the desktop activated): the look at the target waits for it.
    QWidget* window = ownInputWindow(front);
    if (isOwnKeyboardTarget(front) && (!followsCurrentFocus || (window && isTextEditor(window->focusWidget())))) {
        AppLogger::shared().log([&] { return QStringLiteral("targetInsert targetResolved path=nativeEditor elapsedMs=%1").arg(elapsedMs(*delivery)); });
        // The own editor's secure-input check needs no other application.
        const TargetInsertionResult result = window ? insertIntoNativeEditor(text, window->focusWidget(), false)
                                                    : TargetInsertionResult::blocked(InsertionReason::noActiveInput);
        AppLogger::shared().log([&] {
            return QStringLiteral("targetInsert internalInsertionCompleted outcome=%1 elapsedMs=%2").arg(result.description()).arg(elapsedMs(*delivery));
        });
        if (result.kind == TargetInsertionResult::Kind::confirmed) {
            if (delivery->onFinished)
                delivery->onFinished(QStringLiteral("internalEditor"));
        } else {
            m_clipboard->writeAlone([&] { return writeText(text); });
        }
        answerBeforeClipboard(delivery, result);
        co_return false;
    }
    if (target)
        delivery->expectedProcessID = target->processIdentifier;
    delivery->frontAtStart = front;
    // A terminal named by its window class takes the text as it is, whatever its field tells.
    const std::optional<RunningApplication> known = target ? target : m_target->targetApplicationSnapshot();
    delivery->frontIsTerminal = known && front == known->processIdentifier
        && TerminalPasteKey::forWindowClass(known->windowClass) != PasteChord::controlV;
    co_return true;
}

std::optional<QString> TargetAppInserter::unreachableReason(PasteboardReach reach)
{
    switch (reach) {
    case PasteboardReach::reaches:
    case PasteboardReach::lastWriteRefused:
    case PasteboardReach::starting:
        return std::nullopt;
    case PasteboardReach::portalMissing: return InsertionReason::pasteNoClipboardPortal;
    case PasteboardReach::portalRefused: return InsertionReason::pasteClipboardRefused;
    case PasteboardReach::portalDisabled: return InsertionReason::pasteClipboardDisabled;
    case PasteboardReach::noSession: return InsertionReason::pasteNoRemoteSession;
    case PasteboardReach::remoteControlRefused: return InsertionReason::pasteRemoteControlRefused;
    case PasteboardReach::appIdUnknown: return InsertionReason::pasteAppIdUnknown;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> TargetAppInserter::clipboardOutOfReach(std::shared_ptr<PasteDelivery> delivery)
{
    QPointer<TargetAppInserter> self(this);
    // A way to the clipboard still being set up (the first paste behind the desktop's consent
    // dialog) is waited for while the paste keeps time for itself.
    const DeliveryDeadline waits = delivery->deadline.earlier(pasteReserve);
    PasteboardReach reach = m_services.pasteboard->reach();
    while (reach == PasteboardReach::starting && !waits.passed()) {
        co_await m_services.sleep(waits.cut(lookPoll));
        if (!self || !isActive(delivery))
            co_return std::nullopt;
        reach = m_services.pasteboard->reach();
    }
    if (reach == PasteboardReach::starting)
        reach = PasteboardReach::noSession;
    co_return unreachableReason(reach);
}

QCoro::Task<TargetAppInserter::Step<bool>> TargetAppInserter::takeClipboard(std::shared_ptr<PasteDelivery> delivery)
{
    QPointer<TargetAppInserter> self(this);
    // The focus the paste expects asks the target, not the clipboard: it is read while the
    // clipboard is taken.
    std::optional<QFuture<AccessibilityFocusResolver::Snapshot>> expectedFocus;
    AccessibilityService* service = m_services.accessibility;
    const qint64 pid = delivery->expectedProcessID.value_or(0);
    // How long the last read took: a slow one is a target that stalled.
    const auto took = std::make_shared<std::atomic<qint64>>(0);
    const auto readFocus = [service, pid, took] {
        QElapsedTimer reading;
        reading.start();
        AccessibilityService::ReadBatch batch(*service);
        AccessibilityFocusResolver::Snapshot focus = AccessibilityFocusResolver::resolve(*service, nullptr, pid);
        took->store(reading.elapsed());
        return focus;
    };
    if (delivery->expectedProcessID)
        expectedFocus = AccessibilityCalls::start(readFocus);
    // No key goes out unless our text is where the target reads a paste.
    const std::optional<QString> unreachable = co_await clipboardOutOfReach(delivery);
    if (!self || !isActive(delivery))
        co_return Halt {};
    if (unreachable) {
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] clipboardUnreachable elapsedMs=%2").arg(delivery->fullID()).arg(elapsedMs(*delivery));
        });
        co_return refuse(TargetInsertionResult::blocked(*unreachable));
    }
    // The keys of a delivery cancelled while they were on their way would paste this text:
    // they go out before it covers the clipboard.
    const DeliveryDeadline keysWait = delivery->deadline.earlier(pasteReserve);
    while (m_keysInFlight > 0 && !keysWait.passed()) {
        co_await m_services.sleep(keysWait.cut(lookPoll));
        if (!self || !isActive(delivery))
            co_return Halt {};
    }
    // A sentence the field ends before the caret gets a space before ours; the paste and
    // its verification go on with the text as written here.
    const std::optional<QString> beforeCaret = co_await textBeforeCaret(delivery);
    if (!self || !isActive(delivery))
        co_return Halt {};
    delivery->text = SentenceSpacing::joined(beforeCaret, delivery->text);
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    std::function<std::optional<bool>()> write = [this, delivery]() -> std::optional<bool> {
        if (!isActive(delivery))
            return std::nullopt;
        return writeText(delivery->text);
    };
    // The user's clipboard is waited for only while the paste keeps time for itself, and
    // never so long that the keys wait for a stalled owner.
    const UserClipboardOwner::Taken taken = co_await m_clipboard->takeAndWrite(delivery->deadline.earlier(pasteReserve).remaining(), std::move(write));
    if (!self || !isActive(delivery))
        co_return Halt {};
    switch (taken.took) {
    case UserClipboardOwner::Took::written:
        break;
    case UserClipboardOwner::Took::noKeyboard:
    case UserClipboardOwner::Took::writeFailed:
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable));
    case UserClipboardOwner::Took::gone:
        co_return Halt {};
    }
    if (expectedFocus) {
        auto reading = WithinLimit::within(*expectedFocus, delivery->deadline.remaining(), m_services.clock);
        std::optional<AccessibilityFocusResolver::Snapshot> focus = co_await std::move(reading);
        if (!self || !isActive(delivery))
            co_return Halt {};
        // A target that stops answering for a moment is asked again while time is left.
        bool askedAgain = false;
        while (focus && isUnanswered(*focus) && delivery->deadline.remaining() > lookPoll) {
            askedAgain = true;
            co_await m_services.sleep(lookPoll);
            if (!self || !isActive(delivery))
                co_return Halt {};
            auto again = AccessibilityCalls::run(readFocus, delivery->deadline.remaining(), m_services.clock);
            focus = co_await std::move(again);
            if (!self || !isActive(delivery))
                co_return Halt {};
        }
        if (!focus || isUnanswered(*focus))
            co_return refuse(TargetInsertionResult::retained(InsertionReason::gateTimedOut));
        if (took->load() > stallTime.count() || askedAgain)
            noteStall(*delivery);
        // Just back from a stall, the target may tell a passing focus: it is read until two
        // answers agree.
        while (settling(*delivery)) {
            co_await m_services.sleep(lookPoll);
            if (!self || !isActive(delivery))
                co_return Halt {};
            auto again = AccessibilityCalls::run(readFocus, delivery->deadline.remaining(), m_services.clock);
            const std::optional<AccessibilityFocusResolver::Snapshot> next = co_await std::move(again);
            if (!self || !isActive(delivery))
                co_return Halt {};
            if (!next || isUnanswered(*next) || took->load() > stallTime.count()) {
                noteStall(*delivery);
                continue;
            }
            const bool agrees = next->element == focus->element;
            focus = next;
            if (agrees)
                break;
        }
        delivery->expectedFocus = focus->element;
    }
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] clipboardPrepared elapsedMs=%2").arg(delivery->fullID()).arg(elapsedMs(*delivery)); });
    co_return taken.heldKeyboard;
}

QCoro::Task<TargetAppInserter::Step<std::optional<RunningApplication>>> TargetAppInserter::lookAtTarget(
    std::shared_ptr<PasteDelivery> delivery, bool heldKeyboard)
{
    QPointer<TargetAppInserter> self(this);
    // After the clipboard's hold the target's window takes longer to have the keyboard again.
    const std::optional<RunningApplication> application
        = co_await frontAfterOwnMoment(delivery, delivery->expectedProcessID, heldKeyboard ? holdReturnWait : frontReturnWait);
    if (!self || !isActive(delivery))
        co_return Halt {};
    if (!m_clipboard->holdsOurText()) {
        // The desktop took our write back: the clipboard did not change, it refused.
        if (m_services.pasteboard->reach() == PasteboardReach::lastWriteRefused)
            co_return refuse(TargetInsertionResult::blocked(InsertionReason::pasteClipboardRefused));
        co_return refuse(TargetInsertionResult::retained(InsertionReason::clipboardChanged));
    }
    const std::optional<qint64> front = application ? std::optional<qint64>(application->processIdentifier) : std::nullopt;
    logInsertionFocus(QStringLiteral("dispatch"), front);
    if (delivery->expectedProcessID && front != delivery->expectedProcessID)
        co_return refuse(TargetInsertionResult::blocked(InsertionReason::targetChanged));
    if (!isOwnKeyboardTarget(front))
        co_return application;
    // Still our own window: the text goes into its editor when it has one.
    co_await m_services.sleep(delivery->dispatchAt.remaining());
    if (!self || !isActive(delivery))
        co_return Halt {};
    QWidget* window = ownInputWindow(front);
    const TargetInsertionResult result = window ? insertIntoNativeEditor(delivery->text, window->focusWidget(), false)
                                                : TargetInsertionResult::blocked(InsertionReason::noActiveInput);
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] internalResolved elapsedMs=%2").arg(delivery->shortID()).arg(elapsedMs(*delivery)); });
    if (result.kind == TargetInsertionResult::Kind::confirmed)
        co_return Halt {result, UserClipboardOwner::Outcome::delivered};
    co_return refuse(result);
}
