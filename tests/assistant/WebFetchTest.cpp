/*
 * Runs the web fetch tool against scripted HTTP and TLS peers and checks which addresses it
 * refuses, what text it gets out of a page and where it stops reading. FetchFixture supplies the
 * server, resolver, connector and limits; the connector records the addresses it was asked for,
 * which is how a test sees that a refused address was not tried. The helper fetch() is for reads
 * that should succeed, run() goes through ToolRuntime to get the message a user would see, and
 * failureOf() gives the thrown error itself. A reply has to be queued, or a handler set, before
 * the request that should receive it.
 */
#include "TlsPagePeer.h"
#include "WebFetchTestSupport.h"
#include "assistant/tools/ToolRuntime.h"
#include "assistant/tools/WebContentExtractor.h"
#include "assistant/tools/WebFetchSafety.h"
#include "assistant/tools/WebFetchTool.h"
#include "llm/client/LLMTransportError.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QStringEncoder>
#include <QTest>

#include <zlib.h>

namespace {

// Compresses everything in one deflate call. The buffer has the worst-case size, so Z_FINISH can
// complete without a loop, and what is left in avail_out afterwards is the unused tail to cut off.
QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format, as Content-Encoding: gzip needs. It must run before deflateBound, whose answer
    // depends on these settings.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // zlib declares its input pointer without const but does not write through it, so the cast
    // leaves `data` untouched.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

LoopbackHttpReply html(const QByteArray& body)
{
    return LoopbackHttpReply::text(200, body, "text/html; charset=utf-8");
}

// Calls the tool directly, without the runtime around it. std::get throws if the payload is of
// another kind, so a wrong payload type cannot pass unnoticed.
WebFetchResponse fetch(FetchFixture& f, const QString& url, int maxCharacters = 24000)
{
    WebFetchTool tool;
    const ToolPayload payload = awaitValue(tool.execute(f.fetchContext(), WebFetchRequest{QUrl(url), maxCharacters}));
    return std::get<WebFetchResponse>(payload);
}

// Errors come back here as a failed result with a category and message, not as an exception.
ToolResult run(FetchFixture& f, const QString& url)
{
    return awaitValue(ToolRuntime::execute(f.fetchContext(), ToolCall{.name = ToolName::webFetch, .arguments = WebFetchRequest{QUrl(url)}}));
}

// Gives the error as the type the test names, so that kind() or statusCode() can be read from it.
// An error of another type is reported with its text, and the throw at the end then leaves the
// test, since there is nothing to return.
template <typename Error>
Error failureOf(FetchFixture& f, const QString& url)
{
    WebFetchTool tool;
    const auto outcome = awaitTask(tool.execute(f.fetchContext(), WebFetchRequest{QUrl(url)}));
    EXPECT_TRUE(outcome.failed());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const Error& error) {
        return error;
    } catch (...) {
        ADD_FAILURE() << "another error: " << WebToolFailure::localizedDescription(std::current_exception()).toStdString();
    }
    throw std::runtime_error("no error");
}

} // namespace

