// The delivery's looks at the front application (the remembered target keeps each answer)
// and the one wait for the keyboard to come back from our own window.

#include "insertion/PasteDelivery.h"

#include "diagnostics/AppLogger.h"
#include "diagnostics/DiagnosticLogging.h"
#include "platform/WithinLimit.h"

#include <QApplication>
#include <QWidget>

namespace {

// Asks which application is in front as coroutines, first from what m_target already knows, then
// by a look bounded by the delivery's deadline. The overload taking a delivery adds a second
// layer, keeping the application found in delivery->front and confirming it by process identifier.
// frontAfterOwnMoment polls through that overload until the front is no longer ours, and passGate
// calls it before the keys go out. An empty answer means either no front application or no answer
// in time; callers cannot tell which.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QWidget* TargetAppInserter::ownInputWindow(std::optional<qint64> frontmost) const
{
    // A provider set in the services replaces the whole check below, and frontmost is then
    // ignored.
    if (m_services.ownInputWindow)
        return m_services.ownInputWindow();
    QWidget* window = QApplication::activeWindow();
    if (!window || !window->isVisible() || window->isMinimized())
        return nullptr;
    // A window shown without activating can take the keys while another process is in front, so it
    // counts whatever frontmost says. An ordinary window counts only when frontmost is our own
    // process; an empty frontmost never equals it.
    const bool panel = window->testAttribute(Qt::WA_ShowWithoutActivating);
    if (frontmost == m_services.applications->currentProcessIdentifier() || panel)
        return window;
    return nullptr;
}

bool TargetAppInserter::isOwnKeyboardTarget(std::optional<qint64> frontmost) const
{
    // The second test covers our process being in front with no window that qualifies above.
    return ownInputWindow(frontmost) || frontmost == m_services.applications->currentProcessIdentifier();
}

QCoro::Task<std::optional<RunningApplication>> TargetAppInserter::lookAtFront(DeliveryDeadline deadline)
{
    // A known answer needs no time limit either.
    if (const std::optional<std::optional<RunningApplication>> known = m_target->knownFront())
        co_return *known;
    RememberedTarget* target = m_target.get();
    // The result has two layers: the outer is empty when the limit ran out, the inner when the
    // look found no front. value_or folds both into an empty answer.
    auto looking = WithinLimit::within<std::optional<RunningApplication>>(
        [target] { return target->lookAtFront(); }, deadline.remaining(), m_services.clock);
    co_return (co_await std::move(looking)).value_or(std::nullopt);
}

QCoro::Task<std::optional<qint64>> TargetAppInserter::lookAtFrontProcess(DeliveryDeadline deadline)
{
    if (const std::optional<std::optional<qint64>> known = m_target->knownFrontProcess())
        co_return *known;
    RememberedTarget* target = m_target.get();
    auto looking = WithinLimit::within<std::optional<qint64>>(
        [target] { return target->lookAtFrontProcess(); }, deadline.remaining(), m_services.clock);
    co_return (co_await std::move(looking)).value_or(std::nullopt);
}

QCoro::Task<bool> TargetAppInserter::lookIsFrontmost(qint64 processIdentifier, DeliveryDeadline deadline)
{
    // A known but empty front compares unequal to any identifier, so it gives false, as does a
    // look that runs out of time.
    if (const std::optional<std::optional<qint64>> known = m_target->knownFrontProcess())
        co_return *known == processIdentifier;
    RememberedTarget* target = m_target.get();
    auto looking = WithinLimit::within<bool>(
        [target, processIdentifier] { return target->lookIsFrontmost(processIdentifier); }, deadline.remaining(), m_services.clock);
    co_return (co_await std::move(looking)).value_or(false);
}

QCoro::Task<std::optional<RunningApplication>> TargetAppInserter::lookAtFront(std::shared_ptr<PasteDelivery> delivery)
{
    QPointer<TargetAppInserter> self(this);
    // With 40 remembered, a look that tells 40 returns the remembered application if it has not
    // terminated; one that tells 41 falls through to the full look, which replaces it. No answer
    // ends here and leaves delivery->front as it was.
    if (delivery->front) {
        auto asking = lookAtFrontProcess(delivery->deadline);
        const std::optional<qint64> pid = co_await std::move(asking);
        if (!self || !pid)
            co_return std::nullopt;
        // A reused pid is another process.
        if (*pid == delivery->front->processIdentifier && !m_services.applications->isTerminated(*delivery->front))
            co_return delivery->front;
    }
    auto looking = lookAtFront(delivery->deadline);
    std::optional<RunningApplication> front = co_await std::move(looking);
    // An empty look does not erase the application remembered earlier.
    if (self && front)
        delivery->front = front;
    co_return front;
}

QCoro::Task<std::optional<RunningApplication>> TargetAppInserter::frontAfterOwnMoment(
    std::shared_ptr<PasteDelivery> delivery, std::optional<qint64> target, std::chrono::milliseconds bound)
{
    // Each co_await may outlive this object, so self is tested before members are used again.
    QPointer<TargetAppInserter> self(this);
    RunningApplications* applications = m_services.applications;
    const qint64 own = applications->currentProcessIdentifier();
    const DeliveryDeadline deadline = delivery->deadline;
    std::optional<RunningApplication> front = co_await lookAtFront(delivery);
    // One unanswered look is repeated at once, even for a paste into our own window, which skips
    // the polling below.
    if (self && !front && !deadline.passed())
        front = co_await lookAtFront(delivery);
    // A paste into our own window has nothing to wait for; any other, fixed or following
    // the focus, waits for an application other than ours.
    if (!self || (target && *target == own))
        co_return front;
    // Reads front by reference, so each new look counts. With target 40 and our own 7, a front of
    // 7 or none keeps waiting, while 40 ends it. So does 52, unless our window holds the keyboard;
    // the caller must therefore still compare the result with its target.
    const auto onItsWay = [&] {
        const std::optional<qint64> pid = front ? std::optional<qint64>(front->processIdentifier) : std::nullopt;
        return (!target || pid != target) && (!pid || *pid == own || isOwnKeyboardTarget(pid));
    };
    const DeliveryDeadline waitEnds(*m_services.clock, deadline.cut(bound));
    while (onItsWay() && !waitEnds.passed()) {
        co_await m_services.sleep(waitEnds.cut(lookPoll));
        if (!self)
            co_return std::nullopt;
        front = co_await lookAtFront(delivery);
        if (!self)
            co_return std::nullopt;
    }
    co_return front;
}

void TargetAppInserter::logInsertionFocus(const QString& stage, std::optional<qint64> frontmost) const
{
    // Leaves before any widget is queried when diagnostics are off.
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
