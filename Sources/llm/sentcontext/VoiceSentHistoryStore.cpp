#include "llm/sentcontext/VoiceSentHistoryStore.h"

#include "configuration/AppConfiguration.h"
#include "llm/client/CompactJson.h"
#include "llm/client/LLMText.h"
#include "llm/polishing/VoicePolishingContext.h"
#include "platform/Clock.h"
#include "platform/DataFolders.h"
#include "platform/PlatformServices.h"
#include "platform/PrivateFiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <mutex>

namespace {

std::mutex sharedMutex;
std::optional<PlatformServices> sharedServices;

bool isBlank(const QString& text)
{
    return LLMText::trimmed(text).isEmpty();
}

bool hasIdentifiers(const VoiceChatTarget& target)
{
    return !isBlank(target.bundleIdentifier) && !isBlank(target.accountIdentifier)
        && !isBlank(target.conversationIdentifier) && !isBlank(target.windowIdentifier);
}

void sortByTime(QList<VoiceInputMessage>& messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const VoiceInputMessage& a, const VoiceInputMessage& b) { return a.sentAt < b.sentAt; });
}

void keepNewest(QList<VoiceInputMessage>& messages)
{
    if (messages.size() > VoiceSentHistoryStore::maximumMessages)
        messages = messages.mid(messages.size() - VoiceSentHistoryStore::maximumMessages);
}

} // namespace

VoiceSentHistoryStore::VoiceSentHistoryStore(QString filePath, Clock& clock, std::function<bool()> isEnabled)
    : m_filePath(std::move(filePath))
    , m_clock(clock)
    , m_isEnabled(std::move(isEnabled))
    , m_generation(QUuid::createUuid())
{
    load();
}

QString VoiceSentHistoryStore::defaultFilePath(const DataFolders& folders)
{
    return folders.orvaneFolder() + QStringLiteral("/VoicePolishingHistory/history.json");
}

VoiceSentHistoryStore& VoiceSentHistoryStore::shared()
{
    static VoiceSentHistoryStore* instance = [] {
        std::lock_guard lock(sharedMutex);
        const PlatformServices services = sharedServices ? *sharedServices : PlatformServices::installed();
        return new VoiceSentHistoryStore(defaultFilePath(*services.dataFolders),
                                         services.clock ? *services.clock : Clock::system(),
                                         [services] { return VoiceSentContextPreferences::isEnabled(AppConfiguration(services)); });
    }();
    return *instance;
}

void VoiceSentHistoryStore::useServicesForShared(const PlatformServices& services)
{
    std::lock_guard lock(sharedMutex);
    sharedServices = services;
}

void VoiceSentHistoryStore::load()
{
    // The size is checked before anything is read, so an oversized file never fills memory.
    QString refusal;
    const std::optional<QByteArray> bytes = PrivateFiles::readRegularFile(m_filePath, maximumFileBytes, &refusal);
    if (!bytes) {
        if (!refusal.isEmpty())
            m_storageIssue = readFailed;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_storageIssue = readFailed;
        return;
    }
    Records records;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isArray()) {
            m_storageIssue = readFailed;
            return;
        }
        QList<VoiceInputMessage> messages;
        for (const QJsonValue& element : it.value().toArray()) {
            const std::optional<VoiceInputMessage> message =
                element.isObject() ? VoiceInputMessage::fromJson(element.toObject()) : std::nullopt;
            if (!message) {
                m_storageIssue = readFailed;
                return;
            }
            messages.append(*message);
        }
        records.insert(it.key(), messages);
    }
    m_records = records;
}

QUuid VoiceSentHistoryStore::ticket() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}

void VoiceSentHistoryStore::prune()
{
    QMutexLocker lock(&m_mutex);
    pruneLocked();
}

void VoiceSentHistoryStore::pruneLocked()
{
    const QDateTime now = m_clock.now();
    const QDateTime cutOff = now.addSecs(-retentionSeconds);
    const QDateTime latest = now.addSecs(futureToleranceSeconds);
    Records pruned;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        QList<VoiceInputMessage> kept;
        for (const VoiceInputMessage& message : it.value())
            if (message.sentAt > cutOff && message.sentAt <= latest)
                kept.append(message);
        sortByTime(kept);
        keepNewest(kept);
        if (!kept.isEmpty())
            pruned.insert(it.key(), kept);
    }
    if (pruned == m_records)
        return;
    m_records = pruned;
    persistLocked();
}

QStringList VoiceSentHistoryStore::messages(const VoiceChatTarget& target)
{
    QMutexLocker lock(&m_mutex);
    pruneLocked();
    if (!m_isEnabled() || !hasIdentifiers(target))
        return {};
    QStringList texts;
    for (const VoiceInputMessage& message : m_records.value(target.historyKey()))
        texts.append(message.text);
    return VoicePolishingContext::boundedMessages(texts);
}

bool VoiceSentHistoryStore::acceptsWrite(const VoiceChatTarget& target, const QUuid& ticket) const
{
    return m_isEnabled() && ticket == m_generation && hasIdentifiers(target);
}