TEST(WebFetchSafety, RefusesAndPassesAddressesByTheirRules)
{
    auto resolver = std::make_shared<SimulatedHostResolver>();
    const QList<std::pair<const char*, const char*>> answers = {
        {"shared.test", "100.64.0.1"},   {"linklocal.test", "169.254.1.1"}, {"private.test", "172.31.0.1"},
        {"bench.test", "198.19.0.1"},    {"multicast.test", "239.0.0.1"},   {"v6loop.test", "::1"},
        {"v6ula.test", "fd00::1"},       {"pass1.test", "100.128.0.1"},     {"pass2.test", "172.32.0.1"},
        {"pass3.test", "198.20.0.1"},    {"v6pass.test", "2a01:4f8::1"},    {"mapped.test", "::ffff:8.8.8.8"},
        // documentation and benchmarking ranges belong to nobody
        {"doc1.test", "192.0.2.1"},      {"doc2.test", "198.51.100.1"},     {"doc3.test", "203.0.113.9"},
        // IETF protocol assignments, and the public address just past them
        {"ietf.test", "192.0.0.170"},    {"ietfpass.test", "192.0.1.1"},
        {"v6doc.test", "2001:db8::1"},   {"v6doc2.test", "3fff::1"},        {"v6bench.test", "2001:2::1"},
        // Teredo hides its peer; 6to4 and NAT64 carry an IPv4 address that decides
        {"teredo.test", "2001:0:4136:e378:8000:63bf:3fff:fdd2"},
        {"sixtofour.test", "2002:a00:1::1"},     {"sixtofourpass.test", "2002:5db8:d707::1"},
        {"nat64.test", "64:ff9b::7f00:1"},       {"nat64pass.test", "64:ff9b::5db8:d707"},
        {"nat64local.test", "64:ff9b:1::5db8:d707"},
    };
    for (const auto& [host, address] : answers)
        resolver->answer(host, {address});
    // One private address among the answers is enough to refuse the host, since a connection might
    // otherwise end up there.
    resolver->answer("mixed.test", {"93.184.215.9", "10.0.0.5"});
    // The address itself would pass, but it comes after 5000 ms while validate is given 200 ms
    // below, so a slow lookup counts as unresolved.
    resolver->delay("silent.test", std::chrono::milliseconds(5000));
    resolver->answer("silent.test", {"93.184.215.9"});

    const QString scheme = QStringLiteral("只允许读取 http/https 网页。");
    const QString port = QStringLiteral("不允许访问非常规网络端口。");
    const QString local = QStringLiteral("不允许读取本机或内网页面。");
    const QString v4 = QStringLiteral("域名解析到了本机或内网地址。");
    const QString v6 = QStringLiteral("域名解析到了非公网 IPv6 地址。");
    const QString unresolved = QStringLiteral("域名无法解析。");
    const QList<std::pair<QString, QString>> cases = {
        {"ftp://pass1.test/file", scheme},
        {"pass1.test/page", scheme},
        {"http://user@pass1.test/", QStringLiteral("不允许访问包含账号信息的 URL。")},
        {"https://pass1.test:8443/", port},
        {"http://localhost:8080/", port},
        {"http://localhost/", local},
        {"http://wiki.corp.internal/", local},
        {"http://printer.local/", local},
        {"http://shared.test/", v4},
        {"http://linklocal.test/", v4},
        {"http://private.test/", v4},
        {"http://bench.test/", v4},
        {"http://multicast.test/", v4},
        {"http://[::1]/", v6},
        {"http://v6loop.test/", v6},
        {"http://v6ula.test/", v6},
        {"http://mapped.test/", v6},
        {"http://mixed.test/", v4},
        {"http://unknown.test/", unresolved},
        {"http://silent.test/", unresolved},
        {"http://pass1.test/", {}},
        {"http://ietfpass.test/", {}},
        {"http://pass2.test:443/", {}},
        {"https://pass3.test:80/", {}},
        {"https://v6pass.test/", {}},
        {"http://ietf.test/", v4},
        {"http://doc1.test/", v4},
        {"http://doc2.test/", v4},
        {"http://doc3.test/", v4},
        {"http://v6doc.test/", v6},
        {"http://v6doc2.test/", v6},
        {"http://v6bench.test/", v6},
        {"http://teredo.test/", v6},
        {"http://sixtofour.test/", v6},
        {"http://[2002:7f00:1::]/", v6},
        {"http://nat64.test/", v6},
        {"http://nat64local.test/", v6},
        {"http://sixtofourpass.test/", {}},
        {"http://nat64pass.test/", {}},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url.toStdString());
        try {
            const auto addresses = WebFetchSafety::validate(QUrl(url), *resolver, std::chrono::milliseconds(200));
            // Reached only when validate did not throw, so a URL that should have been refused
            // fails here. One that should pass but throws fails on the message comparison in the
            // handler.
            EXPECT_TRUE(message.isEmpty());
            EXPECT_FALSE(addresses.isEmpty());
        } catch (const WebToolError& error) {
            EXPECT_EQ(error.kind(), WebToolError::Case::blockedURL);
            EXPECT_EQ(error.errorDescription(), message);
        }
    }
    // Names refused by their form are never looked up.
    EXPECT_FALSE(resolver->lookups().contains("wiki.corp.internal"));
    EXPECT_FALSE(resolver->lookups().contains("localhost"));
}

