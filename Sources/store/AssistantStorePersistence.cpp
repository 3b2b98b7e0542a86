/*
 * Loads the store's snapshot from disk, saves it in the background, repairs loaded dictionary
 * entries and notes, expires old tool action candidates and collects the screenshots that pruning
 * must spare. Changes are made on a copy and put back with setSnapshot(); persist() then hands a
 * copy of m_snapshot to m_persistenceQueue, so the write never reads live state. The outcome
 * returns as a queued call to the main thread and counts only while its revision equals
 * m_persistenceRevision. The two sanitize functions change memory only and leave saving to their
 * caller, while the expiry saves by itself.
 */
#include "store/AssistantStore.h"

#include "configuration/L10n.h"
#include "configuration/L10nFill.h"
#include "diagnostics/AppLogger.h"
#include "diagnostics/DebugLog.h"
#include "platform/PrivateFiles.h"
#include "store/DictionaryTextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// Far above any store a person builds up; a larger file is refused instead of filling memory.
constexpr qint64 storeFileLimit = qint64(512) * 1024 * 1024;

// Used both to build the failure message and to recognise it later, so a change of wording here
// reaches both places.
const QString saveFailureTemplate = QStringLiteral(L10N_MARK("保存失败：{0}"));

// What every save failure's message begins with.
QString saveFailurePrefix()
{
    // Cuts in front of the slot: the slot starts at index 5 here, so four characters and the
    // full-width colon remain.
    return saveFailureTemplate.left(saveFailureTemplate.indexOf(QLatin1String("{0}")));
}

} // namespace

QString AssistantStore::defaultStorageURL(const DataFolders& folders)
{
    return folders.orvaneFolder() + QStringLiteral("/store.json");
}

// Always returns a usable snapshot: the empty one stands unless the whole file decodes. keptAside
// names where an unreadable file went, and moveFailed says it could not be moved; with neither
// set, the file was missing or decoded.
AssistantStore::LoadResult AssistantStore::loadSnapshot(const QString& path, const Clock& clock)
{
    LoadResult result{AssistantSnapshot::empty(clock)};
    // A dangling link counts as present: it is kept aside like any unreadable file.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        DebugLog::shared().append([&] { return QStringLiteral("store loadSnapshot empty reason=fileMissing path=") + path; });
        return result;
    }
    // Never a blocking open: a FIFO or a device in its place (or a link to one) is refused
    // at once and kept aside like a file that does not decode.
    QString error;
    // The else below belongs to the read, so a file that was read but does not decode falls
    // through with the text decodeFile left in error.
    if (const auto bytes = PrivateFiles::readRegularFile(path, storeFileLimit, &error)) {
        if (auto decoded = AssistantSnapshot::decodeFile(*bytes, clock, &error)) {
            result.snapshot = std::move(*decoded);
            return result;
        }
    } else if (error.isEmpty()) {
        error = QStringLiteral("cannot open");
    }
    // In the log, -1 means that no regular file is there, which keeps it apart from an empty file
    // with 0 bytes.
    const qint64 size = QFileInfo(path).isFile() ? QFileInfo(path).size() : -1;
    DebugLog::shared().append([&] {
        return QStringLiteral("store loadSnapshot failed path=%1 bytes=%2 error=%3").arg(path).arg(size).arg(error);
    });
    // Keep the unreadable file before anything can replace it.
    if (const auto target = PrivateFiles::keepAside(path, clock.now())) {
        result.keptAside = *target;
        ORVANE_LOG(QStringLiteral("store loadSnapshot keptAside path=") + *target);
        return result;
    }
    // The unreadable file is still at the path, where the next save would replace it; the flag
    // lets the caller prevent that.
    result.moveFailed = true;
    ORVANE_LOG(QStringLiteral("store loadSnapshot keepAside failed path=%1 error=%2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return result;
}

// Returns how many files were really deleted; a match that cannot be removed is not counted.
int AssistantStore::removeLeftoverTemporaryFiles(const QString& path)
{
    const QFileInfo info(path);
    // The atomic write's temporary names: ".store.json.XXXXXX".
    const QString prefix = QLatin1Char('.') + info.fileName() + QLatin1Char('.');
    int removed = 0;
    const QDir folder(info.absolutePath());
    // Hidden is needed because the temporary names start with a dot and would otherwise not be
    // listed.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // For store.json the prefix has 12 characters, so only names of exactly 18 match:
        // ".store.json.old" has 15 and stays.
        if (name.startsWith(prefix) && name.size() == prefix.size() + 6 && QFile::remove(folder.filePath(name)))
            ++removed;
    }
    return removed;
}

