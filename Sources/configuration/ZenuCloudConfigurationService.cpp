/*
 * Synchronises the cloud configuration: a timer or a caller runs refresh, which takes the account
 * token, lets fetch do one bounded HTTP exchange, then decodes and validates the body and hands
 * the result to the snapshot store. Failures after the account check go through fail, which
 * decides whether the stored document stays. The busy flag admits one refresh at a time, and each
 * ending on a living service has to clear it. The token is asked for again after the exchange, so
 * an answer for a former account is dropped.
 */
#include "configuration/ZenuCloudConfigurationService.h"

#include "configuration/ConfigurationText.h"
#include "configuration/OneShotUploadBody.h"
#include "configuration/L10n.h"
#include "configuration/ServiceOrigin.h"
#include "configuration/ZenuCloudError.h"
#include "configuration/ZenuCloudSnapshotStore.h"
#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "platform/ServiceRequest.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace {

// One provider for the whole process, created at first use, so it can be set before a service
// exists.
std::function<std::optional<QString>()>& accountTokenProvider()
{
    static std::function<std::optional<QString>()> provider;
    return provider;
}

// Present, 32 to 128 bytes after trimming, and only printable ASCII without spaces.
std::optional<QString> usableToken(const std::optional<QString>& token)
{
    if (!token)
        return std::nullopt;
    const QString trimmed = token->trimmed();
    if (trimmed.size() < 32 || trimmed.size() > 128 || !ConfigurationText::isUsableCredential(trimmed))
        return std::nullopt;
    return trimmed;
}

} // namespace

// What one exchange gave. A status can stand beside a transport failure or an oversized body, so
// refresh has to test the fields in a fixed order.
struct ZenuCloudConfigurationService::Exchange {
    bool transportFailed = false;
    int networkCode = 0;
    bool oversized = false;
    std::optional<int> httpStatus; // none: no HTTP response
    QByteArray body;
};

// Why a refresh failed: `error` is set for the cloud kind only, and `networkCode` has a meaning
// for the network kind only.
struct ZenuCloudConfigurationService::Failure {
    enum class Kind { cloud, decoding, network };
    Kind kind;
    std::optional<ZenuCloudError> error;
    int networkCode = 0;
};

// The fallback for `clientKey` calls accountToken() at each use, so a provider installed after
// construction still takes effect. The network manager is a child of the service and goes with it,
// along with its replies.
ZenuCloudConfigurationService::ZenuCloudConfigurationService(ZenuCloudSnapshotStore& store, Clock& clock, QUrl configurationURL,
                                                             TokenProvider clientKey, Timing timing, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock)
    , m_configurationURL(std::move(configurationURL))
    , m_clientKey(clientKey ? std::move(clientKey) : TokenProvider([] { return accountToken(); }))
    , m_timing(timing)
    , m_network(new QNetworkAccessManager(this))
    , m_status(QStringLiteral(L10N_MARK("等待登录")))
{
    ServiceRequest::isolate(*m_network);
}

ZenuCloudConfigurationService::~ZenuCloudConfigurationService() = default;

ZenuCloudConfigurationService& ZenuCloudConfigurationService::shared()
{
    // Never freed: the timer and running refreshes may outlive any owner.
    static auto* service = new ZenuCloudConfigurationService(ZenuCloudSnapshotStore::shared(), Clock::system(),
                                                             ServiceOrigin::endpoint(QString::fromLatin1(configurationPath)));
    return *service;
}

void ZenuCloudConfigurationService::setAccountToken(TokenProvider provider)
{
    accountTokenProvider() = std::move(provider);
}

std::optional<QString> ZenuCloudConfigurationService::accountToken()
{
    const auto& provider = accountTokenProvider();
    return provider ? provider() : std::nullopt;
}