// Entities are decoded, runs of spaces shrink to one and a non-breaking space counts as a plain
// one, so "First   para&nbsp;one." reads as "First para one.". Text inside script and style is
// dropped.
TEST(WebFetch, ReadsAPageTitleAndTextWithoutFetchingItsResources)
{
    FetchFixture f;
    f.server.enqueue(html("<html><head><title>Tom &amp; Jerry</title><link rel=stylesheet href='/a.css'>"
                          "<script>fetch('/x')</script></head><body><h1>Heading</h1><p>First   para&nbsp;one.</p>"
                          "<img src='/pic.png'><ul><li>a</li><li>b</li></ul><style>p{}</style><p>Last</p></body></html>"));
    const WebFetchResponse page = fetch(f, "http://pages.test/article?id=1");
    EXPECT_EQ(page.title, QStringLiteral("Tom & Jerry"));
    // Blocks in reading order on lines of their own; the blank lines between them are the reader's choice.
    EXPECT_EQ(page.content.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({"Heading", "First para one.", "a", "b", "Last"}));
    EXPECT_EQ(page.contentType, QStringLiteral("text/html"));
    EXPECT_EQ(page.finalURL, QUrl("http://pages.test/article?id=1"));
    EXPECT_FALSE(page.truncated);
    // The next line takes the first request, so the test must end here if there is none.
    ASSERT_EQ(f.server.requestCount(), 1);
    const auto& request = f.server.requests()[0];
    EXPECT_EQ(request.target, QByteArray("/article?id=1"));
    EXPECT_EQ(request.header("Host"), QByteArray("pages.test"));
    EXPECT_EQ(request.header("User-Agent"), WebFetchTool::userAgent);
    EXPECT_EQ(request.header("Accept"), WebFetchTool::accept);
    // The images, styles and scripts were never asked for.
    QTest::qWait(100);
    EXPECT_EQ(f.server.requestCount(), 1);
    EXPECT_EQ(f.connector->asked(), QList<QHostAddress>{QHostAddress("93.184.215.7")});
}

// An IPv6 literal's colons would read as a port without its brackets.
TEST(WebFetch, AnIPv6LiteralKeepsItsBracketsInHost)
{
    FetchFixture f;
    for (const char* url : {"http://[2a01:4f8::7]/page", "http://[2a01:4f8::7]:80/page"}) {
        SCOPED_TRACE(url);
        f.server.enqueue(html("<p>six</p>"));
        EXPECT_EQ(fetch(f, url).content, QStringLiteral("six"));
        // A port written in the URL stays in the header even when it is the default 80; without
        // one, none is added.
        EXPECT_EQ(f.server.requests().last().header("Host"),
                  QByteArray(url).contains(":80/") ? QByteArray("[2a01:4f8::7]:80") : QByteArray("[2a01:4f8::7]"));
    }
}