// Returns before anything is written. The copy is taken now, so a change must be in m_snapshot
// before this call to be part of the save.
void AssistantStore::persist()
{
    // Inside a batch the request is only noted; withPersistenceBatch() makes the one save at its
    // end.
    if (m_persistenceBatchDepth >= 1) {
        m_persistenceBatchPending = true;
        return;
    }
    // Numbers each save that reaches the queue. If save 7 fails after save 8 was requested, the
    // failure of 7 is not shown, since 8 will bring its own outcome.
    const qint64 revision = ++m_persistenceRevision;
    // The store may be gone when the write ends. The job itself works on captured copies and looks
    // through this pointer only in calls queued to the main thread.
    QPointer<AssistantStore> self(this);
    m_persistenceQueue->async([copy = m_snapshot, path = m_storageURL, revision, self, blocked = m_writesBlocked] {
        QElapsedTimer timer;
        timer.start();
        QString error;
        qsizetype bytesWritten = 0;
        bool ok = false;
        // A blocked save takes the same path as a failed one: the user gets a message and the file
        // is not touched.
        if (blocked) {
            error = L10n::fill(QStringLiteral(L10N_MARK("无法读取的 {0} 未能另存，为保护它不再写入。")), QFileInfo(path).fileName());
        } else {
            ok = copy.saveFile(path, &error, &bytesWritten);
        }
        // Rounded to the nearest millisecond, so 79.6 ms becomes 80 and already counts as slow
        // below.
        const qint64 elapsedMs = qint64(std::llround(double(timer.nsecsElapsed()) / 1e6));
        if (ok) {
            // A save failure still shown is over once a newer write went through.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [self, revision] {
                        // Clears the message only if no newer save was requested and the text on
                        // display is a save failure; a message about something else stays.
                        if (self && self->m_persistenceRevision == revision && self->m_lastCaptureMessage
                            && self->m_lastCaptureMessage->startsWith(saveFailurePrefix()))
                            self->setLastCaptureMessage(std::nullopt);
                    },
                    Qt::QueuedConnection);
            }
            if (elapsedMs >= 80) {
                DebugLog::shared().append([&] {
                    return QStringLiteral("store persist slow mode=background revision=%1 elapsedMs=%2 bytes=%3 notes=%4")
                        .arg(revision)
                        .arg(elapsedMs)
                        .arg(bytesWritten)
                        .arg(copy.notes.size());
                });
            }
            return;
        }
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [self, revision, error] {
                    // Only the newest requested write may report.
                    if (self && self->m_persistenceRevision == revision) {
                        // Must come before the signal, which sends the stored message.
                        self->setLastCaptureMessage(L10n::fill(saveFailureTemplate, error));
                        emit self->failureReported(*self->m_lastCaptureMessage);
                    }
                },
                Qt::QueuedConnection);
        }
        DebugLog::shared().append([&] {
            return QStringLiteral("store persist failed elapsedMs=%1 path=%2 error=%3").arg(elapsedMs).arg(path, error);
        });
    });
}

void AssistantStore::flushPersistence()
{
    // Relies on the queue running its jobs in order: the empty job returns after the saves queued
    // before it. Their messages to the main thread may still be waiting then, and a save held back
    // by an open batch is not covered.
    m_persistenceQueue->sync([] {});
}

