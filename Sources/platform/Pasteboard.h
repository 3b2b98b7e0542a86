#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One pasteboard item: the same content offered in several types (MIME type names).
class PasteboardItem {
public:
    // Offers `data` as `type`, replacing an earlier offer of that type. False (and
    // nothing changed) when the type name is empty.
    bool setData(const QString& type, const QByteArray& data);
    std::optional<QByteArray> data(const QString& type) const;
    // The offered types in the order first set.
    QStringList types() const;
    bool isEmpty() const { return m_representations.isEmpty(); }

    bool operator==(const PasteboardItem&) const = default;

private:
    QList<std::pair<QString, QByteArray>> m_representations;
};

// The system pasteboard (the X clipboard on Linux).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    static inline const QString pngType = QStringLiteral("image/png");
    static inline const QString tiffType = QStringLiteral("image/tiff");

    // Clears the pasteboard and puts this one item on it; false when the system did
    // not take it (the pasteboard may then be cleared).
    virtual bool writeItem(const PasteboardItem& item) = 0;
};
