// The watch's last reading when Return is pressed in the target: a chat application
// empties its composer as it sends, so an edit made after the last poll would be lost.
#include "insertion/CorrectionObservation.h"

#include "diagnostics/AppLogger.h"
#include "insertion/AccessibilityFocusResolver.h"
#include "platform/AccessibilityCalls.h"
#include "platform/Clock.h"
#include "platform/input/SendKeyMonitor.h"

#include <QPointer>

#include <iterator>

namespace {

using ReadResult = DictionaryDraftCapture::ReadResult;

bool endsSession(CorrectionObservation::AttemptResult result)
{
    return result == CorrectionObservation::AttemptResult::captured || result == CorrectionObservation::AttemptResult::nothingNew;
}

} // namespace

QString toString(CorrectionObservation::AttemptResult result)
{
    using R = CorrectionObservation::AttemptResult;
    switch (result) {
    case R::captured:
        return QStringLiteral("captured");
    case R::nothingNew:
        return QStringLiteral("nothingNew");
    case R::noChange:
        return QStringLiteral("noChange");
    case R::valueUnreadable:
        return QStringLiteral("valueUnreadable");
    case R::rejected:
        return QStringLiteral("rejected");
    }
    return {};
}

void CorrectionObservation::installSendKeyEventTapIfNeeded(const QString& sessionID)
{
    SendKeyMonitor* monitor = m_services.sendKeys;
    if (!monitor)
        return;
    if (m_sendKeyGeneration && monitor->isListening())
        return;
    if (m_sendKeyGeneration) {
        // A dead listener is replaced; the watch it served keeps its claim on Return.
        const std::optional<QUuid> token = m_active ? std::optional<QUuid>(m_active->token) : std::nullopt;
        removeSendKeyEventTap();
        m_sendKeyToken = token;
    }
    QPointer<CorrectionObservation> self(this);
    const quint64 generation = monitor->install(
        [self](quint64 generation, SendKeyPress key) {
            if (self)
                self->handleSendKey(generation, key);
        },
        [self](quint64 generation) {
            if (self)
                self->handleSendKeyStopped(generation);
        });
    if (!generation) {
        AppLogger::shared().log([&] { return QStringLiteral("[insert %1] finalTextCapture tapCreate failed").arg(sessionID); });
        return;
    }
    m_sendKeyGeneration = generation;
    AppLogger::shared().log([&] { return QStringLiteral("[insert %1] finalTextCapture tapInstalled").arg(sessionID); });
}

void CorrectionObservation::removeSendKeyEventTap()
{
    m_sendKeyToken.reset();
    const bool installed = m_sendKeyGeneration.has_value();
    m_sendKeyGeneration.reset();
    if (installed && m_services.sendKeys)
        m_services.sendKeys->remove();
}

void CorrectionObservation::handleSendKeyStopped(quint64 generation)
{
    if (!m_sendKeyToken || m_sendKeyGeneration != generation)
        return;
    removeSendKeyEventTap();
    AppLogger::shared().log([] { return QStringLiteral("finalTextCapture tapStopped reason=disabled"); });
}

void CorrectionObservation::handleSendKey(quint64, SendKeyPress key)
{
    if (!m_sendKeyToken)
        return;
    if (key.keyCode != SendKeyMonitor::returnKeyCode && key.keyCode != SendKeyMonitor::keypadEnterKeyCode)
        return;
    // Shift, Control or Option with Return make a new line in most chat applications.
    if (key.shift || key.control || key.option)
        return;
    const std::shared_ptr<Session> session = m_active;
    if (!session || session->token != *m_sendKeyToken)
        return;
    captureIfTargetInFront(session);
}

QCoro::Task<> CorrectionObservation::captureIfTargetInFront(std::shared_ptr<Session> session)
{
    QPointer<CorrectionObservation> self(this);
    // Asked without waiting on this thread; only the target's own application is asked.
    auto looking = m_services.applications->isFrontmostAsync(session->targetApp.processIdentifier);
    const bool inFront = co_await std::move(looking);
    if (!self || !inFront || !isActive(session))
        co_return;
    auto capturing = triggerSendFinalTextCapture(session);
    co_await std::move(capturing);
}

