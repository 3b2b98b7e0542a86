#include "insertion/TargetAppInserter.h"

#include "diagnostics/AppLogger.h"
#include "diagnostics/DiagnosticLogging.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/ClipboardHold.h"
#include "insertion/PasteDelivery.h"
#include "platform/AccessibilityCalls.h"
#include "platform/ClipboardFocus.h"
#include "platform/LatePasteboardReads.h"
#include "platform/PreciseSleep.h"
#include "platform/TerminalPasteKey.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QScreen>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>

namespace {

namespace AX = AccessibilityAttribute;

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// What the dispatch step reads of the target in one trip off the main thread.
struct TargetAppInserter::DispatchRead {
    bool secureEventInput = false;
    bool trusted = true;
    AccessibilityFocusResolver::Snapshot focus;
    std::optional<AccessibleElement> editable;
    std::optional<InsertionGuards::InputIssue> issue;
    std::optional<QString> valueBefore;
    std::optional<InsertionGuards::PredictedPasteObservationState> prediction;
    std::optional<QRectF> editableRect;
};

TargetAppInserter::TargetAppInserter(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.sleep)
        m_services.sleep = PreciseSleep::sleep;
}

TargetAppInserter::~TargetAppInserter() = default;

void TargetAppInserter::setCorrectionObservationStarter(std::function<void(CorrectionObservationRequest)> starter)
{
    m_correctionObservationStarter = std::move(starter);
}

qint64 TargetAppInserter::elapsedMs(const PasteDelivery& delivery) const
{
    return delivery.started.elapsed();
}

QWidget* TargetAppInserter::ownInputWindow(std::optional<qint64> frontmost) const
{
    if (m_services.ownInputWindow)
        return m_services.ownInputWindow();
    QWidget* window = QApplication::activeWindow();
    if (!window || !window->isVisible() || window->isMinimized())
        return nullptr;
    const bool panel = window->testAttribute(Qt::WA_ShowWithoutActivating);
    if (frontmost == m_services.applications->currentProcessIdentifier() || panel)
        return window;
    return nullptr;
}

bool TargetAppInserter::isOwnKeyboardTarget() const
{
    return isOwnKeyboardTarget(frontmostProcessIdentifier());
}

bool TargetAppInserter::isOwnKeyboardTarget(std::optional<qint64> frontmost) const
{
    return ownInputWindow(frontmost) || frontmost == m_services.applications->currentProcessIdentifier();
}

std::optional<qint64> TargetAppInserter::frontmostProcessIdentifier() const
{
    return m_services.applications->frontmostProcessIdentifier();
}

void TargetAppInserter::logInsertionFocus(const QString& stage) const
{
    if (!DiagnosticLogging::isEnabled())
        return;
    QWidget* active = QApplication::activeWindow();
    QWidget* responder = active ? active->focusWidget() : nullptr;
    const auto frontmost = frontmostProcessIdentifier();
    const QString line = QStringLiteral("targetInsert focus stage=%1 appActive=%2 frontmostPID=%3 selfPID=%4 keyWindow=%5 windowIsKey=%6 "
                                        "responder=%7 zenuKeyboardTarget=%8")
                             .arg(stage, flag(QApplication::applicationState() == Qt::ApplicationActive),
                                 frontmost ? QString::number(*frontmost) : QStringLiteral("nil"),
                                 QString::number(m_services.applications->currentProcessIdentifier()), flag(active),
                                 flag(active && active->isActiveWindow()),
                                 responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil"),
                                 flag(isOwnKeyboardTarget()));
    AppLogger::shared().log([line] { return line; });
}

bool TargetAppInserter::writeText(const QString& text)
{
    return m_services.pasteboard->writeItem(Pasteboard::textItem(text));
}

void TargetAppInserter::requestAccessibilityIfNeeded()
{
    if (m_services.accessibility->isTrusted() || m_didPromptForAccessibility)
        return;
    m_didPromptForAccessibility = true;
    AppLogger::shared().log([] { return QStringLiteral("requestAccessibilityIfNeeded prompt"); });
    m_services.accessibility->requestTrust();
}

