#pragma once

#include "assistant/conversation/AssistantTurnContext.h"
#include "assistant/reply/ReplyContextAssembler.h"
#include "model/assistant/AssistantConversationTurn.h"

#include <QCoro/QCoroTask>

#include <exception>

// The model's answer could not be turned into data.
class ReplyAgentError : public std::exception {
public:
    // "模型没有返回有效的回复任务结构。"
    static QString invalidModelOutputDescription();
    const char* what() const noexcept override;

private:
    QByteArray m_what = invalidModelOutputDescription().toUtf8();
};

struct ReplyDraftRequest {
    ReplyTaskContext context;
    TaskFrame needFrame;
    QList<QUrl> screenshotURLs;
    QList<AssistantConversationTurn> historyTurns;
    ContextPackage contextPackage;
    QString model;
    QUuid traceID;
    // Each model call's limit.
    double timeoutSeconds = 35;
};

// Asks the model, in one call that is never repeated, for a reply draft and its reading of
// the conversation in the first current image; a need for the web runs one research call
// first, whose findings reach the draft request only as reference data in its user prompt.
namespace ReplyDraftService {

struct Generation {
    ReplyDraft draft;
    // None when the answer's observation is missing, null or does not decode.
    std::optional<ReplyContextAssembler::ScreenObservation> observation;

    // Throws JsonDecodingError when "draft" is missing or does not decode.
    static Generation fromJson(const QJsonObject& object, const Clock& clock = Clock::system());
};

// Throws the model call's error, ReplyAgentError, or JsonDecodingError.
QCoro::Task<Generation> generate(AssistantTurnContext turn, ReplyDraftRequest request);

} // namespace ReplyDraftService
