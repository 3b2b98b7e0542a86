#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The web search tool's arguments.
struct WebSearchRequest {
    QString query;
    // Written into the call's log line only; the model is not told.
    int count = 5;
    std::optional<QString> freshness;
    // Values below 1 count as 1.
    int minimumIndependentSources = 3;
};

// One web source, identified by its address.
struct WebSearchResult {
    QString title;
    QString url;
    QString snippet;

    const QString& id() const { return url; }
    QJsonObject toJson() const;
    // All three keys are required strings; throws JsonDecodingError.
    static WebSearchResult fromJson(const QJsonObject& object);
    bool operator==(const WebSearchResult&) const = default;
};

// The web search tool's payload: the model's answer; the search itself fills no results.
struct WebSearchResponse {
    QString query;
    QList<WebSearchResult> results;
    std::optional<QString> answer;
};
