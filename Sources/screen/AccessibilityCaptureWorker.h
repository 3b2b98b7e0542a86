#pragma once

#include "model/context/AccessibilityTreeBudget.h"
#include "model/context/AccessibilityTreeSnapshot.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <mutex>

class AccessibilityService;
class RunningApplications;

enum class AccessibilityCaptureStatus { completed, timedOut, unavailable };

template <>
struct EnumTraits<AccessibilityCaptureStatus> {
    static constexpr const char* typeName = "AccessibilityCaptureStatus";
    static constexpr EnumName<AccessibilityCaptureStatus> names[] = {
        {AccessibilityCaptureStatus::completed, "completed"},
        {AccessibilityCaptureStatus::timedOut, "timedOut"},
        {AccessibilityCaptureStatus::unavailable, "unavailable"},
    };
};

struct AccessibilityCaptureOutcome {
    std::optional<AccessibilityTreeSnapshot> snapshot;
    AccessibilityCaptureStatus status = AccessibilityCaptureStatus::unavailable;
    qint64 elapsedMilliseconds = 0;
    qint64 workerGeneration = 0;
};

// Runs accessibility work off the caller's thread under a time-out. A time-out abandons the
// serial queue the work is stuck on and starts the next generation, so later work is not
// stuck behind a hung application. An abandoned queue ends by itself once its work
// returns; it is never joined. At most `maximumLiveQueues` exist: beyond that, work
// is refused at once (a capture answers `timedOut`, a probe nothing).
class AccessibilityCaptureWorker {
public:
    using CaptureHandler = std::function<std::optional<AccessibilityTreeSnapshot>(qint64, const AccessibilityTreeBudget&)>;
    static constexpr int maximumLiveQueues = 4;

    explicit AccessibilityCaptureWorker(CaptureHandler handler);
    ~AccessibilityCaptureWorker();
    AccessibilityCaptureWorker(const AccessibilityCaptureWorker&) = delete;
    AccessibilityCaptureWorker& operator=(const AccessibilityCaptureWorker&) = delete;

    // The handler that reads the tree of the running application with that pid.
    static CaptureHandler defaultHandler(AccessibilityService& service, RunningApplications& applications);

    // The completion runs exactly once, on the worker's queue or its time-out thread.
    void capture(qint64 processIdentifier, const AccessibilityTreeBudget& budget, qint64 timeoutMilliseconds,
        std::function<void(AccessibilityCaptureOutcome)> completion);
    QCoro::Task<AccessibilityCaptureOutcome> capture(qint64 processIdentifier,
        AccessibilityTreeBudget budget = AccessibilityTreeBudget::productionDefault(), qint64 timeoutMilliseconds = 500);

    // Runs the operation; its result, or nothing when the time-out passes first.
    template <typename T>
    QCoro::Task<std::optional<T>> perform(qint64 timeoutMilliseconds, std::function<std::optional<T>()> operation);

    qint64 generation() const;
    // Queues still alive, the current one included.
    int liveQueues() const;
    // Operations of `perform` handed to a queue and not yet started there (a queue
    // abandoned as stuck still counts what it holds).
    int waitingWork() const;

private:
    class Queue;
    struct Timeouts;
    struct Shared;

    // `claim` decides the race between the work and its time-out; `deliverNothing` then
    // answers the time-out, after a stuck queue has been replaced.
    void performErased(qint64 timeoutMilliseconds, std::function<void()> work, std::function<bool()> claim,
        std::function<void()> deliverNothing);

    std::shared_ptr<Shared> m_shared;
};

#include "screen/AccessibilityCaptureWorker.inl"