// The cap is 2,000,000 bytes, and what happens beyond it depends on whether the length is known
// ahead. An announced 2,000,001 bytes fail before any text is returned, exactly 2,000,000 are
// read, and a body without an announced length is cut at the cap and returned as truncated.
TEST(WebFetch, AnnouncedAndUnannouncedBodiesStopAtTwoMillionBytes)
{
    FetchFixture f;
    f.server.enqueue(LoopbackHttpReply::text(200, QByteArray(2000001, 'a')));
    EXPECT_EQ(failureOf<WebToolError>(f, "http://pages.test/big").kind(), WebToolError::Case::responseTooLarge);

    f.server.enqueue(LoopbackHttpReply::text(200, QByteArray(2000000, 'a')));
    // Read whole; only the text budget cuts it.
    WebFetchResponse exact = fetch(f, "http://pages.test/exact");
    EXPECT_EQ(exact.content.size(), 24000);
    EXPECT_TRUE(exact.truncated);

    // No length announced: 3 MB in chunks from a peer that then stalls. The read ends at
    // the cap, marked truncated, and closes the connection instead of waiting on.
    f.limits.requestTimeout = std::chrono::seconds(20);
    LoopbackHttpReply chunked;
    chunked.headers = {{"Content-Type", "text/plain"}};
    chunked.chunked = true;
    for (int i = 0; i < 30; ++i)
        chunked.chunks.append(QByteArray(100000, 'b'));
    // Lies between the cap of 2,000,000 and the 3,000,000 on offer, so the reader reaches the cap
    // before the peer goes silent. A value below the cap would test the time-out instead.
    chunked.silentAfterBytes = 2'500'000;
    f.server.enqueue(chunked);
    // Counted before the request because earlier reads may have closed connections of their own;
    // only a rise from here on belongs to this one.
    const qsizetype closedBefore = f.server.closedConnections();
    // A reader that waited on would end in a time-out instead.
    const WebFetchResponse cut = fetch(f, "http://pages.test/stream", 60000);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.content.size(), 60000);
    // The server may notice the closing a little after the read has returned, so the test waits
    // for it instead of looking once.
    EXPECT_TRUE(waitUntil([&] { return f.server.closedConnections() > closedBefore; }));

    // A small gzip body that inflates far past the cap stops at the cap too.
    f.server.enqueue(LoopbackHttpReply::text(200, gzip(QByteArray(50'000'000, 'c'))).withHeader("Content-Encoding", "gzip"));
    // Fifty million equal bytes compress to roughly 50 kB, far below the cap, so only a count of
    // the inflated bytes can stop this read.
    const WebFetchResponse bomb = fetch(f, "http://pages.test/bomb");
    EXPECT_TRUE(bomb.truncated);
    EXPECT_TRUE(bomb.content.startsWith(QStringLiteral("ccc")));
}

// A redirect that is not followed has no error of its own: the 3xx reply becomes the final answer
// and is reported like any other HTTP status that yields no text.
TEST(WebFetch, RedirectsAreCheckedOnEveryHopAndLimitedToTen)
{
    FetchFixture f;
    f.resolver->answer("intranet.test", {"10.1.2.3"});
    f.server.enqueue(LoopbackHttpReply::redirect(QUrl("http://intranet.test/admin"), 302));
    const ToolResult refused = run(f, "http://pages.test/start");
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->category, QStringLiteral("http"));
    EXPECT_EQ(refused.errorMessage, QStringLiteral("网站返回 HTTP 302，未能读取正文。可检查链接或直接粘贴正文。"));
    EXPECT_EQ(refused.sourceHost, QStringLiteral("pages.test"));
    // The target was checked before connecting, so the private address did not even reach the
    // connector.
    EXPECT_FALSE(f.connector->asked().contains(QHostAddress("10.1.2.3")));

    // Ten redirects are followed; the eleventh 3xx is the answer.
    f.server.setHandler([&](const LoopbackHttpRequest& request) {
        // The path holds the number of redirects followed so far: a request for /0 is sent on to
        // /1, and so on.
        const int hop = request.path().mid(1).toInt();
        return LoopbackHttpReply::redirect(QUrl(QStringLiteral("http://pages.test/%1").arg(hop + 1)), 301);
    });
    // Requests run from /0 to /10, eleven in all. Ten redirects were followed, and the 301
    // received at /10 is what the error reports.
    EXPECT_EQ(failureOf<WebToolError>(f, "http://pages.test/0").statusCode(), 301);
    EXPECT_EQ(f.server.requests().last().path(), QByteArray("/10"));

    f.server.setHandler([&](const LoopbackHttpRequest& request) {
        if (request.path() == "/3")
            return html("<title>t</title><p>arrived</p>");
        const int hop = request.path().mid(1).toInt();
        // This Location is relative, so it has to be resolved against the current URL: /1 leads to
        // /2 and then to /3 on the same host. The result keeps both the address asked for and the
        // one where the page was found.
        return LoopbackHttpReply::redirect(QUrl(QStringLiteral("/%1").arg(hop + 1)), 307);
    });
    const WebFetchResponse arrived = fetch(f, "http://pages.test/1");
    EXPECT_EQ(arrived.finalURL, QUrl("http://pages.test/3"));
    EXPECT_EQ(arrived.requestedURL, QUrl("http://pages.test/1"));
    EXPECT_EQ(arrived.content, QStringLiteral("arrived"));
}

