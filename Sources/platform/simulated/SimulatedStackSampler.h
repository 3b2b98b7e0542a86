#pragma once

#include "platform/StackSampler.h"

#include <QList>
#include <QMutex>

// A sampler that tests drive: it records each request and finishes it when told to,
// writing the report the test gives.
class SimulatedStackSampler final : public StackSampler {
public:
    struct Request {
        qint64 pid;
        std::chrono::milliseconds duration;
        std::chrono::milliseconds interval;
        QString outputPath;
    };

    bool start(qint64 pid, std::chrono::milliseconds duration, std::chrono::milliseconds interval,
               const QString& outputPath, Completion completion, QString* error) override;

    // Test face.
    // The next starts fail with this error until it is cleared with an empty text.
    void setLaunchError(const QString& error);
    QList<Request> requests() const;
    // Writes `report` to the request's file and calls its completion with `status`.
    void finish(qsizetype index, int status, const QByteArray& report);

private:
    mutable QMutex m_mutex;
    QString m_launchError;
    QList<Request> m_requests;
    QList<Completion> m_completions;
};