bool VoiceSentHistoryStore::recordInput(const VoiceInputMessage& message, const VoiceChatTarget& target,
                                        const QUuid& ticket)
{
    QMutexLocker lock(&m_mutex);
    pruneLocked();
    if (!acceptsWrite(target, ticket) || message.receiptIdentifier.isEmpty() || isBlank(message.text))
        return false;
    const QDateTime now = m_clock.now();
    if (!(message.sentAt > now.addSecs(-retentionSeconds)) || message.sentAt > now.addSecs(futureToleranceSeconds))
        return false;
    const QString key = target.historyKey();
    QList<VoiceInputMessage> list = m_records.value(key);
    if (std::any_of(list.cbegin(), list.cend(),
                    [&](const VoiceInputMessage& m) { return m.receiptIdentifier == message.receiptIdentifier; }))
        return false;
    list.append(message);
    sortByTime(list);
    keepNewest(list);
    m_records.insert(key, list);
    persistLocked();
    return writtenLocked();
}

bool VoiceSentHistoryStore::updateInput(const QString& receiptIdentifier, const QString& text,
                                        const VoiceChatTarget& target, const QUuid& ticket)
{
    QMutexLocker lock(&m_mutex);
    pruneLocked();
    if (!acceptsWrite(target, ticket) || isBlank(text))
        return false;
    const QString key = target.historyKey();
    const auto found = m_records.find(key);
    if (found == m_records.end())
        return false;
    QList<VoiceInputMessage>& list = found.value();
    const auto message = std::find_if(list.begin(), list.end(),
                                      [&](const VoiceInputMessage& m) { return m.receiptIdentifier == receiptIdentifier; });
    if (message == list.end() || message->text == text)
        return false;
    message->text = text;
    persistLocked();
    return writtenLocked();
}

bool VoiceSentHistoryStore::clear()
{
    QMutexLocker lock(&m_mutex);
    m_generation = QUuid::createUuid();
    m_records.clear();
    persistLocked();
    return writtenLocked();
}

void VoiceSentHistoryStore::invalidatePendingReceipts()
{
    QMutexLocker lock(&m_mutex);
    m_generation = QUuid::createUuid();
}

std::optional<QString> VoiceSentHistoryStore::storageIssue() const
{
    QMutexLocker lock(&m_mutex);
    return m_storageIssue;
}

QHash<QString, QList<VoiceInputMessage>> VoiceSentHistoryStore::records() const
{
    QMutexLocker lock(&m_mutex);
    return m_records;
}

QByteArray VoiceSentHistoryStore::encodedLocked() const
{
    QJsonObject root;
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        QJsonArray messages;
        for (const VoiceInputMessage& message : it.value())
            messages.append(message.toJson());
        root.insert(it.key(), messages);
    }
    return CompactJson::encode(root);
}

void VoiceSentHistoryStore::recordWriteLocked(bool written)
{
    ++m_fileWrites;
    m_storageIssue = written ? std::nullopt : std::optional<QString>(writeFailed);
}

bool VoiceSentHistoryStore::writtenLocked() const
{
    return m_writesDeferred || !m_storageIssue;
}

void VoiceSentHistoryStore::persistLocked()
{
    ++m_writeRequests;
    if (m_writesDeferred) {
        m_writePending = true;
        return;
    }
    bool written = false;
    if (writeInOrder(encodedLocked(), ++m_encodedSequence, &written))
        recordWriteLocked(written);
}

bool VoiceSentHistoryStore::writeInOrder(const QByteArray& bytes, qint64 sequence, bool* written)
{
    QMutexLocker writing(&m_writeMutex);
    if (sequence < m_writtenSequence)
        return false;
    m_writtenSequence = sequence;
    *written = PrivateFiles::ensureFolder(QFileInfo(m_filePath).absolutePath())
        && PrivateFiles::writeAtomically(m_filePath, bytes);
    return true;
}

VoiceSentHistoryStore::DeferredWrites::DeferredWrites(VoiceSentHistoryStore& store)
    : m_store(store)
{
    QMutexLocker lock(&m_store.m_mutex);
    m_store.m_writesDeferred = true;
}

VoiceSentHistoryStore::DeferredWrites::~DeferredWrites()
{
    QMutexLocker lock(&m_store.m_mutex);
    m_store.m_writesDeferred = false;
}

bool VoiceSentHistoryStore::flushDeferredWrite()
{
    QByteArray bytes;
    qint64 sequence = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_writePending)
            return !m_storageIssue;
        m_writePending = false;
        bytes = encodedLocked();
        sequence = ++m_encodedSequence;
    }
    // Readers of the history go on while the file is written.
    bool written = false;
    const bool landed = writeInOrder(bytes, sequence, &written);
    QMutexLocker lock(&m_mutex);
    if (landed)
        recordWriteLocked(written);
    // A newer reading already written carries these changes too.
    return landed ? written : !m_storageIssue;
}

qint64 VoiceSentHistoryStore::writeRequests() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeRequests;
}

qint64 VoiceSentHistoryStore::fileWrites() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileWrites;
}
