#include "insertion/TargetAppInserter.h"

#include "diagnostics/AppLogger.h"
#include "diagnostics/DiagnosticLogging.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/PasteDelivery.h"
#include "platform/AccessibilityCalls.h"
#include "platform/ClipboardFocus.h"
#include "platform/Clock.h"
#include "platform/PreciseSleep.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QScreen>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool isTextEditor(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget);
}

} // namespace

TargetAppInserter::TargetAppInserter(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.sleep)
        m_services.sleep = PreciseSleep::sleep;
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    m_clipboard = std::make_unique<UserClipboardOwner>(
        UserClipboardOwner::Services {m_services.pasteboard, m_services.clipboardFocus, m_services.sleep, m_services.clock});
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

std::chrono::milliseconds TargetAppInserter::sinceStart(double startedAt) const
{
    return std::chrono::milliseconds(std::llround((m_services.clock->uptime() - startedAt) * 1000));
}

std::chrono::milliseconds TargetAppInserter::remaining(const PasteDelivery& delivery) const
{
    return std::max(std::chrono::milliseconds(0), deliveryLimit - sinceStart(delivery.startedAt));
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

bool TargetAppInserter::isOwnKeyboardTarget(std::optional<qint64> frontmost) const
{
    return ownInputWindow(frontmost) || frontmost == m_services.applications->currentProcessIdentifier();
}

QCoro::Task<std::optional<RunningApplication>> TargetAppInserter::lookAtFront()
{
    QPointer<TargetAppInserter> self(this);
    auto looking = m_services.applications->frontmostAsync();
    std::optional<RunningApplication> front = co_await std::move(looking);
    if (self)
        m_lastFront = front ? std::optional<qint64>(front->processIdentifier) : std::nullopt;
    co_return front;
}

QCoro::Task<std::optional<qint64>> TargetAppInserter::lookAtFrontProcess()
{
    QPointer<TargetAppInserter> self(this);
    auto looking = m_services.applications->frontmostProcessIdentifierAsync();
    std::optional<qint64> front = co_await std::move(looking);
    if (self)
        m_lastFront = front;
    co_return front;
}

QCoro::Task<bool> TargetAppInserter::lookIsFrontmost(qint64 processIdentifier)
{
    QPointer<TargetAppInserter> self(this);
    auto looking = m_services.applications->isFrontmostAsync(processIdentifier);
    const bool inFront = co_await std::move(looking);
    if (self && inFront)
        m_lastFront = processIdentifier;
    else if (self && m_lastFront == processIdentifier)
        m_lastFront.reset();
    co_return inFront;
}

QCoro::Task<std::optional<RunningApplication>> TargetAppInserter::frontAfterOwnMoment(
    std::optional<qint64> target, std::chrono::milliseconds bound)
{
    QPointer<TargetAppInserter> self(this);
    RunningApplications* applications = m_services.applications;
    const qint64 own = applications->currentProcessIdentifier();
    std::optional<RunningApplication> front = co_await lookAtFront();
    if (self && !front)
        front = co_await lookAtFront();
    // A paste into our own window has nothing to wait for; any other, fixed or following
    // the focus, waits for an application other than ours.
    if (!self || (target && *target == own))
        co_return front;
    const auto onItsWay = [&] {
        const std::optional<qint64> pid = front ? std::optional<qint64>(front->processIdentifier) : std::nullopt;
        return (!target || pid != target) && (!pid || *pid == own || isOwnKeyboardTarget(pid));
    };
    const double since = m_services.clock->uptime();
    while (onItsWay() && sinceStart(since) < bound) {
        co_await m_services.sleep(std::min(lookPoll, bound - sinceStart(since)));
        if (!self)
            co_return std::nullopt;
        front = co_await lookAtFront();
        if (!self)
            co_return std::nullopt;
    }
    co_return front;
}

void TargetAppInserter::logInsertionFocus(const QString& stage, std::optional<qint64> frontmost) const
{
    if (!DiagnosticLogging::isEnabled())
        return;
    QWidget* active = QApplication::activeWindow();
    QWidget* responder = active ? active->focusWidget() : nullptr;
    const QString line = QStringLiteral("targetInsert focus stage=%1 appActive=%2 frontmostPID=%3 selfPID=%4 keyWindow=%5 windowIsKey=%6 "
                                        "responder=%7 zenuKeyboardTarget=%8")
                             .arg(stage, flag(QApplication::applicationState() == Qt::ApplicationActive),
                                 frontmost ? QString::number(*frontmost) : QStringLiteral("nil"),
                                 QString::number(m_services.applications->currentProcessIdentifier()), flag(active),
                                 flag(active && active->isActiveWindow()),
                                 responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil"),
                                 flag(isOwnKeyboardTarget(frontmost)));
    AppLogger::shared().log([line] { return line; });
}

bool TargetAppInserter::writeText(const QString& text)
{
    return m_services.pasteboard->writeItem(Pasteboard::transientTextItem(text));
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
    // A read ahead still waiting for the front application would serve no one now.
    ++m_prepareGeneration;
    auto delivery = std::make_shared<PasteDelivery>();
    delivery->started.start();
    delivery->startedAt = m_services.clock->uptime();
    const QString text = rawText.trimmed();
    if (text.isEmpty())
        return TargetInsertionResult::make(TargetInsertionResult::Kind::emptyText);
    delivery->text = text;
    delivery->onCompletion = std::move(onCompletion);
    m_activeDelivery = delivery;
    // A front application that answers at once lets the answers that need no clipboard
    // come back from here, as before; a later one sends them to the completion.
    delivery->answeringInsert = true;
    beginDelivery(delivery, followsCurrentFocus, std::move(onExternalCorrection), std::move(onCorrectionObservationFinished));
    delivery->answeringInsert = false;
    if (delivery->insertAnswer)
        return *delivery->insertAnswer;
    return TargetInsertionResult::make(TargetInsertionResult::Kind::scheduled);
}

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

QCoro::Task<> TargetAppInserter::beginDelivery(std::shared_ptr<PasteDelivery> delivery, bool followsCurrentFocus,
    CorrectionHandler onExternalCorrection, ObservationFinishedHandler onFinished)
{
    QPointer<TargetAppInserter> self(this);
    const QString text = delivery->text;
    // One look at the front application serves the checks below.
    std::optional<RunningApplication> target;
    std::optional<qint64> front;
    if (!followsCurrentFocus) {
        auto looking = lookAtFront();
        const std::optional<RunningApplication> frontmost = co_await std::move(looking);
        if (!self || !isActive(delivery))
            co_return;
        if (frontmost)
            front = frontmost->processIdentifier;
        logInsertionFocus(QStringLiteral("requested"), front);
        target = m_targetApp ? m_targetApp : frontmost;
        if (target && front != target->processIdentifier) {
            m_clipboard->writeAlone([&] { return writeText(text); });
            answerBeforeClipboard(delivery, TargetInsertionResult::blocked(InsertionReason::targetChanged));
            co_return;
        }
    } else {
        auto looking = lookAtFrontProcess();
        front = co_await std::move(looking);
        if (!self || !isActive(delivery))
            co_return;
        logInsertionFocus(QStringLiteral("requested"), front);
    }

    // Our window in front without an editor of ours focused is, when dictating, the
    // keyboard on its way back (a panel the desktop activated): the dispatch waits for it.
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
            if (onFinished)
                onFinished(QStringLiteral("internalEditor"));
            answerBeforeClipboard(delivery, result);
            co_return;
        }
        m_clipboard->writeAlone([&] { return writeText(text); });
        answerBeforeClipboard(delivery, result);
        co_return;
    }

    if (target)
        delivery->expectedProcessID = target->processIdentifier;
    co_await prepareAndDispatch(delivery, std::move(onExternalCorrection), std::move(onFinished));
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
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    std::function<std::optional<bool>()> write = [this, delivery]() -> std::optional<bool> {
        if (!isActive(delivery))
            return std::nullopt;
        return writeText(delivery->text);
    };
    const UserClipboardOwner::Took took = co_await m_clipboard->takeAndWrite(remaining(*delivery) - pasteReserve, std::move(write));
    if (!self || !isActive(delivery))
        co_return;
    switch (took) {
    case UserClipboardOwner::Took::written:
        break;
    case UserClipboardOwner::Took::unreadable:
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] clipboardSnapshot unreadable=true elapsedMs=%2").arg(delivery->fullID()).arg(elapsedMs(*delivery));
        });
        report(delivery, TargetInsertionResult::retained(InsertionReason::clipboardUnreadable));
        co_return;
    case UserClipboardOwner::Took::noKeyboard:
    case UserClipboardOwner::Took::writeFailed:
        report(delivery, TargetInsertionResult::blocked(InsertionReason::clipboardUnavailable));
        co_return;
    case UserClipboardOwner::Took::gone:
        co_return;
    }
    if (m_clipboard->heldKeyboard()) {
        co_await frontAfterOwnMoment(delivery->expectedProcessID, std::min(holdReturnWait, remaining(*delivery)));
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
    co_await finishDispatchDelay(*delivery, dispatchReadLead);
    if (!self || !isActive(delivery))
        co_return;
    co_await dispatchPaste(delivery, std::move(onExternalCorrection), std::move(onFinished));
}

QCoro::Task<> TargetAppInserter::finishDispatchDelay(const PasteDelivery& delivery, std::chrono::milliseconds lead)
{
    co_await m_services.sleep(std::max(std::chrono::milliseconds(0), dispatchDelay - lead - std::chrono::milliseconds(elapsedMs(delivery))));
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
    if (result.isFinal() && !delivery->dispatched && result.kind != TargetInsertionResult::Kind::confirmed) {
        const bool byHand = result.kind == TargetInsertionResult::Kind::missingAccessibility
            || result.kind == TargetInsertionResult::Kind::noTargetApp || result.reason == InsertionReason::noPasteKey
            || result.reason == InsertionReason::noActiveInput || result.reason == InsertionReason::cannotPaste;
        m_clipboard->end(byHand ? UserClipboardOwner::Outcome::toPasteByHand : UserClipboardOwner::Outcome::notPasted);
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
