#include "insertion/CorrectionObservation.h"

#include "diagnostics/AppLogger.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "insertion/ChatComposerLocator.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Clock.h"
#include "platform/MainTimers.h"
#include "platform/input/SendKeyMonitor.h"
#include "screen/AccessibilityCaptureWorker.h"
#include "screen/AccessibilityTreeReader.h"

#include <QDir>
#include <QPointer>

#include <coroutine>

namespace {

namespace AX = AccessibilityAttribute;
using ReadResult = DictionaryDraftCapture::ReadResult;

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString baseline(const CorrectionObservation::Session& session)
{
    return flag(session.draftCapture.baselineValue().has_value());
}

bool accepted(ReadResult result)
{
    return result == ReadResult::baselineCaptured || result == ReadResult::unchanged || result == ReadResult::modified;
}

// Resumes the awaiting coroutine from a main-thread timer step.
struct TimerAwaiter {
    MainTimers* timers;
    QObject* context;
    std::chrono::milliseconds delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { timers->after(delay, context, [handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

} // namespace

// The field's own elements, read in one trip off the main thread: the first value that
// belongs to the pasted text, else the first value at all.
struct CorrectionObservation::DirectReading {
    std::optional<ObservedValue> answer;
    std::optional<ObservedValue> fallback;

    std::optional<ObservedValue> value() const { return answer ? answer : fallback; }

    // True when the value belongs to the pasted text (or there is no draft to tell).
    bool consider(const ObservedValue& observed, const std::optional<DictionaryDraftCapture>& draft, const QDateTime& now)
    {
        if (!draft) {
            answer = observed;
            return true;
        }
        DictionaryDraftCapture probe = *draft;
        if (probe.observe(observed.value, now) != ReadResult::unrelated) {
            answer = observed;
            return true;
        }
        if (!fallback)
            fallback = observed;
        return false;
    }

    static DirectReading read(AccessibilityService& service, const std::optional<AccessibleElement>& given,
        const RunningApplication& application, const std::optional<ExternalClickSnapshot>& click, const QDateTime& now,
        const std::optional<DictionaryDraftCapture>& draft)
    {
        DirectReading reading;
        const auto tryElement = [&](const std::optional<AccessibleElement>& element, const QString& source) {
            if (!element)
                return false;
            // A password field is never read, whichever way it was found.
            if (AccessibilityFocusResolver::isSecureTextInput(service, *element))
                return false;
            const auto placeholder = AccessibilityTreeReader::stringAttribute(service, *element, AX::placeholderValue, EditableElementLocator::readTimeout);
            const auto raw = AccessibilityTreeReader::stringAttribute(service, *element, AX::value, EditableElementLocator::readTimeout);
            const auto value = EditableElementLocator::sanitizedEditableValue(raw, placeholder);
            if (!value)
                return false;
            return reading.consider(ObservedValue {*value, source, element, placeholder}, draft, now);
        };
        if (tryElement(given, QStringLiteral("capturedFocus")))
            return reading;
        if (tryElement(EditableElementLocator::focusedElement(service, application), QStringLiteral("refetchedFocus")))
            return reading;
        if (click && tryElement(EditableElementLocator::editableElementAtRecentClick(service, *click, application, now), QStringLiteral("recentClickHit")))
            return reading;
        return reading;
    }

    // The field the last reading found, while the focus has stayed on it: its text alone,
    // its placeholder as found then.
    static DirectReading readField(AccessibilityService& service, const AccessibleElement& field, const std::optional<QString>& placeholder,
        const QDateTime& now, const std::optional<DictionaryDraftCapture>& draft)
    {
        DirectReading reading;
        const AccessibleRead raw = service.fieldValue(field, EditableElementLocator::readTimeout);
        const auto* text = std::get_if<QString>(&raw.value);
        const auto value = EditableElementLocator::sanitizedEditableValue(
            raw.error == AccessibilityError::success && text ? std::optional<QString>(*text) : std::nullopt, placeholder);
        if (value)
            reading.consider(ObservedValue {*value, QStringLiteral("capturedFocus"), field, placeholder}, draft, now);
        return reading;
    }
};

struct CorrectionObservation::PollRead {
    bool inFront = false;
    // The focus was looked up and every way to the field tried.
    bool everything = true;
    std::optional<AccessibleElement> focused;
    DirectReading reading;
};

CorrectionObservation::CorrectionObservation(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (!m_services.timers)
        m_services.timers = &MainTimers::eventLoop();
    if (!m_services.clock)
        m_services.clock = &Clock::system();
    if (!m_services.latestClick)
        m_services.latestClick = [] { return RememberedTarget::latestExternalClickSnapshot(); };
    // Screenshots a previous run left behind (it ended during a recognition).
    if (m_services.captureScreenshot && !m_services.temporaryDirectory.isEmpty()) {
        if (const auto folder = reviewFolder(m_services.temporaryDirectory)) {
            QDir dir(*folder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
                dir.remove(name);
        }
    }
}

CorrectionObservation::~CorrectionObservation()
{
    if (m_services.sendKeys && m_sendKeyGeneration)
        m_services.sendKeys->remove();
}

QCoro::Task<> CorrectionObservation::wait(ms delay)
{
    co_await TimerAwaiter {m_services.timers, this, delay};
}

std::optional<AccessibleElement> CorrectionObservation::resolveFocusBlocking(qint64 processIdentifier) const
{
    return AccessibilityFocusResolver::resolve(*m_services.accessibility, nullptr, processIdentifier).element;
}

void CorrectionObservation::appendTextState(QList<DictionaryReviewTextState>& states, const QString& label, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!states.isEmpty() && states.last().label == label && states.last().text == trimmed)
        return;
    states.append({label, trimmed});
    while (states.size() > maximumTextStates)
        states.removeFirst();
}

QList<DictionaryReviewTextState> CorrectionObservation::buildTextStates(
    const Session* session, const std::optional<DictionaryReviewTextState>& finalOverride)
{
    if (!session)
        return {};
    QList<DictionaryReviewTextState> states = session->textStates;
    if (!finalOverride || finalOverride->text.trimmed().isEmpty())
        return states;
    const DictionaryReviewTextState last {finalOverride->label, finalOverride->text.trimmed()};
    if (!states.isEmpty() && states.last().label == last.label)
        states.last() = last;
    else
        states.append(last);
    return states;
}

QUuid CorrectionObservation::beginCorrectionObservationSession(const QString& sessionID)
{
    const QUuid token = QUuid::createUuid();
    m_activeCorrectionToken = token;
    AppLogger::shared().log([&] {
        return QStringLiteral("[insert %1] correctionObservation sessionStarted token=%2")
            .arg(sessionID, token.toString(QUuid::WithoutBraces).toUpper().left(8));
    });
    return token;
}

void CorrectionObservation::start(TargetAppInserter::CorrectionObservationRequest request)
{
    if (!request.onExternalCorrection)
        return;
    const QUuid token = beginCorrectionObservationSession(request.sessionID);
    std::optional<QString> predictedValue;
    std::optional<AccessibleTextRange> predictedRange;
    if (request.prediction) {
        predictedValue = request.prediction->expectedValue;
        predictedRange = AccessibleTextRange {request.prediction->insertionLocation, request.prediction->insertedLength};
    }
    if (const auto previous = m_active) {
        finalizeObservedDraft(previous, QStringLiteral("nextInsertion"), true);
        finishFinalTextCaptureSession(previous->token, QStringLiteral("nextInsertion"));
    }

    auto session = std::make_shared<Session>(Session {token, request.sessionID, request.application, request.element, request.anchorRect,
        request.text, DictionaryDraftCapture(request.text, predictedValue, predictedRange), predictedValue.value_or(request.text),
        predictedRange, m_services.clock->now()});
    session->nextTreeFallbackAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    session->onCorrection = std::move(request.onExternalCorrection);
    session->onObservationFinished = std::move(request.onFinished);
    appendTextState(session->textStates, QStringLiteral("投递文本"), request.text);
    // Followed from now on: the paste's own change tells whether the field announces them.
    if (request.element)
        session->announced = std::make_shared<AnnouncedFieldChanges>(*m_services.accessibility, *request.element);
    m_active = session;
    AppLogger::shared().log([&] {
        return session->tag() + QStringLiteral("finalTextCapture sessionStarted token=%1").arg(token.toString(QUuid::WithoutBraces).toUpper().left(8));
    });

    m_sendKeyToken = token;
    installSendKeyEventTapIfNeeded(session->sessionID);

    QPointer<CorrectionObservation> self(this);
    const QString sessionID = session->sessionID;
    m_services.timers->after(expiry, this, [self, token, sessionID] {
        if (!self || !self->m_active || self->m_active->token != token)
            return;
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] finalTextCapture expired").arg(sessionID); });
        self->finishFinalTextCaptureSession(token, QStringLiteral("expired"));
    });
    runPolls(token);
}

QCoro::Task<> CorrectionObservation::runPolls(QUuid token)
{
    QPointer<CorrectionObservation> self(this);
    co_await wait(firstPollDelay);
    while (self) {
        const bool again = co_await pollCorrectionObservation(token);
        if (!self || !again)
            co_return;
        co_await wait(DictionaryDraftCapture::pollInterval);
    }
}

void CorrectionObservation::endFromPoll(const std::shared_ptr<Session>& session, const QString& reason)
{
    finalizeObservedDraft(session, reason, true);
    AppLogger::shared().log([&] {
        return session->tag() + QStringLiteral("correctionObservation finished reason=%1 baseline=%2").arg(reason, baseline(*session));
    });
    finishFinalTextCaptureSession(session->token, reason);
}

QCoro::Task<bool> CorrectionObservation::pollCorrectionObservation(QUuid token)
{
    QPointer<CorrectionObservation> self(this);
    const std::shared_ptr<Session> session = m_active;
    if (!session || session->token != token)
        co_return false;
    if (session->startedAt.msecsTo(m_services.clock->now()) >= DictionaryDraftCapture::monitorDuration.count()) {
        endFromPoll(session, QStringLiteral("timeout"));
        co_return false;
    }
    // Nothing announced since the last reading (the focus still on the field, its text
    // unchanged): nothing to ask.
    const std::shared_ptr<AnnouncedFieldChanges> announced = session->announced;
    const AnnouncedFieldChanges::Marks marks = announced ? announced->marks() : AnnouncedFieldChanges::Marks {};
    const AnnouncedFieldChanges::Need need = announced ? announced->need(marks) : AnnouncedFieldChanges::Need::everything;
    if (need == AnnouncedFieldChanges::Need::nothing) {
        finalizeObservedDraft(session, QStringLiteral("stableDraft"), false);
        co_return isActive(session);
    }
    AccessibilityService* service = m_services.accessibility;
    RunningApplications* applications = m_services.applications;
    const RunningApplication target = session->targetApp;
    const std::optional<AccessibleElement> preferred = session->preferredFocusedElement;
    const std::optional<QString> placeholder = session->placeholder;
    const bool fieldOnly = need == AnnouncedFieldChanges::Need::field && preferred;
    const std::optional<DictionaryDraftCapture> draft = session->draftCapture;
    const auto click = m_services.latestClick();
    const QDateTime now = m_services.clock->now();
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, applications, target, preferred, placeholder, fieldOnly, draft, click, now] {
        PollRead read;
        const auto frontmost = applications->frontmost();
        read.inFront = !applications->isTerminated(target) && frontmost && frontmost->processIdentifier == target.processIdentifier;
        if (!read.inFront)
            return read;
        // The focus has not moved off the field: its text is all there is to ask.
        if (fieldOnly) {
            read.reading = DirectReading::readField(*service, *preferred, placeholder, now, draft);
            if (read.reading.answer) {
                read.everything = false;
                read.focused = preferred;
                return read;
            }
        }
        // One look at the target: each attribute of an element is asked once a poll, the
        // field's own all at once, while the window in front is asked.
        AccessibilityService::ReadBatch batch(*service);
        if (preferred)
            service->readAhead(*preferred, {AX::role, AX::placeholderValue, AX::value}, EditableElementLocator::readTimeout);
        read.focused = AccessibilityFocusResolver::resolve(*service, nullptr, target.processIdentifier).element;
        read.reading = DirectReading::read(*service, preferred, target, click, now, draft);
        return read;
    };
    ++m_readsInFlight;
    const PollRead read = co_await AccessibilityCalls::run(std::move(work));
    if (!self)
        co_return false;
    --m_readsInFlight;
    if (!isActive(session))
        co_return false;
    if (announced && session->announced == announced && read.inFront) {
        if (read.everything)
            announced->readEverything(marks, read.focused);
        else
            announced->readField(marks);
    }

    if (!read.inFront) {
        endFromPoll(session, QStringLiteral("targetNotFrontmost"));
        co_return false;
    }
    if (session->boundFocusedElement && read.focused && *read.focused != *session->boundFocusedElement) {
        endFromPoll(session, QStringLiteral("focusChanged"));
        co_return false;
    }
    bool wantsTree = false;
    if (const auto observed = read.reading.value()) {
        wantsTree = consumeObservedDraft(*observed, read.focused, session) == ReadResult::unrelated;
    } else {
        wantsTree = true;
        if (session->lastCaptureStatus != QStringLiteral("valueUnreadable")) {
            session->lastCaptureStatus = QStringLiteral("valueUnreadable");
            AppLogger::shared().log([&] {
                return session->tag() + QStringLiteral("correctionObservation draftCapture status=valueUnreadable retry=true baseline=") + baseline(*session);
            });
        }
    }
    if (!isActive(session))
        co_return false;
    const QDateTime later = m_services.clock->now();
    if (wantsTree && later >= session->nextTreeFallbackAt) {
        session->nextTreeFallbackAt = later.addMSecs(treeFallbackSpacing.count());
        if (!session->isTreeFallbackInFlight && m_services.treeWorker) {
            session->isTreeFallbackInFlight = true;
            runDraftTreeFallback(session, session->latestObservedValue);
        }
    }
    finalizeObservedDraft(session, QStringLiteral("stableDraft"), false);
    co_return isActive(session);
}

QCoro::Task<bool> CorrectionObservation::stillCurrent(std::shared_ptr<Session> session, QString remembered)
{
    if (session->latestObservedValue != remembered)
        co_return false;
    auto looking = m_services.applications->isFrontmostAsync(session->targetApp.processIdentifier);
    const bool inFront = co_await std::move(looking);
    co_return inFront && session->latestObservedValue == remembered;
}

QCoro::Task<> CorrectionObservation::runDraftTreeFallback(std::shared_ptr<Session> session, QString remembered)
{
    QPointer<CorrectionObservation> self(this);
    ++m_readsInFlight;
    const AccessibilityCaptureOutcome outcome = co_await m_services.treeWorker->capture(session->targetApp.processIdentifier);
    if (!self)
        co_return;
    --m_readsInFlight;
    if (!isActive(session))
        co_return;
    session->isTreeFallbackInFlight = false;
    if (!outcome.snapshot)
        co_return;
    // The look at the front never waits on this thread: the applications may answer it late.
    auto looking = stillCurrent(session, remembered);
    if (!co_await std::move(looking) || !self)
        co_return;

    struct TreeRead {
        std::optional<AccessibleElement> focused;
        std::optional<ChatComposerLocator::AXTreeComposerCandidate> candidate;
    };
    AccessibilityService* service = m_services.accessibility;
    const RunningApplication target = session->targetApp;
    const AccessibilityTreeSnapshot snapshot = *outcome.snapshot;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, target, snapshot] {
        TreeRead read;
        read.focused = AccessibilityFocusResolver::resolve(*service, nullptr, target.processIdentifier).element;
        read.candidate = ChatComposerLocator::composerCandidateFromAXTree(*service, snapshot, target);
        return read;
    };
    ++m_readsInFlight;
    const TreeRead read = co_await AccessibilityCalls::run(std::move(work));
    if (!self)
        co_return;
    --m_readsInFlight;
    if (!isActive(session))
        co_return;
    auto lookingAgain = stillCurrent(session, remembered);
    if (!co_await std::move(lookingAgain) || !self || !isActive(session))
        co_return;
    if (session->boundFocusedElement && read.focused && *read.focused != *session->boundFocusedElement)
        co_return;
    if (read.candidate)
        consumeObservedDraft(ObservedValue {read.candidate->text, QStringLiteral("axTreeComposer"), std::nullopt}, read.focused, session);
}

QCoro::Task<std::optional<CorrectionObservation::ObservedValue>> CorrectionObservation::readableObservationValue(
    std::shared_ptr<Session> session, std::optional<AccessibleElement> element, bool allowAXTreeFallback)
{
    QPointer<CorrectionObservation> self(this);
    AccessibilityService* service = m_services.accessibility;
    const RunningApplication target = session->targetApp;
    const std::optional<DictionaryDraftCapture> draft = session->draftCapture;
    const auto click = m_services.latestClick();
    const QDateTime now = m_services.clock->now();
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto work = [service, element, target, draft, click, now] { return DirectReading::read(*service, element, target, click, now, draft); };
    ++m_readsInFlight;
    const DirectReading reading = co_await AccessibilityCalls::run(std::move(work));
    if (!self)
        co_return std::nullopt;
    --m_readsInFlight;
    if (reading.answer || !allowAXTreeFallback || !m_services.treeWorker)
        co_return reading.value();

    // The tree is read with the worker's time-out, never walked on the main thread.
    ++m_readsInFlight;
    const AccessibilityCaptureOutcome outcome = co_await m_services.treeWorker->capture(target.processIdentifier);
    if (!self)
        co_return std::nullopt;
    --m_readsInFlight;
    if (!outcome.snapshot)
        co_return reading.fallback;
    const AccessibilityTreeSnapshot snapshot = *outcome.snapshot;
    // Named: GCC 12 destroys a closure temporary inside a co_await twice.
    auto locate = [service, snapshot, target] { return ChatComposerLocator::composerCandidateFromAXTree(*service, snapshot, target); };
    ++m_readsInFlight;
    const auto candidate = co_await AccessibilityCalls::run(std::move(locate));
    if (!self)
        co_return std::nullopt;
    --m_readsInFlight;
    if (!candidate)
        co_return reading.fallback;
    if (reading.fallback) {
        DictionaryDraftCapture probe = session->draftCapture;
        if (probe.observe(candidate->text, m_services.clock->now()) == ReadResult::unrelated)
            co_return reading.fallback;
    }
    co_return ObservedValue {candidate->text, QStringLiteral("axTreeComposer"), std::nullopt};
}

DictionaryDraftCapture::ReadResult CorrectionObservation::consumeObservedDraft(
    const ObservedValue& observed, const std::optional<AccessibleElement>& focused, const std::shared_ptr<Session>& session)
{
    DictionaryDraftCapture& draft = session->draftCapture;
    const ReadResult result = draft.observe(observed.value, m_services.clock->now());
    if (accepted(result)) {
        session->preferredFocusedElement = observed.element;
        session->placeholder = observed.placeholder;
        if (!observed.element)
            session->announced.reset();
        else if (!session->announced || session->announced->field() != *observed.element)
            session->announced = std::make_shared<AnnouncedFieldChanges>(*m_services.accessibility, *observed.element);
        if (focused)
            session->boundFocusedElement = focused;
        session->insertedRange = draft.insertedRange;
        session->latestObservedValue = observed.value;
        appendTextState(session->textStates, QStringLiteral("过程观测文本"), observed.value);
    }
    const QString status = QStringLiteral("%1:%2:%3:%4")
                               .arg(toString(result), observed.source)
                               .arg(observed.value.size())
                               .arg(draft.rejectionReason.value_or(QStringLiteral("none")));
    if (result == ReadResult::modified || session->lastCaptureStatus != status) {
        AppLogger::shared().log([&] {
            return session->tag()
                + QStringLiteral("correctionObservation draftCapture status=%1 source=%2 length=%3 baseline=%4 %5")
                      .arg(toString(result), observed.source)
                      .arg(AccessibilityTreeReader::characterCount(observed.value))
                      .arg(baseline(*session), draft.diagnosticSummary(observed.value));
        });
        session->lastCaptureStatus = status;
    }
    if (result == ReadResult::cleared) {
        finalizeObservedDraft(session, QStringLiteral("cleared"), true);
        finishFinalTextCaptureSession(session->token, QStringLiteral("cleared"));
    } else if (result == ReadResult::unrelated && draft.pendingValue()) {
        finalizeObservedDraft(session, QStringLiteral("unrelated"), true);
        finishFinalTextCaptureSession(session->token, QStringLiteral("unrelated"));
    }
    return result;
}

bool CorrectionObservation::finalizeObservedDraft(const std::shared_ptr<Session>& session, const QString& reason, bool force)
{
    DictionaryDraftCapture& draft = session->draftCapture;
    if (!draft.readyForReview(m_services.clock->now(), force))
        return false;
    if (!draft.baselineValue() || !draft.pendingValue() || !draft.pendingSegment)
        return false;
    ExternalCorrectionObservation record;
    record.originalText = session->insertedText;
    record.correctedText = *draft.pendingSegment;
    record.fullOriginalText = *draft.baselineValue();
    record.fullCorrectedText = *draft.pendingValue();
    record.textStates = buildTextStates(session.get(), DictionaryReviewTextState {QStringLiteral("修改稿（%1）").arg(reason), *draft.pendingValue()});
    draft.markReviewed();
    if (isActive(session)) {
        session->didObserveImmediateCorrection = true;
        session->lastObservedCorrection = record;
    }
    AppLogger::shared().log([&] {
        return session->tag()
            + QStringLiteral("correctionObservation learnedCandidate source=%1 originalLength=%2 correctedLength=%3")
                  .arg(reason)
                  .arg(AccessibilityTreeReader::characterCount(record.originalText))
                  .arg(AccessibilityTreeReader::characterCount(record.correctedText));
    });
    if (session->onCorrection) {
        const auto onCorrection = session->onCorrection;
        onCorrection(record);
    }
    return true;
}

void CorrectionObservation::finishCorrectionObservationSession(QUuid token)
{
    if (m_activeCorrectionToken == token)
        m_activeCorrectionToken.reset();
}

void CorrectionObservation::finishFinalTextCaptureSession(QUuid token, const QString& reason)
{
    finishCorrectionObservationSession(token);
    if (m_active && m_active->token == token) {
        const std::shared_ptr<Session> session = std::move(m_active);
        m_active.reset();
        if (!session->didObserveImmediateCorrection && session->onObservationFinished) {
            const QString told = session->draftCapture.hasObservedValue ? reason : QStringLiteral("valueUnreadable (%1)").arg(reason);
            const auto onFinished = session->onObservationFinished;
            onFinished(told);
        }
    }
    if (!m_active)
        removeSendKeyEventTap();
}

void CorrectionObservation::cancelDeferredCorrectionObservation(const QString& reason)
{
    const bool hadToken = m_activeCorrectionToken.has_value();
    const bool hadSession = bool(m_active);
    if (const auto session = m_active) {
        finalizeObservedDraft(session, reason, true);
        finishFinalTextCaptureSession(session->token, QStringLiteral("nextInsertion"));
    }
    m_activeCorrectionToken.reset();
    m_active.reset();
    removeSendKeyEventTap();
    AppLogger::shared().log([&] {
        return QStringLiteral("targetFocus deferredObservation cancelled reason=%1 correction=%2 finalCapture=%3")
            .arg(reason, flag(hadToken), flag(hadSession));
    });
}
