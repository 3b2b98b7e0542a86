#include "platform/Pasteboard.h"

bool PasteboardItem::setData(const QString& type, const QByteArray& data)
{
    if (type.isEmpty())
        return false;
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