void ZenuCloudConfigurationService::start()
{
    // The timer doubles as the mark that the service has started.
    if (m_timer)
        return;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_timing.refreshInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
    m_timer->start();
    // The first refresh runs from the event loop, after start has returned. The task is dropped
    // here as in the timer's slot; a QCoro task runs on without its handle.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

QCoro::Task<> ZenuCloudConfigurationService::refresh()
{
    // Nothing suspends between this test and setBusy(true), so two calls on the main thread cannot
    // both pass.
    if (m_busy)
        co_return;
    setBusy(true);
    const QPointer<ZenuCloudConfigurationService> self(this);

    // Kept exactly as supplied, untrimmed, because it is compared later with what the provider
    // returns then; only the request uses the trimmed token.
    const std::optional<QString> asked = m_clientKey();
    const auto token = usableToken(asked);
    if (!token) {
        fail(asked, Failure{Failure::Kind::cloud, ZenuCloudError::missingClientKey()});
        co_return;
    }
    setStatus(QStringLiteral(L10N_MARK("正在同步云端配置…")));

    const Exchange exchange = co_await fetch(*token);
    // The service may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;

    // The account changed while the request ran: the answer belongs to nobody.
    const std::optional<QString> now = m_clientKey();
    if (!now || *now != *asked) {
        setBusy(false);
        co_return;
    }

    // A refused status wins over the size of its body.
    if (exchange.httpStatus && *exchange.httpStatus != 200) {
        // A 401 with a 3 MB body thus counts as a refusal and clears the store, where the size
        // alone would keep the old document.
        fail(asked, Failure{Failure::Kind::cloud, ZenuCloudError::http(*exchange.httpStatus)});
        co_return;
    }
    if (exchange.oversized) {
        fail(asked, Failure{Failure::Kind::cloud, ZenuCloudError::invalidConfiguration()});
        co_return;
    }
    if (exchange.transportFailed) {
        fail(asked, Failure{Failure::Kind::network, std::nullopt, exchange.networkCode});
        co_return;
    }
    // No transport error was reported, yet there is no HTTP status either, so the body cannot be
    // taken as an answer.
    if (!exchange.httpStatus) {
        fail(asked, Failure{Failure::Kind::cloud, ZenuCloudError::invalidConfiguration()});
        co_return;
    }
    // decode checks the JSON shape only; validated() below checks the values and throws.
    const auto decoded = ZenuCloudSnapshot::decode(exchange.body);
    if (!decoded) {
        fail(asked, Failure{Failure::Kind::decoding});
        co_return;
    }
    std::optional<ZenuCloudSnapshot> valid;
    try {
        valid = decoded->validated();
    } catch (const ZenuCloudError& error) {
        fail(asked, Failure{Failure::Kind::cloud, error});
        co_return;
    }

    // Read before the snapshot is moved into the store.
    const qint64 revision = valid->revision;
    m_store.replace(std::move(valid));
    const QString time = QLocale().toString(m_clock.now().toLocalTime().time(), QLocale::ShortFormat);
    setStatus(QStringLiteral(L10N_MARK("云端配置 · 版本 {0} · 同步于 {1}"))
                  .replace(QStringLiteral("{0}"), QString::number(revision))
                  .replace(QStringLiteral("{1}"), time));
    ORVANE_LOG(QStringLiteral("cloudConfig refresh status=succeeded revision=%1").arg(revision));
    // Cleared last, so that a listener to busyChanged already finds the new document and status.
    setBusy(false);
}

// Runs one GET under two time limits and a size limit and reports the outcome as data. The token
// is taken by value because a coroutine that suspends cannot rely on a caller's reference.
QCoro::Task<ZenuCloudConfigurationService::Exchange> ZenuCloudConfigurationService::fetch(QString token)
{
    QNetworkRequest request = ServiceRequest::make(m_configurationURL);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setTransferTimeout(int(m_timing.transferTimeout.count()));

    // Shared with the callbacks below; they run only while the reply lives.
    auto exchange = std::make_shared<Exchange>();
    auto timedOut = std::make_shared<bool>(false);
    // Sent once per refresh: a connection closed before the answer fails this refresh
    // rather than being resent by the network layer.
    QNetworkReply* raw = OneShotUploadBody::send(*m_network, request, QByteArrayLiteral("GET"), {});
    // The reply goes with its manager if the service itself goes away meanwhile.
    const QPointer<QNetworkReply> guard(raw);
    // A shared_ptr runs its deleter even for a null pointer, so this disposes of the reply at each
    // co_return.
    const std::shared_ptr<void> release(nullptr, [guard](void*) {
        if (guard)
            guard->deleteLater();
    });

    // The body is taken as it arrives so that an oversized one is cut off at once.
    const auto take = [raw, exchange] {
        // abort() can lead to more signals and the final take() still follows, so a body once
        // given up must not grow again.
        if (exchange->oversized)
            return;
        exchange->body += raw->readAll();
        // Exactly 2,000,000 bytes still pass; one more drops the body and ends the transfer.
        if (exchange->body.size() > maximumBodyBytes) {
            exchange->oversized = true;
            exchange->body.clear();
            raw->abort();
        }
    };
    // A declared length over the limit ends the exchange before the body is read. A response
    // without a length is caught by the count in `take`.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, exchange] {
        bool known = false;
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maximumBodyBytes && !exchange->oversized) {
            exchange->oversized = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, take);
    QTimer deadline;
    deadline.setSingleShot(true);
    // abort() makes the reply report a cancellation; the flag keeps the true cause, so that the
    // code becomes TimeoutError.
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw, timedOut] {
        *timedOut = true;
        raw->abort();
    });
    deadline.start(m_timing.exchangeTimeout);

    co_await qCoro(raw).waitForFinished();
    deadline.stop();
    // The reply was deleted during the wait, so `raw` must not be used any more.
    if (!guard) {
        exchange->transportFailed = true;
        exchange->networkCode = int(QNetworkReply::OperationCanceledError);
        co_return *exchange;
    }
    // Takes bytes that arrived after the last readyRead.
    take();

    // Recorded before the size is considered, so refresh still sees a refusal whose body was cut
    // off.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        exchange->httpStatus = status.toInt();
    if (exchange->oversized)
        co_return *exchange;
    const auto error = QNetworkReply::NetworkError(OneShotUploadBody::transportError(*raw));
    // Transport failures (connection, TLS, time-out) are below 100, and so is any failure
    // without an HTTP status; the rest are HTTP answers.
    if (*timedOut || (error != QNetworkReply::NoError && (int(error) < 100 || !status.isValid()))) {
        exchange->transportFailed = true;
        exchange->networkCode = *timedOut ? int(QNetworkReply::TimeoutError) : int(error);
        co_return *exchange;
    }
    co_return *exchange;
}

