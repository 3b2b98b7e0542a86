#pragma once

#include "assistant/tools/ToolContext.h"
#include "model/json/EnumStrings.h"
#include "model/assistant/TaskFrame.h"
#include "platform/HostResolver.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <optional>

// Search the web for a query, or read the pages the user named.
struct WebToolPlan {
    enum class Kind { search, fetch };
    Kind kind = Kind::search;
    QString query;
    QList<QUrl> urls;

    bool startsWithSearch() const { return kind == Kind::search; }
    bool operator==(const WebToolPlan&) const = default;
};

enum class WebSearchQueryKind { quickFact, deepResearch };

template <>
struct EnumTraits<WebSearchQueryKind> {
    static constexpr const char* typeName = "WebSearchQueryKind";
    static constexpr EnumName<WebSearchQueryKind> names[] = {
        {WebSearchQueryKind::quickFact, "quickFact"},
        {WebSearchQueryKind::deepResearch, "deepResearch"},
    };
};

// The limits of one research step.
struct WebResearchPolicy {
    int maxSearches = 1;
    int maxResults = 6;
    int maxFetchedPages = 2;
    int minimumIndependentSources = 1;
    double synthesisTimeout = 35;

    static WebResearchPolicy fast() { return {1, 6, 2, 1, 35}; }
    static WebResearchPolicy deep() { return {1, 8, 5, 3, 45}; }
    bool operator==(const WebResearchPolicy&) const = default;
};

// How a request goes to the web, by fixed word lists and no model call. The operations
// that look at links resolve their host names on a worker thread.
namespace WebToolPlanner {

QCoro::Task<std::optional<WebToolPlan>> plan(TaskFrame frame, std::shared_ptr<HostResolver> resolver,
                                             std::chrono::milliseconds resolveDeadline = std::chrono::milliseconds(2000));
QCoro::Task<QList<QUrl>> publicURLs(QString text, std::shared_ptr<HostResolver> resolver,
                                    std::chrono::milliseconds resolveDeadline = std::chrono::milliseconds(2000));
QCoro::Task<bool> requiresWebAccess(QString text, std::shared_ptr<HostResolver> resolver,
                                    std::chrono::milliseconds resolveDeadline = std::chrono::milliseconds(2000));
// The links a text holds, in order, before any check.
QList<QUrl> detectLinks(const QString& text);
WebSearchQueryKind searchKind(const QString& text);
WebResearchPolicy researchPolicy(const QString& text);
QStringList searchQueries(const QString& text, const QDateTime& referenceDate,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());
// The local date and time, and the relative dates of the text resolved.
QString temporalContext(const QString& text, const QDateTime& referenceDate, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace WebToolPlanner
