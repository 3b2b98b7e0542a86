#include "llm/sentcontext/VoiceSentHistoryQueue.h"

#include "llm/sentcontext/VoiceSentHistoryStore.h"

#include <QPromise>

#include <vector>

struct VoiceSentHistoryQueue::Job {
    Operation operation;
    QPromise<bool> promise;
};

VoiceSentHistoryQueue::VoiceSentHistoryQueue(VoiceSentHistoryStore& store)
    : m_store(store)
{
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("com.kestrion.orvane.voiceSentHistory"));
}

VoiceSentHistoryQueue::~VoiceSentHistoryQueue()
{
    m_worker.waitForDone();
}

QFuture<bool> VoiceSentHistoryQueue::submit(Operation operation)
{
    auto job = std::make_shared<Job>();
    job->operation = std::move(operation);
    job->promise.start();
    QFuture<bool> future = job->promise.future();
    QMutexLocker lock(&m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_draining) {
        m_draining = true;
        m_worker.start([this] { drain(); });
    }
    return future;
}

void VoiceSentHistoryQueue::drain()
{
    for (;;) {
        std::deque<std::shared_ptr<Job>> batch;
        {
            QMutexLocker lock(&m_mutex);
            if (m_jobs.empty()) {
                m_draining = false;
                return;
            }
            batch.swap(m_jobs);
        }
        // The operations change the history in memory; the file is written once after them.
        std::vector<std::pair<bool, bool>> outcomes;
        {
            const VoiceSentHistoryStore::DeferredWrites deferred(m_store);
            for (const auto& job : batch) {
                const qint64 before = m_store.writeRequests();
                const bool result = job->operation(m_store);
                outcomes.emplace_back(result, m_store.writeRequests() != before);
            }
        }
        const bool written = m_store.flushDeferredWrite();
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto [result, requestedWrite] = outcomes[i];
            batch[i]->promise.addResult(requestedWrite ? result && written : result);
            batch[i]->promise.finish();
        }
    }
}