// Turns a failure into a log reason, a status text and the decision whether to clear the store.
void ZenuCloudConfigurationService::fail(const std::optional<QString>& askedToken, const Failure& failure)
{
    // The account changed meanwhile: leave everything to the next refresh.
    if (m_clientKey() != askedToken) {
        setBusy(false);
        return;
    }

    // Stands for decoding failures and for documents that did not validate.
    QString reason = QStringLiteral("invalid_configuration");
    bool clear = false;
    if (failure.kind == Failure::Kind::network) {
        reason = QStringLiteral("network_%1").arg(failure.networkCode);
    } else if (failure.error && failure.error->kind() == ZenuCloudError::Kind::http) {
        const int status = failure.error->status();
        reason = QStringLiteral("http_%1").arg(status);
        // Only a denied account loses its document; a 500, say, leaves the last one in use.
        clear = status == 401 || status == 403;
    } else if (failure.error && failure.error->kind() == ZenuCloudError::Kind::missingClientKey) {
        reason = QStringLiteral("missing_client_key");
        clear = true;
    }
    if (clear)
        m_store.replace(ZenuCloudSnapshotPtr());

    // Read after the possible clearing, so the text and the log describe what is left.
    const ZenuCloudSnapshotPtr kept = m_store.snapshot();
    const QString suffix = kept ? QStringLiteral(L10N_MARK("继续使用云端版本 {0}。")).replace(QStringLiteral("{0}"), QString::number(kept->revision))
                                : QStringLiteral(L10N_MARK("请登录并同步账户配置。"));
    const QString description = failure.error ? failure.error->errorDescription() : QStringLiteral(L10N_MARK("云端配置同步失败。"));
    setStatus(description + suffix);
    ORVANE_LOG(QStringLiteral("cloudConfig refresh status=failed reason=%1 fallback=%2 revision=%3")
                   .arg(reason, kept ? QStringLiteral("last_cloud") : QStringLiteral("unavailable"))
                   .arg(kept ? kept->revision : 0));
    setBusy(false);
}

void ZenuCloudConfigurationService::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}

void ZenuCloudConfigurationService::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(m_busy);
}
