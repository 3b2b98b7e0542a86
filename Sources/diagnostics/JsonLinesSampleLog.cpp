#include "diagnostics/JsonLinesSampleLog.h"

#include "diagnostics/DiagnosticLogging.h"
#include "platform/PrivateFiles.h"
#include "platform/PlatformServices.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <mutex>

namespace {

std::mutex sharedMutex;
std::optional<QString> sharedFolder;
bool sharedCreated = false;

} // namespace

const JsonLinesSampleLog::Kind JsonLinesSampleLog::intentTraining {
    "intent-training-samples.jsonl", "Orvane.IntentTrainingLog",
    "[Orvane] failed to write intent training sample: "};
const JsonLinesSampleLog::Kind JsonLinesSampleLog::assistantImageRouting {
    "assistant-image-routing-samples.jsonl", "Orvane.AssistantImageRoutingLog",
    "[Orvane] failed to write assistant image routing sample: "};

JsonLinesSampleLog::JsonLinesSampleLog(const Kind& kind, std::optional<QString> folder)
    : m_kind(kind)
    , m_filePath((folder ? *folder : PlatformServices::dataFoldersFromEnvironment()->orvaneFolder()) + QLatin1Char('/')
                 + QString::fromUtf8(kind.fileName))
    , m_queue(kind.queueLabel)
{
}

void JsonLinesSampleLog::append(const QJsonObject& sample)
{
    if (!DiagnosticLogging::isEnabled())
        return;
    const auto session = DiagnosticLogging::sessionID();
    if (!session)
        return;
    m_queue.async([this, session, sample] {
        DiagnosticLogging::record(session, [&] { write(sample); });
    });
}

void JsonLinesSampleLog::flush()
{
    m_queue.sync([] {});
}

void JsonLinesSampleLog::write(const QJsonObject& sample)
{
    QString error;
    const QByteArray line = QJsonDocument(sample).toJson(QJsonDocument::Compact) + '\n';
    const bool ok = PrivateFiles::ensureFolder(QFileInfo(m_filePath).absolutePath(), &error)
        && (QFileInfo::exists(m_filePath) ? PrivateFiles::append(m_filePath, line, &error)
                                          : PrivateFiles::writeAtomically(m_filePath, line, &error));
    if (!ok) {
        const QByteArray text = m_kind.failurePrefix + error.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    }
}

void JsonLinesSampleLog::useFolderForShared(const QString& folder)
{
    std::lock_guard lock(sharedMutex);
    if (!sharedCreated)
        sharedFolder = folder;
}

std::optional<QString> JsonLinesSampleLog::folderForShared()
{
    std::lock_guard lock(sharedMutex);
    sharedCreated = true;
    return sharedFolder;
}

JsonLinesSampleLog& IntentTrainingLog::shared()
{
    static JsonLinesSampleLog log(JsonLinesSampleLog::intentTraining, JsonLinesSampleLog::folderForShared());
    return log;
}

JsonLinesSampleLog& AssistantImageRoutingLog::shared()
{
    static JsonLinesSampleLog log(JsonLinesSampleLog::assistantImageRouting, JsonLinesSampleLog::folderForShared());
    return log;
}
