#pragma once

#include "configuration/ZenuCloudSnapshotStore.h"
#include "llm/client/LLMClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDataRoot.h"

#include <QJsonArray>

#include <memory>

// A run whose cloud document names a decision service at a loopback peer (or any base
// URL), with a scripted clock for the run's timings. Header-only: the tests that use it
// link the configuration and model client libraries.
struct DecisionServicePeer {
    TempDataRoot root;
    LoopbackHttpServer server;
    ZenuCloudSnapshotStore store;

    // The peer at "<peer>/v1" with key "vek-key" and model "vek-test".
    LLMCallContext context(std::optional<ZenuCloudSettings> settings = std::nullopt, std::optional<QString> baseURL = std::nullopt,
                           std::optional<QString> apiKey = QStringLiteral("vek-key"))
    {
        ZenuCloudSnapshot snapshot;
        snapshot.providers = {ZenuCloudProvider {"p", "p", "vek", baseURL.value_or(server.baseUrl() + QStringLiteral("/v1")),
                                                 std::nullopt, apiKey}};
        snapshot.scenes = {{QStringLiteral("vek"), ZenuCloudScene {"p", "vek-test", std::nullopt}}};
        snapshot.settings = settings;
        // Not validated: a real document only names https services, the peer is loopback http.
        const auto pinned = std::make_shared<const ZenuCloudSnapshot>(snapshot);
        return LLMCallContext {AppConfiguration(root.services(), ZenuConfigurationContext(store).pinnedTo({pinned, {}})),
                               {}, {}};
    }

    // A "choice" answer; confidence left out when negative.
    static QJsonObject choice(const QString& value, double confidence = -1)
    {
        QJsonObject answer {{"type", "choice"}, {"choice", value}};
        if (confidence >= 0)
            answer.insert("confidence", confidence);
        return answer;
    }
    static QJsonObject response(const QJsonObject& answers, const QJsonValue& usage = QJsonObject {{"input_tokens", 12}, {"output_tokens", 3}})
    {
        QJsonObject body {{"model", "vek-test"}, {"answers", answers}};
        if (!usage.isUndefined())
            body.insert("usage", usage);
        return body;
    }
};
