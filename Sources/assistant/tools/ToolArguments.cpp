#include "assistant/tools/ToolArguments.h"

#include <QTextBoundaryFinder>

namespace ToolRecords {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang 16 deduces no aggregate's template arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QString hostOrUnknown(const QUrl& url)
{
    const QString host = url.host();
    return host.isEmpty() ? QStringLiteral("unknown") : host;
}

} // namespace

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString leftCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) >= 0) {
        if (++seen == count)
            return text.left(position);
    }
    return text;
}

QString logSummary(const ToolArguments& arguments)
{
    return std::visit(
        Overloaded{
            [](const WebSearchRequest& r) {
                return QStringLiteral("query=") + leftCharacters(r.query, 160) + QStringLiteral(" count=") + QString::number(r.count);
            },
            [](const WebFetchRequest& r) {
                return QStringLiteral("host=") + hostOrUnknown(r.url) + QStringLiteral(" maxChars=") + QString::number(r.maxCharacters);
            },
            [](const ScreenCaptureRequest& r) {
                return QStringLiteral("mode=%1 maxFrames=%2 delayMs=%3 initialWindowMs=%4 inactivityMs=%5 maxDurationMs=%6")
                    .arg(toString(r.mode))
                    .arg(r.maxFrames)
                    .arg(r.interCaptureDelayMs)
                    .arg(r.initialActivityWindowMs)
                    .arg(r.inactivityTimeoutMs)
                    .arg(r.maxDurationMs);
            },
        },
        arguments);
}

QString summary(const ToolPayload& payload)
{
    return std::visit(Overloaded{
                          [](const WebSearchResponse& r) { return QStringLiteral("results=") + QString::number(r.results.size()); },
                          [](const WebFetchResponse& r) {
                              return QStringLiteral("host=%1 chars=%2 truncated=%3")
                                  .arg(hostOrUnknown(r.finalURL))
                                  .arg(characterCount(r.content))
                                  .arg(r.truncated ? QStringLiteral("true") : QStringLiteral("false"));
                          },
                          [](const ScreenCaptureResponse& r) {
                              return QStringLiteral("frames=%1 stopReason=%2").arg(r.screenshots.size()).arg(r.stopReason);
                          },
                      },
                      payload);
}

ToolName toolName(const ToolArguments& arguments)
{
    switch (arguments.index()) {
    case 0: return ToolName::webSearch;
    case 1: return ToolName::webFetch;
    default: return ToolName::captureScreen;
    }
}

} // namespace ToolRecords
