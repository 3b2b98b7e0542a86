#pragma once

#include "llm/client/LLMClient.h"
#include "llm/client/VekDecisionError.h"
#include "llm/client/VekDecisionRecords.h"

#include <QCoro/QCoroTask>
#include <QUrl>

// The client of the decision service: one POST of a question set per call, on a network
// session of its own, redirects refused, the whole exchange (connection included) ended at
// `timeout`. Calls share nothing and may run at the same time.
namespace VekDecisionService {

// What a failure body may keep for the error detail, and what a success body may be.
inline constexpr qsizetype maximumErrorBodyBytes = 64 * 1024;
inline constexpr qsizetype maximumBodyBytes = 1024 * 1024;

// Fails with VekDecisionError, the transport's own errors (LLMTransportError,
// LLMCancelledError) or VekEncodingError (nothing sent). A context whose configuration is
// not pinned is pinned to the current cloud document for the call.
QCoro::Task<VekDecisionResponse> decide(LLMCallContext context, VekValue state, VekQuestions questions,
                                        double timeout = 10);

// The base URL with the path component "tarnwick" appended unless it already ends in it
// (any letter case). The request carries the key: plain http only to loopback, else
// VekDecisionError::invalidRequest.
QUrl endpointURL(const QUrl& baseURL);

} // namespace VekDecisionService
