/*
 * Puts dictated text into a focused field, either directly into one of the program's own Qt
 * editors or by a clipboard paste into another application. A paste is a PasteDelivery held in
 * m_activeDelivery: insert cancels the previous one, installs the new one and starts deliver. Its
 * outcome comes back as insert's return value or through the completion handler, and an outcome
 * for a delivery that is no longer active is dropped. RememberedTarget supplies the target and its
 * focus read ahead, while UserClipboardOwner is told how each cancelled delivery ended so the
 * user's clipboard can be given back.
 */
#include "insertion/TargetAppInserter.h"

#include "diagnostics/AppLogger.h"
#include "insertion/PasteDelivery.h"
#include "insertion/SentenceSpacing.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Clock.h"
#include "platform/PreciseSleep.h"

#include <QCoro/QCoroFuture>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

TargetAppInserter::TargetAppInserter(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The defaults are filled in before m_clipboard is built, because it is handed the sleep
    // function and the clock at construction and would otherwise get empty ones.
    if (!m_services.sleep)
        m_services.sleep = PreciseSleep::sleep;
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    // Our own window with the keyboard is no focus to read ahead for a paste.
    m_target = std::make_unique<RememberedTarget>(RememberedTarget::Services {
        m_services.accessibility, m_services.applications, m_services.clicks, [this](std::optional<qint64> front) {
            return isOwnKeyboardTarget(front);
        }});
    m_clipboard = std::make_unique<UserClipboardOwner>(
        UserClipboardOwner::Services {m_services.pasteboard, m_services.clipboardFocus, m_services.sleep, m_services.clock});
}

TargetAppInserter::~TargetAppInserter() = default;

void TargetAppInserter::setCorrectionObservationStarter(std::function<void(CorrectionObservationRequest)> starter)
{
    m_correctionObservationStarter = std::move(starter);
}

// Starts the settling period again from now; a later stall overwrites an earlier one.
void TargetAppInserter::noteStall(PasteDelivery& delivery) const
{
    delivery.stalledAt = m_services.clock->uptime();
}

// True while less than settleTime has passed since the last noted stall and the delivery's
// deadline still leaves more than one lookPoll. Without a noted stall it is false.
bool TargetAppInserter::settling(const PasteDelivery& delivery) const
{
    return delivery.stalledAt && m_services.clock->uptime() - *delivery.stalledAt < std::chrono::duration<double>(settleTime).count()
        && delivery.deadline.remaining() > lookPoll;
}

qint64 TargetAppInserter::elapsedMs(const PasteDelivery& delivery) const
{
    return delivery.started.elapsed();
}

bool TargetAppInserter::writeText(const QString& text)
{
    return m_services.pasteboard->writeItem(Pasteboard::transientTextItem(text));
}

void TargetAppInserter::prepareInsertion()
{
    m_clipboard->prepare();
    m_target->readAheadFocus();
}

// Returns before the answer is known: the task is not awaited and runs on by itself.
void TargetAppInserter::requestAccessibilityIfNeeded()
{
    if (!m_didPromptForAccessibility)
        promptForAccessibility();
}

QCoro::Task<> TargetAppInserter::promptForAccessibility()
{
    // The inserter can be destroyed while the pool answers, so it is watched by a QPointer, and
    // the closures capture the service pointer rather than this.
    QPointer<TargetAppInserter> self(this);
    AccessibilityService* service = m_services.accessibility;
    // The desktop's answer and its prompt are calls to other processes: on the pool.
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto read = [service] { return service->isTrusted(); };
    const bool trusted = co_await AccessibilityCalls::run(std::move(read));
    // The flag is tested again after the wait: two requests made before the first answer both get
    // this far, and the second must not prompt again. A trusted answer leaves the flag unset, so a
    // later request asks anew.
    if (!self || trusted || m_didPromptForAccessibility)
        co_return;
    m_didPromptForAccessibility = true;
    AppLogger::shared().log([] { return QStringLiteral("requestAccessibilityIfNeeded prompt"); });
    AccessibilityCalls::start([service] { service->requestTrust(); });
}