TargetInsertionResult TargetAppInserter::insertIntoNativeEditor(const QString& text, QWidget* editor, bool secureEventInput)
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto* plain = qobject_cast<QPlainTextEdit*>(editor);
    auto* rich = qobject_cast<QTextEdit*>(editor);
    if (!line && !plain && !rich)
        return TargetInsertionResult::blocked(InsertionReason::noActiveInput);
    const bool readOnly = line ? line->isReadOnly() : plain ? plain->isReadOnly() : rich->isReadOnly();
    if (readOnly || (line && line->echoMode() != QLineEdit::Normal) || secureEventInput)
        return TargetInsertionResult::blocked(InsertionReason::protectedInput);
    if (line) {
        const QString current = line->text();
        const qint64 location = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        const qint64 length = line->hasSelectedText() ? line->selectionLength() : 0;
        if (location < 0 || location > current.size() || length < 0 || length > current.size() - location)
            return TargetInsertionResult::blocked(InsertionReason::invalidCaret);
        QString expected = current;
        expected.replace(location, length, text);
        line->insert(text);
        return line->text() == expected ? TargetInsertionResult::confirmedIn(std::nullopt)
                                        : TargetInsertionResult::retained(InsertionReason::internalUnconfirmed);
    }
    QTextCursor cursor = plain ? plain->textCursor() : rich->textCursor();
    if (const QTextLayout* layout = cursor.block().layout(); layout && !layout->preeditAreaText().isEmpty())
        return TargetInsertionResult::blocked(InsertionReason::composing);
    const QString current = plain ? plain->toPlainText() : rich->toPlainText();
    const qint64 location = cursor.selectionStart();
    const qint64 length = cursor.selectionEnd() - cursor.selectionStart();
    if (location < 0 || location > current.size() || length < 0 || length > current.size() - location)
        return TargetInsertionResult::blocked(InsertionReason::invalidCaret);
    QString expected = current;
    expected.replace(location, length, text);
    cursor.insertText(text);
    const QString after = plain ? plain->toPlainText() : rich->toPlainText();
    return after == expected ? TargetInsertionResult::confirmedIn(std::nullopt)
                             : TargetInsertionResult::retained(InsertionReason::internalUnconfirmed);
}

TargetInsertionResult TargetAppInserter::insert(const QString& rawText, bool followsCurrentFocus, CorrectionHandler onExternalCorrection,
    ObservationFinishedHandler onCorrectionObservationFinished, CompletionHandler onCompletion)
{
    cancelPendingInsertion();
    auto delivery = std::make_shared<PasteDelivery>();
    delivery->started.start();
    const QString text = rawText.trimmed();
    if (text.isEmpty())
        return TargetInsertionResult::make(TargetInsertionResult::Kind::emptyText);
    delivery->text = text;
    logInsertionFocus(QStringLiteral("requested"));

    // One look at the front application serves the checks below.
    std::optional<RunningApplication> target;
    std::optional<qint64> front;
    if (!followsCurrentFocus) {
        const std::optional<RunningApplication> frontmost = m_services.applications->frontmost();
        if (frontmost)
            front = frontmost->processIdentifier;
        target = m_targetApp ? m_targetApp : frontmost;
        if (target && front != target->processIdentifier) {
            writeText(text);
            return TargetInsertionResult::blocked(InsertionReason::targetChanged);
        }
    } else {
        front = frontmostProcessIdentifier();
    }

    if (isOwnKeyboardTarget(front)) {
        AppLogger::shared().log([&] { return QStringLiteral("targetInsert targetResolved path=nativeEditor elapsedMs=%1").arg(elapsedMs(*delivery)); });
        QWidget* window = ownInputWindow(front);
        // The own editor's secure-input check needs no other application.
        const TargetInsertionResult result = window ? insertIntoNativeEditor(text, window->focusWidget(), false)
                                                    : TargetInsertionResult::blocked(InsertionReason::noActiveInput);
        AppLogger::shared().log([&] {
            return QStringLiteral("targetInsert internalInsertionCompleted outcome=%1 elapsedMs=%2").arg(result.description()).arg(elapsedMs(*delivery));
        });
        if (result.kind == TargetInsertionResult::Kind::confirmed) {
            if (onCorrectionObservationFinished)
                onCorrectionObservationFinished(QStringLiteral("internalEditor"));
            return result;
        }
        writeText(text);
        return result;
    }

    delivery->onCompletion = std::move(onCompletion);
    if (target)
        delivery->expectedProcessID = target->processIdentifier;
    m_activeDelivery = delivery;
    prepareAndDispatch(delivery, std::move(onExternalCorrection), std::move(onCorrectionObservationFinished));
    return TargetInsertionResult::make(TargetInsertionResult::Kind::scheduled);
}

