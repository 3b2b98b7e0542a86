#pragma once

#include "llm/sentcontext/VoiceChatTarget.h"
#include "llm/sentcontext/VoiceInputMessage.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class Clock;
class DataFolders;
struct PlatformServices;

// The user's own recent inputs per chat conversation: at most six, none older than a
// day, kept in memory and mirrored to one private file. Operations run one at a time
// (any thread); the clock and the switch it is given must be callable from the caller's
// thread.
class VoiceSentHistoryStore {
public:
    static constexpr qint64 retentionSeconds = 86400;
    static constexpr qint64 futureToleranceSeconds = 5;
    static constexpr int maximumMessages = 6;
    static constexpr qint64 maximumFileBytes = 4'000'000;
    static inline const QString readFailed = QStringLiteral("read_failed");
    static inline const QString writeFailed = QStringLiteral("write_failed");

    // Loads the file; an unreadable, oversized or malformed one leaves the history empty
    // with "read_failed", and the next write replaces it.
    VoiceSentHistoryStore(QString filePath, Clock& clock, std::function<bool()> isEnabled);

    // ".../Orvane/VoicePolishingHistory/history.json"
    static QString defaultFilePath(const DataFolders& folders);
    // The process's store, built on first use from the services given to
    // `useServicesForShared` (the installed ones otherwise).
    static VoiceSentHistoryStore& shared();
    static void useServicesForShared(const PlatformServices& services);

    // The current generation of receipts; a write carrying an older one is refused.
    QUuid ticket() const;
    // The conversation's recent texts, oldest first, bounded for the prompt. The scope is
    // not checked here: the caller decides whether a target may reuse its history.
    QStringList messages(const VoiceChatTarget& target);
    // True when the message was added and written.
    bool recordInput(const VoiceInputMessage& message, const VoiceChatTarget& target, const QUuid& ticket);
    // Replaces the text of the message with this receipt, keeping its time and place;
    // true when it changed and was written.
    bool updateInput(const QString& receiptIdentifier, const QString& text, const VoiceChatTarget& target,
                     const QUuid& ticket);
    // Empties the history and invalidates every ticket; true when the empty history was
    // written. Works with the switch off too.
    bool clear();
    void invalidatePendingReceipts();
    // Drops expired and surplus messages; writes only when something changed.
    void prune();

    // "read_failed" or "write_failed"; none after a successful write.
    std::optional<QString> storageIssue() const;

    // While one lives, operations change the history in memory only and report success
    // as if written; `flushDeferredWrite` then writes their changes at once.
    class DeferredWrites {
    public:
        explicit DeferredWrites(VoiceSentHistoryStore& store);
        ~DeferredWrites();
        DeferredWrites(const DeferredWrites&) = delete;
        DeferredWrites& operator=(const DeferredWrites&) = delete;

    private:
        VoiceSentHistoryStore& m_store;
    };
    // Writes the deferred changes, if any, without holding the history while the file
    // is written; true when no storage issue is left.
    bool flushDeferredWrite();
    // How many writes operations have asked for, and how many reached the file.
    qint64 writeRequests() const;
    qint64 fileWrites() const;
    QString filePath() const { return m_filePath; }
    QHash<QString, QList<VoiceInputMessage>> records() const;

private:
    using Records = QHash<QString, QList<VoiceInputMessage>>;

    void load();
    void pruneLocked();
    void persistLocked();
    // Whether the last write went through; true while writes are deferred.
    bool writtenLocked() const;
    QByteArray encodedLocked() const;
    // Writes bytes encoded as reading `sequence`; false when a newer reading is on disk.
    bool writeInOrder(const QByteArray& bytes, qint64 sequence, bool* written);
    void recordWriteLocked(bool written);
    bool acceptsWrite(const VoiceChatTarget& target, const QUuid& ticket) const;

    mutable QMutex m_mutex;
    // Held across a file write (never while waiting for m_mutex), so that a write of an
    // older reading of the history never replaces a newer one.
    QMutex m_writeMutex;
    qint64 m_encodedSequence = 0;
    qint64 m_writtenSequence = 0;
    bool m_writesDeferred = false;
    bool m_writePending = false;
    qint64 m_writeRequests = 0;
    qint64 m_fileWrites = 0;
    const QString m_filePath;
    Clock& m_clock;
    const std::function<bool()> m_isEnabled;
    Records m_records;
    QUuid m_generation;
    std::optional<QString> m_storageIssue;
};