TEST(WebFetch, ARebindingNameIsResolvedOncePerHop)
{
    FetchFixture f;
    f.resolver->answerInTurn("rebind.test", {{"93.184.215.8"}, {"10.0.0.1"}, {"127.0.0.1"}});
    f.server.enqueue(html("<p>public</p>"));
    const WebFetchResponse page = fetch(f, "http://rebind.test/");
    EXPECT_EQ(page.content, QStringLiteral("public"));
    EXPECT_EQ(f.resolver->lookups().count("rebind.test"), 1);
    EXPECT_EQ(f.connector->asked(), QList<QHostAddress>{QHostAddress("93.184.215.8")});
}

TEST(WebFetch, ContentTypesEncodingsAndEmptyPages)
{
    FetchFixture f;
    f.server.enqueue(LoopbackHttpReply::text(200, "\x89PNG", "image/png"));
    const ToolResult png = run(f, "http://pages.test/pic");
    EXPECT_EQ(png.failure->category, QStringLiteral("contentUnavailable"));
    EXPECT_EQ(png.errorMessage, QStringLiteral("暂不支持读取这种网页内容：image/png。"));

    // No charset is named and these bytes are not valid UTF-8, so the text is read as Latin-1.
    // Plain text has no title element, and the last part of the path takes its place.
    f.server.enqueue(LoopbackHttpReply::text(200, "caf\xe9 cr\xe8me", "text/plain"));
    const WebFetchResponse latin = fetch(f, "http://pages.test/notes.txt");
    EXPECT_EQ(latin.content, QStringLiteral("café crème"));
    EXPECT_EQ(latin.title, QStringLiteral("notes.txt"));

    // The page's only text is inside a script. Once that is dropped nothing is left, and an empty
    // result is an error, not a page with empty content.
    f.server.enqueue(html("<html><body><script>document.write('x')</script></body></html>"));
    const ToolResult empty = run(f, "http://pages.test/app");
    EXPECT_EQ(empty.errorMessage, QStringLiteral("网页没有提取到可读正文。"));

    // An HTML page without a title is named after its host, not after its path as the text file
    // was.
    f.server.enqueue(html("<p>no title here</p>"));
    EXPECT_EQ(fetch(f, "http://pages.test/x").title, QStringLiteral("pages.test"));

    f.server.enqueue(LoopbackHttpReply::text(404, "gone"));
    const ToolResult missing = run(f, "http://pages.test/gone");
    EXPECT_EQ(missing.failure->category, QStringLiteral("notFound"));
    EXPECT_EQ(missing.summary, QStringLiteral("执行失败"));
    EXPECT_EQ(missing.sourceHost, QStringLiteral("pages.test"));
}

