#pragma once

#include "llm/client/LLMClient.h"

#include <chrono>
#include <memory>

class HostResolver;
class ScreenCaptureService;
class WebFetchConnector;
class ScreenFrameSource;

// The fixed limits of a page fetch; tests shorten the deadlines.
struct WebFetchLimits {
    std::chrono::milliseconds requestTimeout{25000};
    std::chrono::milliseconds resourceTimeout{35000};
    std::chrono::milliseconds resolveTimeout{2000};
    qint64 maximumBodyBytes = 2000000;
    int maximumRedirects = 10;
};

// What one run lends its tool calls: the model client's context (the pinned cloud
// configuration, the clock, the network session), the name resolver and the connector of
// page fetches, and the screen capture service.
struct ToolContext {
    LLMCallContext llm;
    std::shared_ptr<HostResolver> resolver;
    // Null connects to the checked address itself.
    std::shared_ptr<WebFetchConnector> connector;
    WebFetchLimits fetchLimits;
    std::shared_ptr<ScreenCaptureService> screenCapture;
    // Where a burst's frames come from; null means the platform has no frame stream.
    std::shared_ptr<ScreenFrameSource> frameSource;

    Clock& clock() const { return *llm.runtime.clock; }
};