QCoro::Task<> TargetAppInserter::prepareAndDispatch(
    std::shared_ptr<PasteDelivery> delivery, CorrectionHandler onExternalCorrection, ObservationFinishedHandler onFinished)
{
    QPointer<TargetAppInserter> self(this);
    // The focus the paste expects asks the target, not the clipboard: it is read while the
    // clipboard is taken.
    std::optional<QFuture<AccessibilityFocusResolver::Snapshot>> expectedFocus;
    if (delivery->expectedProcessID) {
        AccessibilityService* service = m_services.accessibility;
        const qint64 pid = *delivery->expectedProcessID;
        expectedFocus = AccessibilityCalls::start([service, pid] {
            AccessibilityService::ReadBatch batch(*service);
            return AccessibilityFocusResolver::resolve(*service, nullptr, pid);
        });
    }
    Pasteboard& pasteboard = *m_services.pasteboard;
    std::optional<ClipboardHold> hold;
    if (ClipboardFocus* focus = m_services.clipboardFocus) {
        hold.emplace(focus);
        const bool held = co_await focus->take();
        if (!self || !isActive(delivery))
            co_return;
        if (!held) {
            AppLogger::shared().log([&] { return QStringLiteral("[insert %1] clipboardFocus taken=false").arg(delivery->fullID()); });
            hold.reset();
            report(delivery, TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable));
            co_return;
        }
    }
    PasteboardSnapshot snapshot;
    // An earlier delivery left our text on the clipboard: what it took from the user is
    // what this one gives back. Our own text is never taken for the user's.
    std::optional<KeptClipboard> kept = std::exchange(m_kept, std::nullopt);
    if (kept && pasteboard.changeCount() == kept->revision) {
        snapshot = std::move(kept->snapshot);
        delivery->lateRead = std::move(kept->lateRead);
        delivery->restores = kept->restores;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] clipboardSnapshot kept=true").arg(delivery->fullID()); });
    } else if (m_ownTextRevision && pasteboard.changeCount() == *m_ownTextRevision) {
        delivery->restores = false;
        delivery->userClipboardLostBefore = true;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] clipboardSnapshot ownText=true").arg(delivery->fullID()); });
    } else {
        // Read off the main thread with a deadline: a silent clipboard owner cannot hold
        // us. A copy made while it is read is read again, so the write never covers it.
        for (int attempt = 0;; ++attempt) {
            const qint64 before = pasteboard.changeCount();
            snapshot = co_await pasteboard.snapshot();
            if (!self || !isActive(delivery))
                co_return;
            if (auto* late = dynamic_cast<LatePasteboardReads*>(&pasteboard))
                delivery->lateRead = late->takeLateRead();
            if (pasteboard.changeCount() == before)
                break;
            if (attempt == 1) {
                delivery->restores = false;
                break;
            }
        }
    }
    if (snapshot.missedFormats > 0 || delivery->lateRead)
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] clipboardSnapshot missedFormats=%2 textMissed=%3 late=%4 elapsedMs=%5")
                .arg(delivery->fullID())
                .arg(snapshot.missedFormats)
                .arg(flag(snapshot.textMissed), flag(delivery->lateRead.has_value()))
                .arg(elapsedMs(*delivery));
        });
    // A late read decides once it ends.
    if (snapshot.textMissed && !delivery->lateRead)
        delivery->restores = false;
    if (!writeText(delivery->text)) {
        if (delivery->restores && !delivery->lateRead)
            pasteboard.restore(snapshot);
        report(delivery, TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable));
        co_return;
    }
    // A late snapshot goes on in the background; it is awaited only where it is put back.
    delivery->clipboard = std::move(snapshot);
    delivery->clipboardRevision = m_services.pasteboard->changeCount();
    m_ownTextRevision = delivery->clipboardRevision;
    delivery->written = true;
    if (hold) {
        hold.reset();
        co_await waitForTargetInFront(delivery->expectedProcessID);
        if (!self || !isActive(delivery))
            co_return;
    }
    if (expectedFocus) {
        co_await *expectedFocus;
        if (!self || !isActive(delivery))
            co_return;
        delivery->expectedFocus = expectedFocus->result().element;
    }
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] clipboardPrepared elapsedMs=%2").arg(delivery->fullID()).arg(elapsedMs(*delivery)); });
    // The keystroke follows the call by the delay; preparing the clipboard took part of it,
    // and the dispatch's reads take the last of it.
    co_await m_services.sleep(std::max(std::chrono::milliseconds(0),
        dispatchDelay - dispatchReadLead - std::chrono::milliseconds(elapsedMs(*delivery))));
    if (!self || !isActive(delivery))
        co_return;
    co_await dispatchPaste(delivery, std::move(onExternalCorrection), std::move(onFinished));
}