// A page is read in the charset its header or its own meta element names; the header wins.
TEST(WebFetch, PagesAreReadInTheirDeclaredCharset)
{
    // GBK is not among Qt's built-in converter encodings, so these cases need a Qt build that
    // offers more, such as one with ICU.
    const auto gbk = [](const QString& text) { return QByteArray(QStringEncoder("GBK").encode(text)); };
    const QByteArray gbkPage =
        "<html><head>%META%<title>" + gbk(QStringLiteral("今日新闻")) + "</title></head><body><p>"
        + gbk(QStringLiteral("你好，世界：〇")) + "</p></body></html>";
    // QByteArray::replace changes the object it is called on, so it works on a copy and gbkPage
    // keeps its marker for the next case.
    const auto page = [&](const QByteArray& meta) { return QByteArray(gbkPage).replace("%META%", meta); };
    struct Case {
        const char* name;
        QByteArray contentType;
        QByteArray body;
        QString title;
        QString text;
    };
    // The charset is sought in the header, then in a meta element, and an unknown header name such
    // as x-nonsense counts as none. The 〇 in the body exists in GBK but not in GB2312, so the
    // gb2312 row passes only when that label is read as the wider set. In the last row 0xE9 is
    // followed by "<", which is not valid UTF-8, and Latin-1 is the fallback.
    const QList<Case> cases {
        {"header GBK", "text/html; charset=GBK", page({}), QStringLiteral("今日新闻"), QStringLiteral("你好，世界：〇")},
        {"header quoted gb2312", "text/html; Charset=\"gb2312\"", page({}), QStringLiteral("今日新闻"),
         QStringLiteral("你好，世界：〇")},
        {"meta charset", "text/html", page("<meta charset=\"gbk\">"), QStringLiteral("今日新闻"),
         QStringLiteral("你好，世界：〇")},
        {"meta http-equiv", "text/html", page("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB18030\">"),
         QStringLiteral("今日新闻"), QStringLiteral("你好，世界：〇")},
        {"unknown header charset, meta decides", "text/html; charset=x-nonsense", page("<meta charset=gbk>"),
         QStringLiteral("今日新闻"), QStringLiteral("你好，世界：〇")},
        {"header wins over meta", "text/html; charset=utf-8",
         QStringLiteral("<meta charset=gbk><title>新闻</title><p>正文</p>").toUtf8(), QStringLiteral("新闻"),
         QStringLiteral("正文")},
        {"plain text in GB18030", "text/plain; charset=GB18030", QByteArray(QStringEncoder("GB18030").encode(QStringLiteral("纯文本"))),
         QStringLiteral("notes.txt"), QStringLiteral("纯文本")},
        {"nothing named, not UTF-8: Latin-1", "text/html", "<title>caf\xe9</title><p>cr\xe8me</p>", QStringLiteral("café"),
         QStringLiteral("crème")},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // A fixture of its own for each case, so a reply left unused by a failed case cannot be
        // served to the next.
        FetchFixture f;
        f.server.enqueue(LoopbackHttpReply::text(200, item.body, item.contentType));
        const WebFetchResponse read = fetch(f, "http://pages.test/notes.txt");
        EXPECT_EQ(read.title, item.title);
        EXPECT_EQ(read.content, item.text);
    }
}

