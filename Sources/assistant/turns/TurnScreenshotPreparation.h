#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "model/assistant/AssistRoutingDecision.h"
#include "model/context/EnvironmentContext.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <optional>

// Settles the images of a turn before it runs. Files are read and hashed off the main
// thread.
namespace TurnScreenshotPreparation {

// A screenshot of the display that shows the target application, when the routing wants
// a reply draft and the turn has no image; otherwise the list unchanged. Capture errors
// are thrown on.
QCoro::Task<QList<QUrl>> prepareReplyScreenshotURLs(AssistantTurnContext context, AssistRoutingDecision routing,
                                                    QList<QUrl> screenshotURLs, EnvironmentContext environment,
                                                    QUuid traceID);

// A scrolling burst in place of a single image when a seed screenshot is given: the
// seed first, then the burst's frames, repeats of content removed. A failing burst keeps
// the list unchanged.
QCoro::Task<QList<QUrl>> expandLiveScreenshotBurstIfNeeded(AssistantTurnContext context, QList<QUrl> screenshotURLs,
                                                           std::optional<QUrl> capturedScreenshotURL,
                                                           EnvironmentContext environment);

// The first URL of every content, in order. An unreadable file counts by its path, so it
// never collapses with a readable one.
QCoro::Task<QList<QUrl>> deduplicatedScreenshotURLs(QList<QUrl> urls);

// The local file paths of the URLs, in order.
QStringList filePaths(const QList<QUrl>& urls);

// The URLs that cannot be sent: not a local file, not readable, not a regular file, or empty.
QList<QUrl> unreadableImageURLs(const QList<QUrl>& urls);

} // namespace TurnScreenshotPreparation
