#pragma once

#include "AssistantPipelineFixture.h"
#include "assistant/reply/ReplyAgentServices.h"
#include "platform/simulated/screen/SimulatedLanguageRecognizer.h"

#include <QJsonArray>

namespace reply {

// A Responses answer in the form the request asked for (streamed or whole).
inline LoopbackHttpReply answerTo(const LoopbackHttpRequest& request, const QString& text)
{
    return request.json().value(QStringLiteral("stream")).toBool() ? pipeline::streamedAnswer({text})
                                                                   : pipeline::plainAnswer(text);
}

inline QJsonObject draftObject(const QString& draft, const QString& translation,
                               const QString& language = QStringLiteral("english"),
                               const QString& status = QStringLiteral("ready"))
{
    return {{"status", status},
            {"channel", "weChat"},
            {"conversationTitle", "Design Review"},
            {"targetLanguage", language},
            {"draft", draft},
            {"chineseTranslation", translation},
            {"confidence", 0.8},
            {"sendAutomatically", false}};
}

inline QJsonObject observationObject(const QString& title)
{
    return {{"conversationTitle", title},
            {"messages", QJsonArray {QJsonObject {{"id", "m1"},
                                                  {"sender", "Ann"},
                                                  {"body", "Can you send the slides before 3?"},
                                                  {"language", "english"},
                                                  {"isUserMessage", false},
                                                  {"sourceNodeIDs", QJsonArray {}},
                                                  {"evidence", QJsonArray {}},
                                                  {"confidence", 0.9}}}},
            {"confidence", 0.8}};
}

inline QString envelope(const QJsonObject& draft, const QJsonValue& observation)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject {{"draft", draft}, {"observation", observation}}).toJson(QJsonDocument::Compact));
}

inline QCoro::Task<TargetInsertionResult> insertionResult(TargetInsertionResult result)
{
    co_return result;
}

inline QCoro::Task<ReplyTargetReading> targetReading(ReplyTargetReading reading)
{
    co_return reading;
}

// The reply side on scripted parts: the paste, the target read again and the toasts are
// recorded; the recogniser knows the English sentences the tests use.
struct ReplyFixture : pipeline::PipelineFixture {
    std::shared_ptr<SimulatedLanguageRecognizer> recognizer = std::make_shared<SimulatedLanguageRecognizer>();
    std::shared_ptr<ReplyAgentServices> services = std::make_shared<ReplyAgentServices>();
    TargetInsertionResult insertion = TargetInsertionResult::confirmedIn(QStringLiteral("WeChat"));
    ReplyTargetReading reading {.frontProcessIdentifier = 4242, .conversationTitle = QStringLiteral("Design Review")};
    QStringList inserted;
    int accessibilityRequests = 0;
    int targetReads = 0;
    struct Toast {
        QString message;
        QString prompt;
        bool error = false;
        bool anchored = false;
    };
    QList<Toast> toasts;

    ReplyFixture()
    {
        writeSetting("openai-base-url-web-search.txt", server.baseUrl());
        environment = EnvironmentContext {.frontmostAppName = QStringLiteral("WeChat"),
                                          .bundleIdentifier = QStringLiteral("wechat"),
                                          .processIdentifier = 4242,
                                          .windowTitle = QStringLiteral("WeChat")};
        for (const char* english : {"Sure, I will send them before 3.", "Sure, I will send them before 3.\nSee you then.",
                                    "Can you send the slides before 3?"})
            recognizer->script(QString::fromUtf8(english), RecognizedLanguage::english);
        services->recognizer = recognizer;
        services->insert = [this](QString text) {
            inserted.append(text);
            return insertionResult(insertion);
        };
        services->requestAccessibilityIfNeeded = [this] { ++accessibilityRequests; };
        services->readTarget = [this] {
            ++targetReads;
            return targetReading(reading);
        };
        services->makeOverlayAnchorProvider = [] {
            return std::optional<ReplyAgentServices::AnchorProvider>(
                [] { return pipeline::ready(std::optional<QRectF>(QRectF(10, 10, 100, 20))); });
        };
        services->showReplyToast = [this](QString message, QString prompt, std::optional<ReplyAgentServices::AnchorProvider> anchor) {
            toasts.append({message, prompt, false, anchor.has_value()});
        };
        services->showReplyErrorToast = [this](QString message, QString prompt) { toasts.append({message, prompt, true, false}); };
    }

    AssistantTurnContext replyContext()
    {
        AssistantTurnContext c = context();
        c.reply = services;
        return c;
    }

    // Every model request is answered with `text`.
    void answerAll(const QString& text)
    {
        server.setHandler([text](const LoopbackHttpRequest& request) { return answerTo(request, text); });
    }
};

} // namespace reply