// Joins the saves requested inside body into one. Batches may nest: three persist() calls spread
// over two levels lead to a single write when the outer one ends.
void AssistantStore::withPersistenceBatch(const std::function<void()>& body)
{
    ++m_persistenceBatchDepth;
    body();
    m_persistenceBatchDepth = std::max<qint64>(0, m_persistenceBatchDepth - 1);
    // The depth is zero again here, so this persist() passes its own batch check and really queues
    // the write.
    if (m_persistenceBatchDepth == 0 && m_persistenceBatchPending) {
        m_persistenceBatchPending = false;
        persist();
    }
}

// MARK: load-time repair

std::optional<QString> AssistantStore::sanitizePersistedDictionaryIfNeeded()
{
    using namespace DictionaryTextRules;
    // The repaired list grows in kept while m_snapshot stays as it is; with nothing to repair the
    // function returns nullopt and updatedAt does not move.
    QStringList removedTerms;
    QList<DictionaryEntry> kept;
    bool changed = false;
    for (const DictionaryEntry& original : m_snapshot.userDictionary) {
        const QString term = normalizedDictionaryTerm(original.term);
        // Nothing is left of such a term to report, so it is missing from removedTerms even though
        // the entry is dropped.
        if (term.isEmpty()) {
            changed = true;
            continue;
        }
        if (isPlaceholder(term)) {
            removedTerms.append(term);
            changed = true;
            continue;
        }
        DictionaryEntry entry = original;
        if (entry.term != term) {
            entry.term = term;
            changed = true;
        }
        // A stored candidate becomes a confirmed entry. Only a weak bias is raised to normal;
        // other strengths are kept.
        if (entry.confirmationStatus == ConfirmationStatus::candidate) {
            entry.confirmationStatus = ConfirmationStatus::confirmed;
            if (entry.bias == DictionaryBiasStrength::weak)
                entry.bias = DictionaryBiasStrength::normal;
            changed = true;
        }
        QStringList cleaned;
        // Forms keep their order. Comparing the whole lists afterwards notices a rewritten form as
        // well as a dropped one.
        for (const QString& form : std::as_const(entry.spokenForms)) {
            const QString normalized = normalizedDictionaryTerm(form);
            if (!normalized.isEmpty() && !isPlaceholder(normalized))
                cleaned.append(normalized);
        }
        if (cleaned != entry.spokenForms) {
            entry.spokenForms = cleaned;
            changed = true;
        }
        // Entries learned from corrections face a stricter rule: a form that differs from the term
        // in case only, such as "qt" for "Qt", is dropped, and so is one that
        // isAllowedAutoDictionaryAlias refuses.
        if (entry.source == DictionaryEntrySource::correction) {
            QStringList allowed;
            for (const QString& form : std::as_const(cleaned)) {
                if (form.compare(entry.term, Qt::CaseInsensitive) != 0 && isAllowedAutoDictionaryAlias(form))
                    allowed.append(form);
            }
            if (allowed != cleaned) {
                entry.spokenForms = allowed;
                changed = true;
            }
        }
        kept.append(entry);
    }
    if (!changed)
        return std::nullopt;
    AssistantSnapshot next = m_snapshot;
    next.userDictionary = kept;
    setSnapshot(next);
    next.updatedAt = now();
    setSnapshot(next);
    return QStringLiteral("removedTerms=%1 remaining=%2")
        .arg(removedTerms.isEmpty() ? QStringLiteral("none") : removedTerms.join(QLatin1Char(',')))
        .arg(kept.size());
}

