#pragma once

#include "model/TranscriptionMetricSample.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What one provider call or live session returns: the transcript and its timed steps in
// the order they ran.
struct ProviderTranscriptionResult {
    QString transcript;
    QList<TranscriptionStageMetric> stages;
};

// One Doubao HTTP exchange whose status was accepted: the reply body, the milliseconds
// spent encoding the request body and exchanging it, and the request body's size.
struct TimedHTTPResponse {
    QByteArray data;
    qint64 encodeMs = 0;
    qint64 requestMs = 0;
    qint64 bodyBytes = 0;
};
