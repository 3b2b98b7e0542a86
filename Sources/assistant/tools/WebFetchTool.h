#pragma once

#include "assistant/tools/AssistantTool.h"
#include "assistant/tools/WebFetchRequest.h"

// Reads one public web page and returns its readable text, within fixed limits: only
// addresses that pass the safety check, on every hop, connecting to exactly the addresses
// that passed; at most 2,000,000 decoded bytes; at most 10 redirects.
class WebFetchTool final : public AssistantTool {
public:
    static inline const QByteArray userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15 Orvane/1.0";
    static inline const QByteArray accept = "text/html,application/xhtml+xml,text/plain,application/json;q=0.9,*/*;q=0.5";

    ToolName name() const override { return ToolName::webFetch; }
    // The page is fetched and read on a worker thread.
    QCoro::Task<ToolPayload> execute(ToolContext context, ToolArguments arguments) override;

    // The whole fetch, blocking: for a worker thread.
    static WebFetchResponse fetch(const ToolContext& context, const WebFetchRequest& request);
};