TEST(WebFetch, NormalisesTextLineByLine)
{
    // Both CRLF and a lone CR become one LF. Four line breaks in a row shrink to two, which leaves
    // a single blank line between paragraphs, and blank lines at either end go.
    const QList<std::pair<QString, QString>> cases = {
        {"a\r\nb\rc", "a\nb\nc"},
        {"para one\n\n\n\npara two", "para one\n\npara two"},
        {"  tabs\t\tand   spaces  ", "tabs and spaces"},
        {"no\u00A0break", "no break"},
        {"\n\n  edge  \n\n", "edge"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(WebContentExtractor::normalize(input), expected);
    }
    // Tags have to be removed before entities are decoded. In the other order &lt;idea&gt; would
    // turn into <idea> first and then be stripped as a tag.
    EXPECT_EQ(WebContentExtractor::extractTitle("<TITLE lang=en>A <b>bold</b> &lt;idea&gt;</TITLE>"), QStringLiteral("A bold <idea>"));
}

TEST(WebFetch, BudgetIsClampedAndMarksTruncation)
{
    FetchFixture f;
    const QByteArray text(70000, 'x');
    f.server.setDefaultReply(LoopbackHttpReply::text(200, text));
    // The budget is held between 2000 and 60000 characters: 500 is raised to the lower bound and
    // 100000 lowered to the upper. The text of 70000 is longer than both, so both reads are cut.
    const WebFetchResponse small = fetch(f, "http://pages.test/a", 500);
    EXPECT_EQ(small.content.size(), 2000);
    EXPECT_TRUE(small.truncated);
    const WebFetchResponse large = fetch(f, "http://pages.test/b", 100000);
    EXPECT_EQ(large.content.size(), 60000);
}

TEST(WebFetch, AStallingOrRefusingPeerEndsAtItsDeadline)
{
    FetchFixture f;
    // Set well below the limit for the whole transfer, so that the two peers that fall silent run
    // into this one first.
    f.limits.requestTimeout = std::chrono::milliseconds(300);
    f.limits.resourceTimeout = std::chrono::milliseconds(2000);
    f.server.enqueue(LoopbackHttpReply::silence());
    const ToolResult silent = run(f, "http://pages.test/slow");
    EXPECT_EQ(silent.failure->category, QStringLiteral("timeout"));

    // Headers, then a body that stops coming.
    LoopbackHttpReply stall = LoopbackHttpReply::text(200, QByteArray(5000, 'z'));
    // Only 200 of 5000 bytes arrive. Unlike a body cut at the size cap, a part left over from a
    // stall is not returned as a truncated page.
    stall.silentAfterBytes = 200;
    f.server.enqueue(stall);
    const ToolResult stalled = run(f, "http://pages.test/stall");
    EXPECT_EQ(stalled.failure->category, QStringLiteral("timeout"));

    // A dripping peer is ended by the whole transfer's deadline.
    f.limits.resourceTimeout = std::chrono::milliseconds(800);
    LoopbackHttpReply drip;
    drip.chunked = true;
    // One byte each 100 ms stays inside the 300 ms request limit, while all 50 chunks would take
    // about 5 seconds, far beyond the 800 ms for the transfer.
    drip.chunkInterval = std::chrono::milliseconds(100);
    for (int i = 0; i < 50; ++i)
        drip.chunks.append("x");
    f.server.enqueue(drip);
    EXPECT_EQ(run(f, "http://pages.test/drip").failure->category, QStringLiteral("timeout"));

    // Nothing listens: the connection is refused.
    f.server.stop();
    // Comes last because the fixture's server answers nothing after stop().
    EXPECT_EQ(run(f, "http://pages.test/").failure->category, QStringLiteral("connection"));
}

TEST(WebFetch, HttpsChecksTheCertificateAgainstThePagesHostNotTheAddress)
{
    const TestCertificateAuthority authority = TestCertificateAuthority::create();
    // Made the same way as the first authority, but its certificate is never given to a connector,
    // so what it signs cannot be verified.
    const TestCertificateAuthority stranger = TestCertificateAuthority::create();
    struct Case {
        const char* name;
        std::pair<QSslCertificate, QSslKey> identity;
        bool trusted;
        bool reads;
    };
    const QList<Case> cases = {
        {"certificate names pages.test", authority.issue("pages.test"), true, true},
        {"certificate names another host", authority.issue("other.test"), true, false},
        {"certificate names the loopback address", authority.issue("127.0.0.1"), true, false},
        {"authority not trusted", stranger.issue("pages.test"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPagePeer peer(c.identity, "<title>Secure</title><p>over tls</p>");
        FetchFixture f;
        // Replaces the fixture's connector so that connections lead to the TLS peer's port and not
        // to the fixture's plain HTTP server. It has to happen before run().
        f.connector = std::make_shared<LoopbackConnector>(peer.port());
        if (c.trusted)
            f.connector->m_authorities = {authority.certificate};
        const ToolResult result = run(f, "https://pages.test/");
        if (c.reads) {
            // Reading the payload needs a value, so the test ends here without one and prints the
            // error message to show why the read failed.
            ASSERT_TRUE(result.payload) << result.errorMessage.value_or(QString()).toStdString();
            const auto& page = std::get<WebFetchResponse>(*result.payload);
            EXPECT_EQ(page.title, QStringLiteral("Secure"));
            EXPECT_EQ(page.content, QStringLiteral("over tls"));
            EXPECT_EQ(peer.answered(), 1);
        } else {
            ASSERT_TRUE(result.failure);
            EXPECT_EQ(result.failure->category, QStringLiteral("secureConnection"));
            // Zero shows that the handshake failed first, so no page was served over a connection
            // that was not verified.
            EXPECT_EQ(peer.answered(), 0);
        }
        // The tool asks for the public address it resolved in each case, failed ones included;
        // turning that into a loopback connection is left to the connector.
        EXPECT_EQ(f.connector->asked(), QList<QHostAddress>{QHostAddress("93.184.215.7")});
    }
}
