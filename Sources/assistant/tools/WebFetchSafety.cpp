/*
 * Decides whether a URL may be fetched and returns the addresses its host stands for. validate
 * tests the URL's own parts first, then hands a literal address or the resolver's answers to
 * checkResolvedAddresses, which applies isPublicAddress to each IPv4 or IPv6 one. A refusal is
 * thrown through block; the coroutines at the end move this work off the calling thread, and
 * isPublicWebURL turns a refusal into false.
 */
#include "assistant/tools/WebFetchSafety.h"

#include "assistant/tools/WebToolError.h"
#include "configuration/L10n.h"
#include "platform/BackgroundWork.h"

namespace WebFetchSafety {

namespace {

// Never returns, so the checks that call it need no return of their own.
[[noreturn]] void block(const char* text)
{
    throw WebToolError::blockedURL(QString::fromUtf8(text));
}

bool isPrivateIPv4(quint32 a)
{
    const auto in = [a](quint32 network, int prefix) { return (a >> (32 - prefix)) == (network >> (32 - prefix)); };
    return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
           in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xC6120000, 15) || (a >> 28) >= 0xE ||
           // IETF protocol assignments (DS-Lite, NAT64 discovery and the like): no one's web
           in(0xC0000000, 24) ||
           // documentation: TEST-NET-1, -2 and -3
           in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24);
}

quint32 ipv4At(const Q_IPV6ADDR& bytes, int first)
{
    // The casts come before the shifts because a byte promoted to int could overflow when shifted
    // by 24.
    return quint32(bytes[first]) << 24 | quint32(bytes[first + 1]) << 16 | quint32(bytes[first + 2]) << 8 | bytes[first + 3];
}

// The list must hold enough bytes to cover bits, since comparison stops at its end.
bool startsWith(const Q_IPV6ADDR& bytes, std::initializer_list<quint8> prefix, int bits)
{
    int index = 0;
    for (const quint8 byte : prefix) {
        const int left = bits - index * 8;
        if (left <= 0)
            break;
        // A prefix may end inside a byte: with 20 bits, the third byte has 4 left and the mask is
        // 0xF0.
        const quint8 mask = left >= 8 ? 0xFF : quint8(0xFF << (8 - left));
        if ((bytes[index] & mask) != (byte & mask))
            return false;
        ++index;
    }
    return true;
}

bool isPublicIPv6(const Q_IPV6ADDR& bytes)
{
    // The well-known NAT64 prefix carries an IPv4 address in its last four bytes.
    if (startsWith(bytes, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96))
        return !isPrivateIPv4(ipv4At(bytes, 12));
    // Only addresses that begin with the bits 001 go on, which rules out loopback, link-local,
    // unique local and IPv4-mapped ones. NAT64 lies outside this range too, so it has to be tested
    // above.
    if ((bytes[0] & 0xE0) != 0x20)
        return false;
    // 6to4 reaches the IPv4 address in bytes 2 to 5.
    if (startsWith(bytes, {0x20, 0x02}, 16))
        return !isPrivateIPv4(ipv4At(bytes, 2));
    // Teredo hides its peer behind a relay; documentation and benchmarking ranges are nobody's.
    return !startsWith(bytes, {0x20, 0x01, 0x00, 0x00}, 32) && !startsWith(bytes, {0x20, 0x01, 0x0D, 0xB8}, 32)
        && !startsWith(bytes, {0x20, 0x01, 0x00, 0x02, 0x00, 0x00}, 48) && !startsWith(bytes, {0x3F, 0xFF, 0x00}, 20);
}

} // namespace

bool isPublicAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return !isPrivateIPv4(address.toIPv4Address());
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return isPublicIPv6(address.toIPv6Address());
    // A null address or one of another protocol is not public.
    return false;
}

QList<QHostAddress> checkResolvedAddresses(const QList<QHostAddress>& answers)
{
    if (answers.isEmpty())
        block(L10N_MARK("域名无法解析。"));
    QList<QHostAddress> publicAddresses;
    // One non-public answer refuses the whole host, even beside public ones. Answers of neither
    // protocol are passed over, which is why the list can still be empty after the loop.
    for (const QHostAddress& address : answers) {
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            if (!isPublicAddress(address))
                block(L10N_MARK("域名解析到了非公网 IPv6 地址。"));
            publicAddresses.append(address);
        } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            if (!isPublicAddress(address))
                block(L10N_MARK("域名解析到了本机或内网地址。"));
            publicAddresses.append(address);
        }
    }
    if (publicAddresses.isEmpty())
        block(L10N_MARK("域名没有可用的公网地址。"));
    return publicAddresses;
}

QList<QHostAddress> validate(const QUrl& url, HostResolver& resolver, std::chrono::milliseconds resolveDeadline)
{
    // The tests on the URL itself come first, so a refused one never reaches the resolver.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        block(L10N_MARK("只允许读取 http/https 网页。"));
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        block(L10N_MARK("不允许访问包含账号信息的 URL。"));
    const QString host = url.host().toLower();
    if (host.isEmpty())
        block(L10N_MARK("URL 缺少有效域名。"));
    // -1 means that the URL names no port.
    if (url.port() != -1 && url.port() != 80 && url.port() != 443)
        block(L10N_MARK("不允许访问非常规网络端口。"));
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) ||
        host.endsWith(QLatin1String(".local")) || host.endsWith(QLatin1String(".internal")))
        block(L10N_MARK("不允许读取本机或内网页面。"));
    // A literal address is checked as it stands; a name is resolved once, here.
    QHostAddress literal;
    // Succeeds only when the host is itself an IP address, which then needs no lookup.
    if (literal.setAddress(host))
        return checkResolvedAddresses({literal});
    QList<QHostAddress> answers;
    // Answers that do not parse are dropped; if none is left, checkResolvedAddresses refuses the
    // host.
    for (const QString& text : resolver.lookup(host, resolveDeadline)) {
        QHostAddress address;
        if (address.setAddress(text))
            answers.append(address);
    }
    return checkResolvedAddresses(answers);
}

QCoro::Task<QList<QHostAddress>> validateInBackground(QUrl url, std::shared_ptr<HostResolver> resolver,
                                                       std::chrono::milliseconds resolveDeadline)
{
    // Named before it is awaited (see WebFetchTool::execute).
    std::function<QList<QHostAddress>()> work = [url, resolver, resolveDeadline] { return validate(url, *resolver, resolveDeadline); };
    // The work holds its own share of the resolver, which keeps it alive on the worker thread. It
    // dereferences that pointer untested, so callers must not pass null.
    QCoro::Task<QList<QHostAddress>> validating = runInBackground<QList<QHostAddress>>(std::move(work));
    co_return co_await std::move(validating);
}

QCoro::Task<bool> isPublicWebURL(QUrl url, std::shared_ptr<HostResolver> resolver, std::chrono::milliseconds resolveDeadline)
{
    // Without a resolver nothing can be shown to be public.
    if (!resolver)
        co_return false;
    QCoro::Task<QList<QHostAddress>> validating = validateInBackground(url, resolver, resolveDeadline);
    // The addresses are discarded and only the outcome counts. Errors other than WebToolError pass
    // on to the caller.
    try {
        co_await std::move(validating);
        co_return true;
    } catch (const WebToolError&) {
        co_return false;
    }
}

} // namespace WebFetchSafety
