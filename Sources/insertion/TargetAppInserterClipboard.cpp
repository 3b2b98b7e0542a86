// The user's clipboard around a delivery: put back when the paste is done, kept while our
// text holds its place, and awaited when its owner was too slow to hand it over at once.

#include "insertion/ClipboardHold.h"
#include "insertion/PasteDelivery.h"

#include "diagnostics/AppLogger.h"

#include <QCoro/QCoroFuture>

QCoro::Task<PasteboardSnapshot> TargetAppInserter::wholeOf(QFuture<PasteboardSnapshot> whole)
{
    co_await whole;
    if (whole.isCanceled() || whole.resultCount() == 0) {
        // The read never ended: nothing of the user's clipboard is known.
        PasteboardSnapshot missed;
        missed.missedFormats = 1;
        missed.textMissed = true;
        co_return missed;
    }
    co_return whole.result();
}

QCoro::Task<> TargetAppInserter::restoreClipboard(std::shared_ptr<PasteDelivery> delivery)
{
    QPointer<TargetAppInserter> self(this);
    if (delivery->lateRead) {
        QElapsedTimer waited;
        waited.start();
        PasteboardSnapshot whole = co_await wholeOf(*delivery->lateRead);
        if (!self)
            co_return;
        AppLogger::shared().log([&] {
            return QStringLiteral("[insert %1] clipboardSnapshot lateRead missedFormats=%2 textMissed=%3 waitedMs=%4")
                .arg(delivery->shortID())
                .arg(whole.missedFormats)
                .arg(whole.textMissed ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(waited.elapsed());
        });
        delivery->lateRead.reset();
        if (whole.textMissed)
            delivery->restores = false;
        delivery->clipboard = std::move(whole);
    }
    co_await restoreClipboard(delivery->clipboard, delivery->clipboardRevision, delivery->restores);
}

QCoro::Task<> TargetAppInserter::restoreClipboard(PasteboardSnapshot snapshot, qint64 revision, bool restores)
{
    QPointer<TargetAppInserter> self(this);
    Pasteboard* pasteboard = m_services.pasteboard;
    if (!restores || pasteboard->changeCount() != revision)
        co_return;
    std::optional<ClipboardHold> hold;
    if (ClipboardFocus* focus = m_services.clipboardFocus) {
        hold.emplace(focus);
        if (!co_await focus->take() || !self)
            co_return;
    }
    if (pasteboard->changeCount() == revision)
        pasteboard->restore(snapshot);
}

void TargetAppInserter::keepUsersClipboard(const PasteDelivery& delivery, std::optional<std::chrono::milliseconds> restoreAfter)
{
    if (m_services.pasteboard->changeCount() != delivery.clipboardRevision)
        return;
    m_kept = KeptClipboard {delivery.clipboard, delivery.lateRead, delivery.clipboardRevision, delivery.restores, ++m_keptGeneration};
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
    // Kept while the late read ends, so a delivery starting meanwhile takes it over
    // instead of reading our text.
    if (m_kept->lateRead) {
        PasteboardSnapshot whole = co_await wholeOf(*m_kept->lateRead);
        if (!self || !m_kept || m_kept->generation != generation)
            co_return;
        m_kept->lateRead.reset();
        m_kept->restores = m_kept->restores && !whole.textMissed;
        m_kept->snapshot = std::move(whole);
    }
    KeptClipboard kept = *std::exchange(m_kept, std::nullopt);
    co_await restoreClipboard(std::move(kept.snapshot), kept.revision, kept.restores);
}
