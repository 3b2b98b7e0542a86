#pragma once

#include "llm/client/LLMClient.h"
#include "model/context/OverlayPlacementSuggestion.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Asks the screen-vision model about a screenshot: an answer to the user's instruction
// and, from a second request sent at the same time, where a result overlay should sit.
namespace VisionAnalysisService {

struct Timeouts {
    std::chrono::milliseconds answer{60000};
    std::chrono::milliseconds placement{35000};
};

// Both requests see one configuration (the context's pin, or one pinned now). Throws
// VisionAnalysisError (no key, a refused configuration or endpoint, an HTTP failure or
// an empty answer), VisionScreenshotReadError, or the answer request's transport or
// decoding error. A failed placement only leaves the placement out. The caller's
// cancellation does not reach the requests; each ends at its own time-out.
QCoro::Task<VisionAnalysisOutcome> analyze(LLMCallContext context, QUrl screenshotURL, QString instruction,
                                           Timeouts timeouts = {});

// The span from the first "{" to the last "}" of a text, as UTF-8; none without one.
std::optional<QByteArray> extractJSONObjectData(const QString& text);

} // namespace VisionAnalysisService
