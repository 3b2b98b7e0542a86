#pragma once

#include "assistant/tools/AssistantTool.h"
#include "screen/CapturedScreenshot.h"
#include "screen/ScreenCaptureResponse.h"

#include <functional>

// Photographs the screen that shows the user's target application: once, or in mode auto
// a burst of key frames while the user scrolls (an interval burst where the platform has
// no frame stream).
class ScreenCaptureTool final : public AssistantTool {
public:
    using OnCaptured = std::function<void(const CapturedScreenshot&)>;
    using OnFile = std::function<void(const QString& filePath)>;

    ToolName name() const override { return ToolName::captureScreen; }
    QCoro::Task<ToolPayload> execute(ToolContext context, ToolArguments arguments) override;

    // A first screenshot, then the burst in mode auto. The callbacks run on the burst's
    // worker thread.
    static QCoro::Task<ScreenCaptureResponse> captureScreens(ToolContext context, ScreenCaptureRequest request,
                                                             OnCaptured onCapturedScreenshot = {});
    // The burst after a screenshot the caller already took; the seed is not reported.
    static QCoro::Task<ScreenCaptureResponse> captureScreensContinuing(ToolContext context, CapturedScreenshot seed,
                                                                       ScreenCaptureRequest request, OnFile onScreenshot = {},
                                                                       OnCaptured onCapturedScreenshot = {});
};