// Edits the widget synchronously, with no clipboard and no delivery. The expected text is worked
// out first and compared with what the editor holds afterwards, so success is reported only for an
// exact match.
TargetInsertionResult TargetAppInserter::insertIntoNativeEditor(const QString& text, QWidget* editor, bool secureEventInput)
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    auto* plain = qobject_cast<QPlainTextEdit*>(editor);
    auto* rich = qobject_cast<QTextEdit*>(editor);
    if (!line && !plain && !rich)
        return TargetInsertionResult::blocked(InsertionReason::noActiveInput);
    const bool readOnly = line ? line->isReadOnly() : plain ? plain->isReadOnly() : rich->isReadOnly();
    // A line edit with any echo mode but Normal, such as a password field, is refused like a
    // read-only one.
    if (readOnly || (line && line->echoMode() != QLineEdit::Normal) || secureEventInput)
        return TargetInsertionResult::blocked(InsertionReason::protectedInput);
    if (line) {
        const QString current = line->text();
        const qint64 location = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        const qint64 length = line->hasSelectedText() ? line->selectionLength() : 0;
        // The length is compared with what is left after location, not added to it, so the sum
        // cannot overflow; this relies on location being checked first.
        if (location < 0 || location > current.size() || length < 0 || length > current.size() - location)
            return TargetInsertionResult::blocked(InsertionReason::invalidCaret);
        // Only text before the selection decides on the space, as the selection is replaced. With
        // "Done." and the caret at 5, "Next" becomes " Next" and the field should read "Done.
        // Next".
        const QString spaced = SentenceSpacing::joined(SentenceSpacing::tailBefore(current, location), text);
        QString expected = current;
        expected.replace(location, length, spaced);
        line->insert(spaced);
        // A maximum length, validator or input mask can shorten or reject the insertion. The text
        // then differs from the expected one and the result is retained, even if part of it went
        // in.
        return line->text() == expected ? TargetInsertionResult::confirmedIn(std::nullopt)
                                        : TargetInsertionResult::retained(InsertionReason::internalUnconfirmed);
    }
    QTextCursor cursor = plain ? plain->textCursor() : rich->textCursor();
    // Pre-edit text belongs to an input method composition that is not yet in the document, so
    // toPlainText would not show it and the caret could not be relied on.
    if (const QTextLayout* layout = cursor.block().layout(); layout && !layout->preeditAreaText().isEmpty())
        return TargetInsertionResult::blocked(InsertionReason::composing);
    const QString current = plain ? plain->toPlainText() : rich->toPlainText();
    const qint64 location = cursor.selectionStart();
    const qint64 length = cursor.selectionEnd() - cursor.selectionStart();
    if (location < 0 || location > current.size() || length < 0 || length > current.size() - location)
        return TargetInsertionResult::blocked(InsertionReason::invalidCaret);
    const QString spaced = SentenceSpacing::joined(SentenceSpacing::tailBefore(current, location), text);
    QString expected = current;
    expected.replace(location, length, spaced);
    // The cursor is a copy, but it edits the document shared with the widget, so the text read
    // back next includes the change.
    cursor.insertText(spaced);
    const QString after = plain ? plain->toPlainText() : rich->toPlainText();
    return after == expected ? TargetInsertionResult::confirmedIn(std::nullopt)
                             : TargetInsertionResult::retained(InsertionReason::internalUnconfirmed);
}

// The earlier delivery is cancelled even when the new text turns out to be blank. Scheduled means
// that the outcome will come through onCompletion; any other kind returned here is the answer
// itself.
TargetInsertionResult TargetAppInserter::insert(const QString& rawText, bool followsCurrentFocus, CorrectionHandler onExternalCorrection,
    ObservationFinishedHandler onCorrectionObservationFinished, CompletionHandler onCompletion)
{
    cancelPendingInsertion();
    // A read ahead still waiting for the front application would serve no one now.
    m_target->dropReadAheadLook();
    auto delivery = std::make_shared<PasteDelivery>();
    delivery->started.start();
    delivery->deadline = DeliveryDeadline(*m_services.clock, deliveryLimit);
    delivery->dispatchAt = DeliveryDeadline(*m_services.clock, dispatchDelay);
    const QString text = rawText.trimmed();
    if (text.isEmpty())
        return TargetInsertionResult::make(TargetInsertionResult::Kind::emptyText);
    delivery->text = text;
    delivery->onCompletion = std::move(onCompletion);
    delivery->onExternalCorrection = std::move(onExternalCorrection);
    delivery->onFinished = std::move(onCorrectionObservationFinished);
    // Must be set before deliver runs, since answers for an inactive delivery are ignored.
    m_activeDelivery = delivery;
    // A front application that answers at once lets the answers that need no clipboard
    // come back from here, as before; a later one sends them to the completion.
    delivery->answeringInsert = true;
    deliver(delivery, followsCurrentFocus);
    delivery->answeringInsert = false;
    if (delivery->insertAnswer)
        return *delivery->insertAnswer;
    return TargetInsertionResult::make(TargetInsertionResult::Kind::scheduled);
}

