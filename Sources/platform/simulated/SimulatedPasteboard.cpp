/*
 * Keeps the items in memory and counts what is done to them. `writeItem` and `restore` both
 * replace the contents, raise the change count and mark the late reads in progress as handed over.
 * `snapshot` copies the items under the lock, then passes the copy through the scripted troubles
 * in turn: missing text, a slow owner, a stall. Late and stalled reads are promises kept here
 * until `finishLateReads` or `answerStalledSnapshots` settles them, outside the lock.
 */
#include "platform/simulated/SimulatedPasteboard.h"

#include <QCoro/QCoroFuture>

bool SimulatedPasteboard::writeItem(const PasteboardItem& item)
{
    QMutexLocker lock(&m_mutex);
    ++m_writes;
    handOverLateReads();
    ++m_changeCount;
    m_readsByFront = 0;
    m_items.clear();
    // Checked after the clearing, so a refused write still empties the pasteboard and raises the
    // change count.
    if (m_refuses)
        return false;
    m_items.append(item);
    return true;
}

qint64 SimulatedPasteboard::changeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_changeCount;
}

QCoro::Task<PasteboardSnapshot> SimulatedPasteboard::snapshot()
{
    PasteboardSnapshot taken;
    QMutexLocker lock(&m_mutex);
    taken.items = m_items;
    // The item is rebuilt without its text format. One missed format is reported whatever the
    // items held.
    if (m_missesText) {
        taken.textMissed = true;
        taken.missedFormats = 1;
        for (PasteboardItem& item : taken.items) {
            PasteboardItem without;
            for (const QString& type : item.types())
                if (type != Pasteboard::textType)
                    without.setData(type, *item.data(type));
            item = without;
        }
    }
    // Only the latest snapshot's late read can be taken; an earlier one that nobody took is
    // dropped here, though its promise stays pending.
    m_lateRead.reset();
    if (m_slowOwner) {
        auto promise = std::make_shared<QPromise<PasteboardSnapshot>>();
        promise->start();
        m_lateRead = promise->future();
        // The copy is stored before `taken` is emptied, so the late result holds the items as they
        // were at this call.
        m_lateReads.push_back({taken, promise});
        taken = PasteboardSnapshot {};
        taken.missedFormats = 1;
        taken.textMissed = true;
    }
    std::optional<QFuture<void>> stalled;
    if (m_stallsSnapshots) {
        auto answer = std::make_shared<QPromise<void>>();
        answer->start();
        stalled = answer->future();
        m_stalled.push_back(std::move(answer));
    }
    // Unlocked before the hook, which may write to this pasteboard; such a write raises the change
    // count but leaves `taken` alone.
    lock.unlock();
    if (m_onSnapshot)
        m_onSnapshot();
    // Nothing of this pasteboard is touched after the wait: it may be gone by then.
    if (stalled)
        co_await *stalled;
    co_return taken;
}

void SimulatedPasteboard::setStallsSnapshots(bool stalls)
{
    // Turning this off does not free snapshots already stalled.
    QMutexLocker lock(&m_mutex);
    m_stallsSnapshots = stalls;
}

void SimulatedPasteboard::answerStalledSnapshots()
{
    QMutexLocker lock(&m_mutex);
    // Moved out under the lock, so a snapshot that stalls while these are being answered waits for
    // the next call.
    const std::vector<std::shared_ptr<QPromise<void>>> stalled = std::exchange(m_stalled, {});
    lock.unlock();
    for (const auto& answer : stalled)
        answer->finish();
}

int SimulatedPasteboard::stalledSnapshots() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_stalled.size());
}

std::optional<QFuture<PasteboardSnapshot>> SimulatedPasteboard::takeLateRead()
{
    QMutexLocker lock(&m_mutex);
    // Hands the future over once; a second call gives nothing until another late snapshot.
    return std::exchange(m_lateRead, std::nullopt);
}

void SimulatedPasteboard::setSlowOwner(bool slow)
{
    QMutexLocker lock(&m_mutex);
    m_slowOwner = slow;
}

void SimulatedPasteboard::finishLateReads(bool whole)
{
    QMutexLocker lock(&m_mutex);
    std::vector<LateRead> reads = std::exchange(m_lateReads, {});
    lock.unlock();
    for (LateRead& read : reads) {
        PasteboardSnapshot result = read.whole;
        // A write or restore since the snapshot overrules `whole`: the read then ends empty with
        // its text missed, even when asked to finish whole.
        if (!whole || read.handedOver) {
            result.items.clear();
            result.missedFormats = 1;
            result.textMissed = true;
        }
        read.promise->addResult(result);
        read.promise->finish();
    }
}

// Takes no lock itself: callers already hold `m_mutex`, and locking it twice on one thread would
// deadlock.
void SimulatedPasteboard::handOverLateReads()
{
    for (LateRead& read : m_lateReads)
        read.handedOver = true;
}

int SimulatedPasteboard::pendingLateReads() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_lateReads.size());
}

bool SimulatedPasteboard::restore(const PasteboardSnapshot& snapshot)
{
    QMutexLocker lock(&m_mutex);
    ++m_restores;
    handOverLateReads();
    ++m_changeCount;
    // The count covers the present contents only, so three reads followed by a restore give 0.
    m_readsByFront = 0;
    m_items.clear();
    if (m_refuses)
        return false;
    m_items = snapshot.items;
    return true;
}

std::optional<qint64> SimulatedPasteboard::readsByFront() const
{
    QMutexLocker lock(&m_mutex);
    return m_readsByFront;
}

QList<PasteboardItem> SimulatedPasteboard::readByTheFrontApplication()
{
    QMutexLocker lock(&m_mutex);
    ++m_readsByFront;
    return m_items;
}

QList<PasteboardItem> SimulatedPasteboard::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

int SimulatedPasteboard::writes() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

int SimulatedPasteboard::restores() const
{
    QMutexLocker lock(&m_mutex);
    return m_restores;
}

void SimulatedPasteboard::setRefusesWrites(bool refuses)
{
    QMutexLocker lock(&m_mutex);
    m_refuses = refuses;
}

void SimulatedPasteboard::setOnSnapshot(std::function<void()> onSnapshot)
{
    m_onSnapshot = std::move(onSnapshot);
}

void SimulatedPasteboard::setMissesText(bool misses)
{
    QMutexLocker lock(&m_mutex);
    m_missesText = misses;
}
