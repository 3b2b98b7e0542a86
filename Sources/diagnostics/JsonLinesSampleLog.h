#pragma once

#include "platform/SerialQueue.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// An append-only file of JSON objects, one compact object per line, written only
// while diagnostic logging is on. The learning samples of the intent classifier and of
// the screenshot routing each have one.
class JsonLinesSampleLog {
public:
    struct Kind {
        const char* fileName;
        const char* queueLabel;
        const char* failurePrefix;
    };
    static const Kind intentTraining;
    static const Kind assistantImageRouting;

    // Without a folder the file lives in the data folder of the backend the environment
    // chooses.
    JsonLinesSampleLog(const Kind& kind, std::optional<QString> folder = std::nullopt);
    // The folder of the shared logs; has no effect on one already made.
    static void useFolderForShared(const QString& folder);

    QString fileURL() const { return m_filePath; }

    // Queues the sample; dropped at once while logging is off.
    void append(const QJsonObject& sample);
    // Returns once every sample queued before the call has been handled.
    void flush();

private:
    void write(const QJsonObject& sample);

    // The folder for a shared log being made now.
    static std::optional<QString> folderForShared();

    friend class IntentTrainingLog;
    friend class AssistantImageRoutingLog;

    const Kind& m_kind;
    QString m_filePath;
    SerialQueue m_queue;
};

// "intent-training-samples.jsonl"
class IntentTrainingLog {
public:
    static JsonLinesSampleLog& shared();
};

// "assistant-image-routing-samples.jsonl"
class AssistantImageRoutingLog {
public:
    static JsonLinesSampleLog& shared();
};
