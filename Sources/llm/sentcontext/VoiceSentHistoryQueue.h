#pragma once

#include <QFuture>
#include <QMutex>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>

class VoiceSentHistoryStore;

// The history's serial queue: operations run one at a time on its own worker, so a
// caller never waits on the file. Operations that queue up behind one another share one
// write; each result is what the operation returned, or, for one that changed the
// history, whether that shared write succeeded.
class VoiceSentHistoryQueue {
public:
    using Operation = std::function<bool(VoiceSentHistoryStore&)>;

    explicit VoiceSentHistoryQueue(VoiceSentHistoryStore& store);
    // Finishes the queued operations first.
    ~VoiceSentHistoryQueue();

    QFuture<bool> submit(Operation operation);

private:
    struct Job;

    void drain();

    VoiceSentHistoryStore& m_store;
    QMutex m_mutex;
    std::deque<std::shared_ptr<Job>> m_jobs;
    bool m_draining = false;
    QThreadPool m_worker;
};
