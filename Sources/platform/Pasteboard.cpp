/*
 * Holds the content of pasteboard items and the steps built on top of a backend: making text
 * items, reading text, copying with a check, and setting large formats aside. The static
 * coroutines reach the system through the virtual snapshot and writeItem, and accept a null
 * pasteboard, which gives no text or a failed copy.
 */
#include "platform/Pasteboard.h"

#include "platform/ClipboardHold.h"

bool PasteboardItem::setData(const QString& type, const QByteArray& data)
{
    if (type.isEmpty())
        return false;
    // An earlier offer is replaced in place, so its type keeps its position in types().
    for (auto& representation : m_representations) {
        if (representation.first == type) {
            representation.second = data;
            return true;
        }
    }
    m_representations.append({type, data});
    return true;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& representation : m_representations)
        if (representation.first == type)
            return representation.second;
    return std::nullopt;
}

QStringList PasteboardItem::types() const
{
    QStringList result;
    for (const auto& representation : m_representations)
        result.append(representation.first);
    return result;
}

PasteboardItem Pasteboard::textItem(const QString& text)
{
    PasteboardItem item;
    item.setData(textType, text.toUtf8());
    return item;
}

PasteboardItem Pasteboard::transientTextItem(const QString& text)
{
    PasteboardItem item = textItem(text);
    item.setData(passwordManagerHintType, passwordManagerHintSecret);
    return item;
}

QCoro::Task<std::optional<QString>> Pasteboard::plainText(Pasteboard* pasteboard)
{
    if (!pasteboard)
        co_return std::nullopt;
    const PasteboardSnapshot snapshot = co_await pasteboard->snapshot();
    for (const PasteboardItem& item : snapshot.items) {
        // Both names are tried on one item before the next item is looked at. Empty data still
        // counts as text and gives an empty string, not none.
        for (const QString& type : {textType, QStringLiteral("text/plain;charset=utf-8")}) {
            if (const auto data = item.data(type))
                co_return QString::fromUtf8(*data);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<bool> Pasteboard::copyForUser(Pasteboard* pasteboard, PasteboardItem item)
{
    if (!pasteboard)
        co_return false;
    const QString text = QString::fromUtf8(item.data(textType).value_or(QByteArray()));
    // The hold is made before take() is awaited, so a take that fails is given back too. It lives
    // until the coroutine ends, which keeps the keyboard for the read-back below.
    std::optional<ClipboardHold> hold;
    if (ClipboardFocus* focus = pasteboard->clipboardFocus()) {
        hold.emplace(focus);
        if (!co_await focus->take())
            co_return false;
    }
    if (!pasteboard->writeItem(item))
        co_return false;
    // What the desktop took, not what we asked for: a refused write reads back otherwise.
    const std::optional<QString> readback = co_await plainText(pasteboard);
    co_return readback && *readback == text;
}

PasteboardSnapshot Pasteboard::withoutOversized(PasteboardSnapshot snapshot, qint64 formatLimit)
{
    for (PasteboardItem& item : snapshot.items) {
        PasteboardItem kept;
        for (const QString& type : item.types()) {
            // The type comes from this item's own list, so the lookup has a value.
            const QByteArray data = *item.data(type);
            // Data of exactly the limit is kept: with a limit of 1000, 1000 bytes stay and 1001
            // are listed as oversized.
            if (data.size() > formatLimit)
                snapshot.oversized.append({type, data.size()});
            else
                kept.setData(type, data);
        }
        item = kept;
    }
    // An item whose formats were all too large would otherwise stay in the snapshot with no types.
    snapshot.items.removeIf([](const PasteboardItem& item) { return item.isEmpty(); });
    return snapshot;
}

QCoro::Task<PasteboardSnapshot> Pasteboard::snapshotWithin(qint64 formatLimit)
{
    // The limit is applied after the read, so it bounds what is kept here, not what is
    // transferred.
    PasteboardSnapshot whole = co_await snapshot();
    co_return withoutOversized(std::move(whole), formatLimit);
}
