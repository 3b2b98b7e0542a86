/*
 * Downloads one page with a blocking HTTP GET and turns it into bounded readable text. execute()
 * checks the argument type and hands fetch() to a dedicated thread pool, so the coroutine waits
 * without holding its own thread. fetch() loops over redirects: each hop gets a new PinnedHttpGet
 * for a URL and the addresses just validated for it, reads the head, and either moves on or reads
 * the body. Validation has to come before the connection and the head before the body, because the
 * status and announced length decide whether the body is read.
 */
#include "assistant/tools/WebFetchTool.h"

#include "assistant/tools/PinnedHttpGet.h"
#include "assistant/tools/WebContentExtractor.h"
#include "assistant/tools/WebFetchSafety.h"
#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "platform/BackgroundPools.h"
#include "platform/BackgroundWork.h"
#include "platform/linux/SystemHostResolver.h"

#include <QThreadPool>

namespace {

// Built once on first use. The static holds only a pointer, so no static destructor tears the pool
// down at exit.
QThreadPool& fetchPool()
{
    // Fetches wait on the network; they keep off the pool that grabs and encodes.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Each fetch blocks its thread until it ends, so this also caps the number of simultaneous
        // fetches.
        p->setMaxThreadCount(8);
        p->setObjectName(QStringLiteral("assistant.webFetch"));
        BackgroundPools::enlist(*p);
        return p;
    }();
    return *pool;
}

// Content-Length as a decimal integer with an optional sign; none when it is not one.
std::optional<qint64> announcedLength(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    // A number too large for qint64 fails here as well and counts as no announced length.
    const qint64 length = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return length;
}

} // namespace

QCoro::Task<ToolPayload> WebFetchTool::execute(ToolContext context, ToolArguments arguments)
{
    const auto* request = std::get_if<WebFetchRequest>(&arguments);
    if (!request)
        throw WebToolError::invalidArguments(QString::fromUtf8(L10N_MARK("Web Fetch 参数类型不正确。")));
    // The lambda captures copies, so the worker does not depend on the coroutine's argument
    // variant.
    const WebFetchRequest copy = *request;
    // The work is named before it is awaited: GCC 12 destroys the captures of a lambda
    // written inside a co_await operand twice when they copy the coroutine's parameters.
    std::function<ToolPayload()> work = [context, copy] { return ToolPayload(fetch(context, copy)); };
    QCoro::Task<ToolPayload> fetching = runInBackground<ToolPayload>(std::move(work), fetchPool());
    co_return co_await std::move(fetching);
}

WebFetchResponse WebFetchTool::fetch(const ToolContext& context, const WebFetchRequest& request)
{
    const WebFetchLimits& limits = context.fetchLimits;
    std::shared_ptr<HostResolver> resolver = context.resolver ? context.resolver : std::make_shared<SystemHostResolver>();
    // Set once, before the first name lookup, so all hops share one time budget; a chain of
    // redirects cannot restart it.
    const auto transferDeadline = std::chrono::steady_clock::now() + limits.resourceTimeout;

    QUrl url = request.url;
    // A rejection of the first URL reaches the caller as it is, unlike one for a redirect target.
    QList<QHostAddress> addresses = WebFetchSafety::validate(url, *resolver, limits.resolveTimeout);
    const PinnedHttpGet::Headers headers = {{"User-Agent", userAgent}, {"Accept", accept}, {"Cache-Control", "no-cache"}};
    int redirects = 0;
    for (;;) {
        PinnedHttpGet get(url, addresses, context.connector, limits, transferDeadline, context.llm.runtime.cancellation);
        const PinnedHttpGet::Head head = get.readHead(headers);
        const QByteArray location = head.header("Location");
        // A 3xx without a Location header falls through to the status check below and becomes an
        // error.
        if (head.status >= 300 && head.status <= 399 && !location.isEmpty()) {
            // A redirect is followed only to an address that passes the check, and only
            // to exactly the addresses that passed; otherwise the 3xx is the answer.
            if (redirects >= limits.maximumRedirects)
                throw WebToolError::httpStatus(head.status);
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            try {
                addresses = WebFetchSafety::validate(next, *resolver, limits.resolveTimeout);
            } catch (const WebToolError&) {
                throw WebToolError::httpStatus(head.status);
            }
            // url and addresses must change together, as the next request connects to these
            // addresses for this URL.
            url = next;
            ++redirects;
            continue;
        }
        if (head.status < 200 || head.status > 299)
            throw WebToolError::httpStatus(head.status);
        // Refuses an oversized page before its body is read. Without a usable length, the cap
        // passed to readBody() applies.
        if (const auto length = announcedLength(head.header("Content-Length")); length && *length > limits.maximumBodyBytes)
            throw WebToolError::responseTooLarge();
        const PinnedHttpGet::Body body = get.readBody(limits.maximumBodyBytes);

        // "Text/HTML; charset=UTF-8" becomes "text/html"; the charset is taken separately from the
        // raw header.
        QString contentType = QString::fromLatin1(head.header("Content-Type")).split(QLatin1Char(';')).value(0).trimmed().toLower();
        if (contentType.isEmpty())
            contentType = QStringLiteral("application/octet-stream");
        const auto extracted = WebContentExtractor::extract(body.bytes, contentType, url,
                                                            WebContentExtractor::charsetOf(head.header("Content-Type")));
        // A request for 500 characters gets 2000, one for 100000 gets 60000.
        const int budget = std::clamp(request.maxCharacters, 2000, 60000);
        const QString content = ToolRecords::leftCharacters(extracted.text, budget);
        if (content.trimmed().isEmpty())
            throw WebToolError::emptyContent();
        WebFetchResponse response;
        response.requestedURL = request.url;
        response.finalURL = url;
        response.title = extracted.title;
        response.content = content;
        response.contentType = contentType;
        // Set when either the bytes or the extracted characters were cut; text of exactly the
        // budget is not truncated.
        response.truncated = body.truncated || ToolRecords::characterCount(extracted.text) > budget;
        response.fetchedAt = context.clock().now();
        return response;
    }
}