// Removes assistant notes that only repeat the user note of the same needFrameID. Notes with an
// agent session or extracted tasks stay, whatever their text.
std::optional<QString> AssistantStore::sanitizePersistedDictationEchoesIfNeeded()
{
    // Holds pointers into m_snapshot.notes, so the snapshot must not change before the search is
    // over. If two user notes share a frame, the later one in the list is compared.
    QHash<QUuid, const AssistantNote*> userByFrame;
    for (const AssistantNote& note : m_snapshot.notes) {
        if (note.resolvedRole() == NoteRole::user && note.needFrameID)
            userByFrame.insert(*note.needFrameID, &note);
    }
    QSet<QUuid> echoes;
    for (const AssistantNote& note : m_snapshot.notes) {
        if (note.resolvedRole() != NoteRole::assistant || !note.needFrameID || note.agentSessionID
            || !note.extractedTaskIDs.isEmpty())
            continue;
        const AssistantNote* user = userByFrame.value(*note.needFrameID);
        if (!user || note.text.trimmed() != user->text.trimmed())
            continue;
        // Either note may be the earlier one. A gap of 2000 ms still makes an echo, 2001 ms does
        // not.
        if (std::abs(user->createdAt.msecsTo(note.createdAt)) <= 2000)
            echoes.insert(note.id);
    }
    if (echoes.isEmpty())
        return std::nullopt;
    AssistantSnapshot next = m_snapshot;
    next.notes.removeIf([&](const AssistantNote& note) { return echoes.contains(note.id); });
    setSnapshot(next);
    next.updatedAt = now();
    setSnapshot(next);
    return QStringLiteral("removed=%1").arg(echoes.size());
}

// Closes open candidates whose time has come, an expiry equal to `at` included. Candidates without
// an expiry stay open, and nothing is saved if none expired.
void AssistantStore::expireStaleToolActionCandidates(const QDateTime& at)
{
    if (m_snapshot.toolActionCandidates.isEmpty())
        return;
    bool expired = false;
    AssistantSnapshot next = m_snapshot;
    for (ToolActionCandidate& candidate : next.toolActionCandidates) {
        const bool open = candidate.status == ToolActionStatus::proposed
            || candidate.status == ToolActionStatus::awaitingConfirmation
            || candidate.status == ToolActionStatus::approved;
        if (open && candidate.expiresAt && *candidate.expiresAt <= at) {
            candidate.status = ToolActionStatus::expired;
            candidate.updatedAt = at;
            expired = true;
        }
    }
    if (!expired)
        return;
    next.updatedAt = at;
    setSnapshot(next);
    persist();
    appendDebug([] { return QStringLiteral("toolActionCandidates expired"); });
}

// Every place in the snapshot that holds screenshot paths has to be walked here; a new field left
// out would be missing from the protected set.
void AssistantStore::pruneScreenshotStorageInBackground()
{
    if (!m_collaborators.pruneScreenshots)
        return;
    QSet<QString> protectedPaths;
    auto protect = [&](const QString& path) {
        // Brings paths to one spelling, so "/a/b/../c.png" and "/a/c.png" are a single entry.
        if (!path.isEmpty())
            protectedPaths.insert(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    };
    for (const AssistantNote& note : std::as_const(m_snapshot.notes)) {
        if (note.screenshotPath)
            protect(*note.screenshotPath);
        for (const QString& path : note.screenshotPaths)
            protect(path);
        if (note.modelRequestAssembly) {
            for (const QString& path : note.modelRequestAssembly->currentImagePaths)
                protect(path);
            for (const QString& path : note.modelRequestAssembly->contextImagePaths)
                protect(path);
            for (const QString& path : note.modelRequestAssembly->effectiveImagePaths)
                protect(path);
        }
    }
    for (const ConversationSession& session : std::as_const(m_snapshot.conversationSessions)) {
        for (const QString& path : session.screenshotPaths)
            protect(path);
        if (session.assistantChatState)
            for (const QString& path : session.assistantChatState->retainedScreenshotPaths)
                protect(path);
        if (session.aggregateJoinedPeopleState)
            for (const QString& path : session.aggregateJoinedPeopleState->processedScreenshotPaths)
                protect(path);
    }
    // The job gets its own copies of the callback and the set, so it does not need the store while
    // it runs.
    QThreadPool::globalInstance()->start(
        [prune = m_collaborators.pruneScreenshots, protectedPaths] { prune(protectedPaths); });
}
