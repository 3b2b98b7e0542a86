#include "speech/capture/VoiceSampleArchiveStore.h"

#include "configuration/ConfigurationText.h"
#include "diagnostics/AppLogger.h"
#include "model/json/JsonFieldCoder.h"
#include "platform/PrivateFiles.h"

#include <QFileInfo>
#include <QJsonParseError>

#include <algorithm>

namespace {

QString localStamp(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString shortUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

QJsonObject VoiceSampleArchiveEntry::toJson() const
{
    return JsonWriter()
        .set("id", id)
        .set("createdAt", createdAt)
        .set("fileName", fileName)
        .set("audioDurationMs", audioDurationMs)
        .set("liveProvider", liveProvider)
        .set("liveModel", liveModel)
        .set("liveTranscript", liveTranscript)
        .set("liveLatencyMs", liveLatencyMs)
        .set("liveTranscriptLength", liveTranscriptLength)
        .set("liveStatus", liveStatus)
        .set("liveErrorMessage", liveErrorMessage)
        .set("liveStages", liveStages)
        .object();
}

VoiceSampleArchiveEntry VoiceSampleArchiveEntry::fromJson(const QJsonObject& object, const Clock& clock)
{
    const JsonReader json(object, clock);
    const QString createdText = object.value(QLatin1String("createdAt")).toString();
    if (createdText.contains(QLatin1Char('.')))
        throw JsonDecodingError(QStringLiteral("createdAt: fractional seconds in \"%1\"").arg(createdText));
    return {
        .id = json.required<QString>("id"),
        .createdAt = json.required<QDateTime>("createdAt"),
        .fileName = json.required<QString>("fileName"),
        .audioDurationMs = json.required<qint64>("audioDurationMs"),
        .liveProvider = json.optional<QString>("liveProvider"),
        .liveModel = json.optional<QString>("liveModel"),
        .liveTranscript = json.optional<QString>("liveTranscript"),
        .liveLatencyMs = json.optional<qint64>("liveLatencyMs"),
        .liveTranscriptLength = json.optional<qint64>("liveTranscriptLength"),
        .liveStatus = json.optional<QString>("liveStatus"),
        .liveErrorMessage = json.optional<QString>("liveErrorMessage"),
        .liveStages = json.required<QList<TranscriptionStageMetric>>("liveStages"),
    };
}

VoiceSampleArchiveStore::VoiceSampleArchiveStore(QString folder, const Clock& clock)
    : m_folder(std::move(folder))
    , m_clock(clock)
{
}

QString VoiceSampleArchiveStore::manifestPath() const
{
    return m_folder + QStringLiteral("/manifest.json");
}

std::optional<ArchivedVoiceSampleReservation> VoiceSampleArchiveStore::reserve(const QString& recordingPath,
                                                                               qint64 audioDurationMs) const
{
    const auto session = DiagnosticLogging::sessionID();
    if (!session)
        return std::nullopt;
    ArchivedVoiceSampleReservation reservation;
    reservation.loggingSessionID = *session;
    reservation.id = QStringLiteral("sample-") + localStamp(m_clock.now()) + QLatin1Char('-') + shortUuid();
    reservation.createdAt = m_clock.now();
    reservation.fileName = reservation.id + QLatin1Char('.') + QFileInfo(recordingPath).suffix().toLower();
    reservation.audioDurationMs = audioDurationMs;
    return reservation;
}

void VoiceSampleArchiveStore::copyRecording(const ArchivedVoiceSampleReservation& reservation,
                                            const QString& recordingPath)
{
    if (DiagnosticLogging::sessionID() != std::optional<QUuid>(reservation.loggingSessionID))
        return;
    QFile file(recordingPath);
    if (!file.open(QIODevice::ReadOnly)) {
        ORVANE_LOG(QStringLiteral("speechInput archive failed file=%1 message=%2")
                       .arg(QFileInfo(recordingPath).fileName(), file.errorString()));
        return;
    }
    capture(reservation, file.readAll());
}

void VoiceSampleArchiveStore::capture(const ArchivedVoiceSampleReservation& reservation, const QByteArray& audioData)
{
    std::lock_guard lock(m_mutex);
    DiagnosticLogging::record(reservation.loggingSessionID, [&] {
        QString error;
        const QString samplePath = m_folder + QLatin1Char('/') + reservation.fileName;
        bool ok = PrivateFiles::ensureFolder(m_folder, &error);
        if (ok) {
            QFile::remove(samplePath);
            ok = PrivateFiles::writeAtomically(samplePath, audioData, &error);
        }
        if (ok) {
            QList<VoiceSampleArchiveEntry> entries = loadManifest(reservation.fileName);
            upsertCapturedEntry(entries, reservation);
            ok = saveManifest(entries, &error);
        }
        if (ok) {
            ORVANE_LOG(QStringLiteral("speechInput archive sample id=%1 file=%2 audioMs=%3")
                           .arg(reservation.id, reservation.fileName)
                           .arg(reservation.audioDurationMs));
        } else {
            ORVANE_LOG(QStringLiteral("speechInput archive failed id=%1 message=%2").arg(reservation.id, error));
        }
    });
}

void VoiceSampleArchiveStore::update(const ArchivedVoiceSampleReservation& reservation,
                                     const VoiceSampleOutcome& outcome)
{
    std::lock_guard lock(m_mutex);
    DiagnosticLogging::record(reservation.loggingSessionID, [&] {
        QList<VoiceSampleArchiveEntry> entries = loadManifest(reservation.fileName);
        upsertCapturedEntry(entries, reservation);
        for (auto& entry : entries) {
            if (entry.id != reservation.id)
                continue;
            entry.liveProvider = outcome.provider;
            entry.liveModel = outcome.model;
            entry.liveTranscript = outcome.transcript;
            entry.liveLatencyMs = outcome.latencyMs;
            entry.liveTranscriptLength =
                outcome.transcript ? std::optional<qint64>(ConfigurationText::characterCount(*outcome.transcript)) : std::nullopt;
            entry.liveStatus = outcome.status;
            entry.liveErrorMessage = outcome.errorMessage;
            entry.liveStages = outcome.stages;
        }
        QString error;
        if (!saveManifest(entries, &error)) {
            ORVANE_LOG(QStringLiteral("speechInput archive update failed id=%1 message=%2").arg(reservation.id, error));
            return;
        }
        ORVANE_LOG(QStringLiteral("speechInput archive update id=%1 status=%2 provider=%3 latencyMs=%4")
                       .arg(reservation.id, outcome.status, outcome.provider)
                       .arg(outcome.latencyMs));
    });
}

QList<VoiceSampleArchiveEntry> VoiceSampleArchiveStore::loadManifest(const QString& keepFileName)
{
    // A manifest that is no regular file or is far larger than any we write is moved aside
    // with the samples, as an unreadable one is: never read blindly, nothing deleted.
    QString refusal;
    const std::optional<QByteArray> read = PrivateFiles::readRegularFile(manifestPath(), maximumManifestBytes, &refusal);
    if (!read) {
        if (refusal.isEmpty())
            return {};
        ORVANE_LOG(QStringLiteral("speechInput archive manifest refused message=%1").arg(refusal));
        moveAside(keepFileName);
        return {};
    }
    const QByteArray& bytes = *read;
    QString message;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        message = parseError.errorString();
    } else if (!document.isArray()) {
        message = QStringLiteral("the manifest is not an array");
    } else {
        try {
            QList<VoiceSampleArchiveEntry> entries;
            const QJsonArray array = document.array();
            for (qsizetype index = 0; index < array.size(); ++index) {
                if (!array.at(index).isObject())
                    throw JsonDecodingError(QStringLiteral("[%1] is not an object").arg(index));
                entries.append(VoiceSampleArchiveEntry::fromJson(array.at(index).toObject(), m_clock));
            }
            return entries;
        } catch (const JsonDecodingError& error) {
            message = error.description();
        }
    }
    ORVANE_LOG(QStringLiteral("speechInput archive manifest decode failed message=%1").arg(message));
    moveAside(keepFileName);
    return {};
}

void VoiceSampleArchiveStore::moveAside(const QString& keepFileName)
{
    const QString aside = m_folder + QStringLiteral("/unreadable-") + localStamp(m_clock.now()) + QLatin1Char('-')
        + shortUuid();
    if (!PrivateFiles::ensureFolder(aside))
        return;
    QDir folder(m_folder);
    QFile::rename(manifestPath(), aside + QStringLiteral("/manifest.json"));
    for (const QFileInfo& item : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (item.suffix().toLower() == QLatin1String("wav") && item.fileName() != keepFileName)
            QFile::rename(item.absoluteFilePath(), aside + QLatin1Char('/') + item.fileName());
    }
    ORVANE_LOG(QStringLiteral("speechInput archive manifest movedAside folder=%1").arg(QFileInfo(aside).fileName()));
}

void VoiceSampleArchiveStore::upsertCapturedEntry(QList<VoiceSampleArchiveEntry>& entries,
                                                  const ArchivedVoiceSampleReservation& reservation)
{
    for (const auto& entry : entries) {
        if (entry.id == reservation.id)
            return;
    }
    VoiceSampleArchiveEntry entry;
    entry.id = reservation.id;
    entry.createdAt = reservation.createdAt;
    entry.fileName = reservation.fileName;
    entry.audioDurationMs = reservation.audioDurationMs;
    entry.liveStatus = QStringLiteral("captured");
    entries.append(entry);
}

bool VoiceSampleArchiveStore::saveManifest(QList<VoiceSampleArchiveEntry> entries, QString* error)
{
    if (!PrivateFiles::ensureFolder(m_folder, error))
        return false;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VoiceSampleArchiveEntry& a, const VoiceSampleArchiveEntry& b) {
                         return a.createdAt > b.createdAt;
                     });
    const QList<VoiceSampleArchiveEntry> dropped = entries.mid(maximumEntries);
    entries = entries.mid(0, maximumEntries);
    QJsonArray array;
    QStringList kept;
    for (const auto& entry : entries) {
        array.append(entry.toJson());
        kept.append(entry.fileName);
    }
    if (!PrivateFiles::writeAtomically(manifestPath(), QJsonDocument(array).toJson(QJsonDocument::Indented), error))
        return false;
    for (const auto& entry : dropped) {
        // Names come from a file; only plain names inside the folder are deleted.
        if (!entry.fileName.contains(QLatin1Char('/')) && entry.fileName != QLatin1String("..")
            && !entry.fileName.isEmpty())
            QFile::remove(m_folder + QLatin1Char('/') + entry.fileName);
    }
    const QDir folder(m_folder);
    for (const QFileInfo& item : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (item.suffix().toLower() == QLatin1String("wav") && !kept.contains(item.fileName()))
            QFile::remove(item.absoluteFilePath());
    }
    return true;
}
