#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class ClipboardFocus;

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

// A format left out of a read for its size.
struct OversizedFormat {
    QString type;
    // Its size, as announced by its owner or as far as it was read: at least the limit + 1.
    qint64 bytes = 0;

    bool operator==(const OversizedFormat&) const = default;
};

// What the pasteboard held at one moment, to be put back later.
struct PasteboardSnapshot {
    QList<PasteboardItem> items;
    // Formats its owner did not hand over in time; they are left out.
    int missedFormats = 0;
    // The text format was among those missed.
    bool textMissed = false;
    // Formats larger than a size-limited read takes (`Pasteboard::snapshotWithin`).
    QList<OversizedFormat> oversized;

    bool operator==(const PasteboardSnapshot&) const = default;
};

// Whether our writes reach the pastes of the other applications.
enum class PasteboardReach {
    reaches,
    // The desktop's way to the clipboard is still being set up: ask again shortly.
    starting,
    // The desktop offers no Clipboard portal.
    portalMissing,
    // The desktop refused the Clipboard portal.
    portalRefused,
    // The desktop's consent left the clipboard off.
    portalDisabled,
    // No remote-desktop session carries the clipboard.
    noSession,
    // The user refused the remote-control session that carries the clipboard.
    remoteControlRefused,
    // The desktop does not know the program's desktop entry, so it opens no session.
    appIdUnknown,
    // Reaches, but the desktop refused our last write.
    lastWriteRefused,
};

// The system pasteboard (the X clipboard on Linux).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    static inline const QString pngType = QStringLiteral("image/png");
    static inline const QString tiffType = QStringLiteral("image/tiff");
    static inline const QString textType = QStringLiteral("text/plain");
    // Content that is on the clipboard only for a moment (a password, a paste of ours):
    // clipboard managers that see this type with the value `secret` keep nothing of it.
    static inline const QString passwordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");
    static inline const QByteArray passwordManagerHintSecret = QByteArrayLiteral("secret");

    // Clears the pasteboard and puts this one item on it; false when the system did
    // not take it (the pasteboard may then be cleared).
    virtual bool writeItem(const PasteboardItem& item) = 0;
    // Changes whenever the content changes, whoever wrote it. Call on the thread that
    // writes (the main thread).
    virtual qint64 changeCount() const = 0;
    // Reads every format without blocking the caller's thread; an owner that does not
    // answer in time leaves its formats out.
    virtual QCoro::Task<PasteboardSnapshot> snapshot() = 0;
    // Every format of at most `formatLimit` bytes, waiting for the whole read (a big item takes
    // longer than `snapshot` waits). A larger format is not taken: it is named in `oversized`,
    // and its owner's transfer is ended rather than left waiting for a reader that went away.
    // Here: a `snapshot` whose larger formats are moved to `oversized`.
    virtual QCoro::Task<PasteboardSnapshot> snapshotWithin(qint64 formatLimit);
    // Puts a snapshot back as it was (an empty one clears the pasteboard); false when the
    // system did not take it.
    virtual bool restore(const PasteboardSnapshot& snapshot) = 0;
    // How often the application in front has asked for the content of what we last wrote or
    // restored (its paste reads it); none where that cannot be told.
    virtual std::optional<qint64> readsByFront() const { return std::nullopt; }
    virtual PasteboardReach reach() const { return PasteboardReach::reaches; }

    // The keyboard hold the clipboard needs on this desktop (KWin's), none where it needs none.
    ClipboardFocus* clipboardFocus() const { return m_clipboardFocus; }
    void setClipboardFocus(ClipboardFocus* focus) { m_clipboardFocus = focus; }

    // A copy the user asked for in one of our windows: written under the clipboard's keyboard
    // hold where it needs one (a window pressed without the keyboard, as by a screen reader,
    // cannot set it otherwise), and read back. True once the clipboard holds the text.
    static QCoro::Task<bool> copyForUser(Pasteboard* pasteboard, PasteboardItem item);
    // The plain text on the pasteboard now, none when it holds no text.
    static QCoro::Task<std::optional<QString>> plainText(Pasteboard* pasteboard);

    // Plain text as UTF-8: a copy the user asked for.
    static PasteboardItem textItem(const QString& text);
    // Plain text as UTF-8 put on the clipboard only to be pasted, marked so that clipboard
    // managers leave it out of their history.
    static PasteboardItem transientTextItem(const QString& text);

protected:
    // `snapshot` with its formats larger than `formatLimit` moved to `oversized`.
    static PasteboardSnapshot withoutOversized(PasteboardSnapshot snapshot, qint64 formatLimit);

private:
    ClipboardFocus* m_clipboardFocus = nullptr;
};
