// The user's clipboard around a delivery: read (ahead of the insert where it can be), put
// back when the paste is done, kept while our text holds its place, and awaited when its
// owner was too slow to hand it over at once. The focus read ahead starts here too.

#include "insertion/ClipboardHold.h"
#include "insertion/PasteDelivery.h"

#include "diagnostics/AppLogger.h"
#include "platform/AccessibilityCalls.h"
#include "platform/LatePasteboardReads.h"

#include <QCoro/QCoroFuture>

QCoro::Task<std::optional<TargetAppInserter::UsersClipboard>> TargetAppInserter::readUsersClipboard(std::chrono::milliseconds limit)
{
    QPointer<TargetAppInserter> self(this);
    Pasteboard& pasteboard = *m_services.pasteboard;
    UsersClipboard read;
    // Read off the main thread with a deadline: a silent clipboard owner cannot hold us. A
    // copy made while it is read is read again, so our write never covers it.
    const double started = m_services.clock->uptime();
    for (int attempt = 0;; ++attempt) {
        read.revision = pasteboard.changeCount();
        read.snapshot = co_await pasteboard.snapshot();
        if (!self)
            co_return std::nullopt;
        // A slow owner costs time, never its clipboard: once our text covers it, nothing of
        // it can be asked any more, so the read's longest time is waited for.
        auto* late = dynamic_cast<LatePasteboardReads*>(&pasteboard);
        if (std::optional<QFuture<PasteboardSnapshot>> rest = late ? late->takeLateRead() : std::nullopt) {
            QElapsedTimer waited;
            waited.start();
            std::optional<PasteboardSnapshot> whole = co_await wholeOf(*rest, limit - sinceStart(started));
            if (!self)
                co_return std::nullopt;
            read.unreadable = !whole || whole->missedFormats > 0;
            if (whole)
                read.snapshot = std::move(*whole);
            AppLogger::shared().log([&] {
                return QStringLiteral("clipboardSnapshot lateRead ended=%1 missedFormats=%2 textMissed=%3 waitedMs=%4")
                    .arg(whole ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(read.snapshot.missedFormats)
                    .arg(read.snapshot.textMissed ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(waited.elapsed());
            });
            if (read.unreadable)
                co_return read;
        }
        if (pasteboard.changeCount() == read.revision)
            co_return read;
        if (attempt == 1) {
            read.whole = false;
            co_return read;
        }
    }
}

void TargetAppInserter::prepareInsertion()
{
    // Where only the keyboard's client may read the clipboard, reading ahead would take the
    // keyboard from the user while they wait: the insert reads it under its own hold.
    if (!m_services.clipboardFocus) {
        const qint64 revision = m_services.pasteboard->changeCount();
        // Our own text, or the user's clipboard that an earlier delivery keeps, is not read.
        const bool ours = (m_kept && m_kept->revision == revision) || (m_ownTextRevision && *m_ownTextRevision == revision);
        const bool reading = m_preparedClipboard && m_preparedClipboard->revision == revision
            && !m_preparedClipboard->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count());
        if (!ours && !reading) {
            auto prepared = std::make_shared<PreparedClipboard>();
            prepared->revision = revision;
            prepared->age.start();
            prepared->done.start();
            m_preparedClipboard = prepared;
            readClipboardAhead(std::move(prepared));
        }
    }
    const std::optional<qint64> front = frontmostProcessIdentifier();
    if (!front || isOwnKeyboardTarget(front)) {
        m_preparedFocus.reset();
        return;
    }
    AccessibilityService* service = m_services.accessibility;
    const qint64 pid = *front;
    auto focus = std::make_unique<PreparedFocus>();
    focus->processIdentifier = pid;
    focus->age.start();
    focus->read = AccessibilityCalls::start([service, pid] { return DispatchRead::read(*service, pid); });
    m_preparedFocus = std::move(focus);
}

QCoro::Task<> TargetAppInserter::readClipboardAhead(std::shared_ptr<PreparedClipboard> prepared)
{
    std::optional<UsersClipboard> read = co_await readUsersClipboard(deliveryLimit);
    // A clipboard that kept changing while read is read again by the insert, as is one
    // whose owner never handed it over.
    if (read && read->whole && !read->unreadable)
        prepared->read = std::move(read);
    prepared->done.finish();
}

QCoro::Task<std::optional<TargetAppInserter::UsersClipboard>> TargetAppInserter::takePreparedClipboard(std::chrono::milliseconds limit)
{
    QPointer<TargetAppInserter> self(this);
    const std::shared_ptr<PreparedClipboard> prepared = std::exchange(m_preparedClipboard, nullptr);
    Pasteboard& pasteboard = *m_services.pasteboard;
    if (!prepared || prepared->revision != pasteboard.changeCount()
        || prepared->age.hasExpired(std::chrono::milliseconds(preparedLifetime).count()))
        co_return std::nullopt;
    // Still being read: it is waited for as a read of our own would be.
    const bool ended = co_await endsWithin(prepared->done.future(), limit);
    if (!self)
        co_return std::nullopt;
    if (!ended) {
        UsersClipboard unread;
        unread.revision = prepared->revision;
        unread.unreadable = true;
        co_return unread;
    }
    if (!prepared->read || prepared->read->revision != pasteboard.changeCount())
        co_return std::nullopt;
    co_return std::move(prepared->read);
}

QCoro::Task<bool> TargetAppInserter::endsWithin(QFuture<void> future, std::chrono::milliseconds limit)
{
    QPointer<TargetAppInserter> self(this);
    const double started = m_services.clock->uptime();
    while (!future.isFinished() && sinceStart(started) < limit) {
        co_await m_services.sleep(std::min(lookPoll, limit - sinceStart(started)));
        if (!self)
            co_return false;
    }
    co_return future.isFinished();
}

QCoro::Task<std::optional<PasteboardSnapshot>> TargetAppInserter::wholeOf(QFuture<PasteboardSnapshot> whole, std::chrono::milliseconds limit)
{
    const bool ended = co_await endsWithin(QFuture<void>(whole), limit);
    // The read did not end, or never will: nothing of the user's clipboard is known.
    if (!ended || whole.isCanceled() || whole.resultCount() == 0)
        co_return std::nullopt;
    co_return whole.result();
}

QCoro::Task<> TargetAppInserter::restoreClipboard(std::shared_ptr<PasteDelivery> delivery)
{
    co_await restoreClipboard(delivery->clipboard, delivery->clipboardRevision, delivery->restores);
}

QCoro::Task<> TargetAppInserter::restoreClipboard(PasteboardSnapshot snapshot, qint64 revision, bool restores)
{
    QPointer<TargetAppInserter> self(this);
    Pasteboard* pasteboard = m_services.pasteboard;
    const auto skipped = [](const char* reason) {
        AppLogger::shared().log([&] { return QStringLiteral("clipboardRestore skipped reason=") + QLatin1String(reason); });
    };
    if (!restores || pasteboard->changeCount() != revision) {
        skipped(restores ? "changed" : "notKept");
        co_return;
    }
    std::optional<ClipboardHold> hold;
    if (ClipboardFocus* focus = m_services.clipboardFocus) {
        hold.emplace(focus);
        const bool held = co_await focus->take();
        if (!self)
            co_return;
        if (!held) {
            skipped("noKeyboard");
            co_return;
        }
    }
    if (pasteboard->changeCount() != revision) {
        skipped("changedMeanwhile");
        co_return;
    }
    const bool written = pasteboard->restore(snapshot);
    AppLogger::shared().log([&] {
        return QStringLiteral("clipboardRestore written=%1 items=%2").arg(written ? QStringLiteral("true") : QStringLiteral("false")).arg(snapshot.items.size());
    });
}

void TargetAppInserter::keepUsersClipboard(const PasteDelivery& delivery, std::optional<std::chrono::milliseconds> restoreAfter)
{
    if (m_services.pasteboard->changeCount() != delivery.clipboardRevision)
        return;
    m_kept = KeptClipboard {delivery.clipboard, delivery.clipboardRevision, delivery.restores, ++m_keptGeneration,
        delivery.dispatched, delivery.dispatched ? delivery.readsAtKeystroke : std::nullopt};
    if (restoreAfter)
        restoreKeptLater(m_keptGeneration, *restoreAfter);
}

QCoro::Task<> TargetAppInserter::restoreKeptLater(quint64 generation, std::chrono::milliseconds delay)
{
    QPointer<TargetAppInserter> self(this);
    if (delay > std::chrono::milliseconds(0))
        co_await m_services.sleep(delay);
    if (!self || !m_kept || m_kept->generation != generation)
        co_return;
    // Under a posted paste, the target reads our text first; a busy one takes its time.
    for (int poll = 0; m_kept->pasted && poll < pasteReadPolls; ++poll) {
        const std::optional<qint64> reads = m_services.pasteboard->readsByFront();
        const bool read = reads && m_kept->readsAtKeystroke && *reads > *m_kept->readsAtKeystroke;
        if (read || m_services.pasteboard->changeCount() != m_kept->revision)
            break;
        co_await m_services.sleep(pasteReadPoll);
        if (!self || !m_kept || m_kept->generation != generation)
            co_return;
    }
    KeptClipboard kept = *std::exchange(m_kept, std::nullopt);
    co_await restoreClipboard(std::move(kept.snapshot), kept.revision, kept.restores);
}