QCoro::Task<> CorrectionObservation::triggerSendFinalTextCapture(std::shared_ptr<Session> session)
{
    if (session->didStartSendFinalCapture)
        co_return;
    session->didStartSendFinalCapture = true;
    QPointer<CorrectionObservation> self(this);
    const QUuid token = session->token;
    AttemptResult result = co_await attemptFinalTextCaptureBeforeSend(session);
    if (!self || !isActive(session))
        co_return;
    if (endsSession(result)) {
        finishFinalTextCaptureSession(token, QStringLiteral("submitted"));
        co_return;
    }
    const int attempts = int(std::size(sendRetryDelays));
    for (int index = 0; index < attempts; ++index) {
        co_await wait(sendRetryDelays[index]);
        if (!self || !isActive(session))
            co_return;
        result = co_await attemptFinalTextCaptureBeforeSend(session);
        if (!self || !isActive(session))
            co_return;
        if (endsSession(result)) {
            finishFinalTextCaptureSession(token, QStringLiteral("submitted"));
            co_return;
        }
        if (index + 1 < attempts)
            continue;
        // The recognition fallback, when running, ends the watch itself.
        if (session->isSendOCRFallbackInFlight)
            co_return;
        finalizeObservedDraft(session, QStringLiteral("sendCachedDraft"), true);
        finishFinalTextCaptureSession(token, QStringLiteral("submitted"));
    }
}

QCoro::Task<CorrectionObservation::AttemptResult> CorrectionObservation::attemptFinalTextCaptureBeforeSend(std::shared_ptr<Session> session)
{
    QPointer<CorrectionObservation> self(this);
    if (session->boundFocusedElement) {
        AccessibilityService* service = m_services.accessibility;
        const qint64 pid = session->targetApp.processIdentifier;
        // Named: GCC 12 destroys a closure temporary inside a co_await twice.
        auto work = [service, pid] { return AccessibilityFocusResolver::resolve(*service, nullptr, pid).element; };
        ++m_readsInFlight;
        const auto focused = co_await AccessibilityCalls::run(std::move(work));
        if (!self)
            co_return AttemptResult::rejected;
        --m_readsInFlight;
        if (!isActive(session))
            co_return AttemptResult::rejected;
        if (focused && *focused != *session->boundFocusedElement)
            co_return finalizeObservedDraft(session, QStringLiteral("focusChanged"), true) ? AttemptResult::captured : AttemptResult::rejected;
    }

    const auto observed = co_await readableObservationValue(session, session->preferredFocusedElement, true);
    if (!self || !isActive(session))
        co_return AttemptResult::rejected;
    DictionaryDraftCapture& draft = session->draftCapture;
    const QString tag = session->tag();
    if (!observed) {
        if (finalizeObservedDraft(session, QStringLiteral("sendCachedDraft"), true))
            co_return AttemptResult::captured;
        const bool hasBaseline = draft.baselineValue().has_value();
        AppLogger::shared().log([&] {
            return tag + QStringLiteral("finalTextCapture skipped reason=valueUnreadable baseline=") + (hasBaseline ? QStringLiteral("true") : QStringLiteral("false"));
        });
        if (hasBaseline)
            scheduleSendOCRFallbackIfNeeded(session, QStringLiteral("valueUnreadable"));
        co_return AttemptResult::valueUnreadable;
    }
    const ReadResult result = draft.observe(observed->value, m_services.clock->now());
    if (result == ReadResult::cleared || result == ReadResult::unrelated) {
        if (finalizeObservedDraft(session, QStringLiteral("sendCachedDraft"), true))
            co_return AttemptResult::captured;
        AppLogger::shared().log([&] {
            return tag + QStringLiteral("finalTextCapture skipped reason=%1 source=%2 %3")
                             .arg(toString(result), observed->source, draft.diagnosticSummary(observed->value));
        });
        co_return AttemptResult::rejected;
    }
    session->preferredFocusedElement = observed->element;
    session->latestObservedValue = observed->value;
    session->insertedRange = draft.insertedRange;
    appendTextState(session->textStates, QStringLiteral("发送时观测文本"), observed->value);
    if (finalizeObservedDraft(session, QStringLiteral("sendObservedDraft"), true))
        co_return AttemptResult::captured;
    if (draft.pendingValue())
        co_return AttemptResult::nothingNew;
    AppLogger::shared().log([&] { return tag + QStringLiteral("finalTextCapture skipped reason=noChange"); });
    co_return AttemptResult::noChange;
}