// For answers reached before the clipboard is touched: returned by insert while it is still on the
// stack, otherwise sent to the completion, never both.
void TargetAppInserter::answerBeforeClipboard(const std::shared_ptr<PasteDelivery>& delivery, const TargetInsertionResult& result)
{
    if (!isActive(delivery))
        return;
    m_activeDelivery.reset();
    if (delivery->answeringInsert)
        delivery->insertAnswer = result;
    else if (delivery->onCompletion)
        delivery->onCompletion(result);
}

void TargetAppInserter::report(const std::shared_ptr<PasteDelivery>& delivery, const TargetInsertionResult& result)
{
    if (!isActive(delivery))
        return;
    // A result that is not final keeps the delivery active, so more reports can follow. A final
    // one clears it before the handler runs, so a handler that calls insert does not cancel a
    // finished delivery.
    if (result.isFinal())
        m_activeDelivery.reset();
    if (delivery->onCompletion)
        delivery->onCompletion(result);
}

void TargetAppInserter::cancelPendingInsertion()
{
    if (!m_activeDelivery)
        return;
    // Taken out of the member first, so a handler that starts a new insert finds nothing to
    // cancel, and the local pointer keeps the delivery alive to the end.
    const std::shared_ptr<PasteDelivery> delivery = std::move(m_activeDelivery);
    m_activeDelivery.reset();
    QString reason = InsertionReason::cancelledAfterPaste;
    if (!delivery->dispatched) {
        m_clipboard->end(UserClipboardOwner::Outcome::cancelledBeforePaste);
        reason = InsertionReason::cancelledBeforePaste;
    } else {
        // The target may not have taken the paste yet, so the user's clipboard waits: the
        // next delivery takes it over, or it goes back once the paste has had its time.
        m_clipboard->end(UserClipboardOwner::Outcome::cancelledAfterPaste);
    }
    if (delivery->onCompletion)
        delivery->onCompletion(TargetInsertionResult::retained(reason));
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] cancelled dispatched=%2").arg(delivery->fullID(), flag(delivery->dispatched)); });
}

QCoro::Task<> TargetAppInserter::endForQuit(std::chrono::milliseconds settle)
{
    QPointer<TargetAppInserter> self(this);
    const DeliveryDeadline settled(*m_services.clock, settle);
    // Waits for whichever delivery is active, including one started during the wait, until it ends
    // or settle runs out. What remains is cancelled before the clipboard is given back.
    while (m_activeDelivery && !settled.passed()) {
        co_await m_services.sleep(settled.cut(lookPoll));
        if (!self)
            co_return;
    }
    AppLogger::shared().log([&] { return QStringLiteral("targetInsert quit deliveryInFlight=%1").arg(flag(bool(m_activeDelivery))); });
    cancelPendingInsertion();
    co_await m_clipboard->giveBackAtQuit();
}

QCoro::Task<TargetInsertionResult> TargetAppInserter::insertAndWaitForOutcome(QString text)
{
    // Shared with the completion handler, which the delivery may still hold after this coroutine
    // has gone. The resumed flag lets only the first result finish the promise.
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
        // Interim results are skipped, so the caller waits on for the final one.
        if (result.isFinal())
            outcome->resume(result);
    });
    // Such an answer never reaches the handler, so the promise has to be finished here. Text of
    // only spaces, for example, returns emptyText, and the wait below would otherwise not end.
    if (immediate.kind != TargetInsertionResult::Kind::scheduled)
        outcome->resume(immediate);
    co_await future;
    co_return future.result();
}