QCoro::Task<> TargetAppInserter::finishDispatchDelay(const PasteDelivery& delivery, std::chrono::milliseconds lead)
{
    const std::chrono::milliseconds rest = dispatchDelay - lead - std::chrono::milliseconds(elapsedMs(delivery));
    if (rest > std::chrono::milliseconds(0))
        co_await m_services.sleep(rest);
}

QCoro::Task<> TargetAppInserter::dispatchPaste(
    std::shared_ptr<PasteDelivery> delivery, CorrectionHandler onExternalCorrection, ObservationFinishedHandler onFinished)
{
    QPointer<TargetAppInserter> self(this);
    const QString shortID = delivery->shortID();
    logInsertionFocus(QStringLiteral("dispatch"));
    Pasteboard& pasteboard = *m_services.pasteboard;
    if (pasteboard.changeCount() != delivery->clipboardRevision) {
        report(delivery, TargetInsertionResult::retained(InsertionReason::clipboardChanged));
        co_return;
    }
    // One look at the front application serves the checks below and names the target.
    const std::optional<RunningApplication> application = m_services.applications->frontmost();
    const std::optional<qint64> front = application ? std::optional<qint64>(application->processIdentifier) : std::nullopt;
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
            co_await restoreClipboard(delivery);
        if (!self || !isActive(delivery))
            co_return;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] internalResolved elapsedMs=%2").arg(shortID).arg(elapsedMs(*delivery)); });
        report(delivery, result);
        co_return;
    }

    AccessibilityService* service = m_services.accessibility;
    const QString text = delivery->text;
    const qint64 pid = application ? application->processIdentifier : 0;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, pid, text] {
        AccessibilityService::ReadBatch batch(*service);
        DispatchRead result;
        result.secureEventInput = service->isSecureEventInputEnabled();
        result.trusted = service->isTrusted();
        if (result.secureEventInput || !result.trusted || pid <= 0)
            return result;
        result.focus = AccessibilityFocusResolver::resolve(*service, nullptr, pid);
        if (!result.focus.element)
            return result;
        const AccessibleElement focused = *result.focus.element;
        result.editable = AccessibilityFocusResolver::editableElement(*service, focused).value_or(focused);
        // Each element read once; the guards, the value and the prediction all decide on that.
        const FocusedElementSnapshot focusedFacts = FocusedElementSnapshot::read(*service, focused, EditableElementLocator::readTimeout);
        const FocusedElementSnapshot field = *result.editable == focused
            ? focusedFacts : FocusedElementSnapshot::read(*service, *result.editable, EditableElementLocator::readTimeout);
        result.issue = InsertionGuards::insertionIssue(*service, focusedFacts);
        if (!result.issue && *result.editable != focused)
            result.issue = InsertionGuards::insertionIssue(*service, field);
        if (result.issue)
            return result;
        result.valueBefore = field.value;
        result.prediction = InsertionGuards::predictedPasteObservationState(field, text);
        result.editableRect = field.frame;
        return result;
    };
    const DispatchRead read = co_await AccessibilityCalls::run(std::move(work));
    if (!self || !isActive(delivery))
        co_return;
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

    // The final gate: everything once more right before the keystroke; the target's reads
    // take the last moments of the delay, the front application and the clipboard are
    // asked again after it. The check that fails is logged with the time of each read; a
    // read that did not answer is asked once more, and one still unanswered is a time-out,
    // never a change.
    enum class Gate { holds, failed, timedOut };
    struct GateCheck {
        Gate gate = Gate::holds;
        const char* check = "";
        qint64 focusMs = 0;
        int focusReads = 0;
    };
    QElapsedTimer gateTime;
    gateTime.start();
    const auto desktopCheck = [&]() -> GateCheck {
        if (pasteboard.changeCount() != delivery->clipboardRevision)
            return {Gate::failed, "clipboard"};
        std::optional<qint64> front = frontmostProcessIdentifier();
        if (!front)
            front = frontmostProcessIdentifier();
        if (!front)
            return {Gate::timedOut, "frontmostUnanswered"};
        if (*front != pid)
            return {Gate::failed, "frontmost"};
        if (isOwnKeyboardTarget(front))
            return {Gate::failed, "ownKeyboard"};
        return {};
    };
    GateCheck gate = desktopCheck();
    if (gate.gate == Gate::holds) {
        const std::optional<AccessibleElement> editable = read.editable;
        // Named: GCC 12 destroys a closure temporary inside a co_await twice.
        auto gateWork = [service, pid, focused, editable]() -> GateCheck {
            AccessibilityService::ReadBatch batch(*service);
            GateCheck result;
            if (service->isSecureEventInputEnabled())
                return {Gate::failed, "secureInput"};
            QElapsedTimer focusTime;
            focusTime.start();
            AccessibilityFocusResolver::Snapshot focus;
            for (;;) {
                focus = AccessibilityFocusResolver::resolve(*service, nullptr, pid);
                ++result.focusReads;
                if (focus.permitsBestEffortPaste() && focus.element == focused)
                    break;
                const bool unanswered = focus.systemError == AccessibilityError::cannotComplete
                    || focus.applicationError == AccessibilityError::cannotComplete;
                if (!unanswered)
                    break;
                if (result.focusReads == 2) {
                    result.focusMs = focusTime.elapsed();
                    result.gate = Gate::timedOut;
                    result.check = "focusUnanswered";
                    return result;
                }
                service->refreshReadBatch();
            }
            result.focusMs = focusTime.elapsed();
            if (!focus.permitsBestEffortPaste())
                result = {Gate::failed, "focusOwner", result.focusMs, result.focusReads};
            else if (focus.element != focused)
                result = {Gate::failed, "focusMoved", result.focusMs, result.focusReads};
            else if (focused && InsertionGuards::insertionIssue(*service, *focused))
                result = {Gate::failed, "focusedIssue", result.focusMs, result.focusReads};
            else if (editable && editable != focused && InsertionGuards::insertionIssue(*service, *editable))
                result = {Gate::failed, "editableIssue", result.focusMs, result.focusReads};
            if (result.gate != Gate::holds)
                return result;
            // Once more, asked anew.
            service->refreshReadBatch();
            if (service->isSecureEventInputEnabled())
                result = {Gate::failed, "secureInputAgain", result.focusMs, result.focusReads};
            return result;
        };
        const GateCheck checks = co_await AccessibilityCalls::run(std::move(gateWork));
        if (!self || !isActive(delivery))
            co_return;
        const qint64 readsMs = gateTime.elapsed();
        co_await finishDispatchDelay(*delivery);
        if (!self || !isActive(delivery))
            co_return;
        const GateCheck again = desktopCheck();
        gate = checks.gate != Gate::holds ? checks : again;
        gate.focusMs = checks.focusMs;
        gate.focusReads = checks.focusReads;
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
    if (gate.gate != Gate::holds) {
        report(delivery, TargetInsertionResult::retained(gate.gate == Gate::timedOut ? InsertionReason::gateTimedOut : InsertionReason::gateFailed));
        co_return;
    }

    // The text stays on the clipboard: no key of this terminal would paste it.
    if (TerminalPasteKey::forWindowClass(application->windowClass) == PasteChord::none) {
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] sendPasteShortcut skipped reason=noClipboardPasteKey").arg(shortID); });
        report(delivery, TargetInsertionResult::blocked(InsertionReason::noPasteKey));
        co_return;
    }
    delivery->dispatched = true;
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
        m_correctionObservationStarter(CorrectionObservationRequest {shortID, *application, read.editable, read.editableRect, delivery->text,
            read.prediction, std::move(onExternalCorrection), std::move(onFinished)});
    }
    co_await m_services.sleep(verificationDelay);
    if (!self || !isActive(delivery))
        co_return;
    co_await verifyPaste(delivery, *application, focused, read.editable, read.valueBefore, read.prediction);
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
        std::optional<QRectF> rect;
    };
    bool confirmed = false;
    bool notTaken = false;
    std::optional<QRectF> rect;
    if (editable && valueBefore && prediction && prediction->expectedValue != *valueBefore
        && frontmostProcessIdentifier() == application.processIdentifier) {
        AccessibilityService* service = m_services.accessibility;
        const qint64 pid = application.processIdentifier;
        const AccessibleElement field = *editable;
        const auto expected = *prediction;
        const QString before = *valueBefore;
        // A busy target takes the keystroke late: a field still unchanged is looked at again.
        for (int round = 0;; ++round) {
            // Named: GCC 12 destroys a closure temporary inside a co_await twice.
            auto work = [service, pid, expectedFocus, field, expected, before] {
                AccessibilityService::ReadBatch batch(*service);
                Verification result;
                if (!InsertionGuards::currentFocusMatches(*service, expectedFocus, pid))
                    return result;
                const FocusedElementSnapshot now = FocusedElementSnapshot::read(*service, field, EditableElementLocator::readTimeout);
                if (InsertionGuards::insertionIssue(*service, now))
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
            confirmed = verification.fieldMatches && frontmostProcessIdentifier() == application.processIdentifier;
            rect = verification.rect;
            notTaken = verification.unchanged;
            if (confirmed || !verification.unchanged || round == lateVerifications)
                break;
            co_await m_services.sleep(verificationDelay);
            if (!self || !isActive(delivery))
                co_return;
        }
    }
    const bool owned = m_services.pasteboard->changeCount() == delivery->clipboardRevision;
    const QString shortID = delivery->shortID();
    if (confirmed) {
        co_await restoreClipboard(delivery);
        if (!self || !isActive(delivery))
            co_return;
        m_targetFocusedElement = editable;
        m_targetAnchorRect = rect;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] confirmedAnchor ax=%2").arg(shortID, EditableElementLocator::describe(rect)); });
    }
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] pasteVerified confirmed=%2 clipboardOwned=%3 notTaken=%4 elapsedMs=%5")
            .arg(shortID, flag(confirmed), flag(owned), flag(notTaken))
            .arg(elapsedMs(*delivery));
    });
    if (notTaken) {
        // The field never took the paste: the text stays in the history and the user's
        // clipboard goes back.
        if (owned)
            keepUsersClipboard(*delivery, std::chrono::milliseconds(0));
        report(delivery, TargetInsertionResult::retained(InsertionReason::pasteNotTaken));
    } else if (confirmed && owned && !delivery->restores && !delivery->userClipboardLostBefore) {
        report(delivery, {TargetInsertionResult::Kind::confirmed, application.localizedName, InsertionReason::confirmedClipboardNotRestored});
    } else if (confirmed) {
        report(delivery, TargetInsertionResult::confirmedIn(application.localizedName));
    } else {
        // The text stays on the clipboard for a paste by hand; the user's is kept for the
        // next delivery to give back.
        if (owned)
            keepUsersClipboard(*delivery, std::nullopt);
        report(delivery, TargetInsertionResult::retained(owned ? InsertionReason::unverifiedOnClipboard : InsertionReason::unverifiedClipboardChanged));
    }
}

QCoro::Task<> TargetAppInserter::waitForTargetInFront(std::optional<qint64> expectedProcessID)
{
    QPointer<TargetAppInserter> self(this);
    const qint64 own = m_services.applications->currentProcessIdentifier();
    const QDeadlineTimer deadline(std::chrono::milliseconds(2000));
    while (self && !deadline.hasExpired()) {
        const std::optional<qint64> front = frontmostProcessIdentifier();
        if (expectedProcessID ? front == expectedProcessID : (front && *front != own))
            co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
}

void TargetAppInserter::report(const std::shared_ptr<PasteDelivery>& delivery, const TargetInsertionResult& result)
{
    if (!isActive(delivery))
        return;
    if (result.isFinal())
        m_activeDelivery.reset();
    // Nothing was pasted: the text stays in the history and the user's clipboard goes
    // back, unless the result asks the user to paste the text by hand; the user's is then
    // kept for the next delivery to give back.
    if (result.isFinal() && delivery->written && !delivery->dispatched && result.kind != TargetInsertionResult::Kind::confirmed) {
        const bool byHand = result.kind == TargetInsertionResult::Kind::missingAccessibility
            || result.kind == TargetInsertionResult::Kind::noTargetApp || result.reason == InsertionReason::noPasteKey
            || result.reason == InsertionReason::noActiveInput || result.reason == InsertionReason::cannotPaste;
        keepUsersClipboard(*delivery, byHand ? std::nullopt : std::optional(std::chrono::milliseconds(0)));
    }
    if (delivery->onCompletion)
        delivery->onCompletion(result);
}

void TargetAppInserter::cancelPendingInsertion()
{
    if (!m_activeDelivery)
        return;
    const std::shared_ptr<PasteDelivery> delivery = std::move(m_activeDelivery);
    m_activeDelivery.reset();
    QString reason = InsertionReason::cancelledAfterPaste;
    if (!delivery->dispatched) {
        if (delivery->written)
            keepUsersClipboard(*delivery, std::chrono::milliseconds(0));
        reason = InsertionReason::cancelledBeforePaste;
    } else if (delivery->written) {
        // The target may not have taken the paste yet, so the user's clipboard waits: the
        // next delivery takes it over, or it goes back once the paste has had its time.
        keepUsersClipboard(*delivery, verificationDelay);
    }
    if (delivery->onCompletion)
        delivery->onCompletion(TargetInsertionResult::retained(reason));
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] cancelled dispatched=%2").arg(delivery->fullID(), flag(delivery->dispatched)); });
}

QCoro::Task<TargetInsertionResult> TargetAppInserter::insertAndWaitForOutcome(QString text)
{
    struct Outcome {
        bool resumed = false;
        QPromise<TargetInsertionResult> promise;
        void resume(const TargetInsertionResult& result)
        {
            if (resumed)
                return;
            resumed = true;
            promise.addResult(result);
            promise.finish();
        }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->promise.start();
    QFuture<TargetInsertionResult> future = outcome->promise.future();
    const TargetInsertionResult immediate = insert(text, false, {}, {}, [outcome](const TargetInsertionResult& result) {
        if (result.isFinal())
            outcome->resume(result);
    });
    if (immediate.kind != TargetInsertionResult::Kind::scheduled)
        outcome->resume(immediate);
    co_await future;
    co_return future.result();
}
