/*
 * Holds the account's signed-in state and runs the coroutines that change it: refresh, browser
 * sign-in and logout. The token is read from the local store on construction, checked against the
 * service at intervals after start(), replaced by a sign-in and dropped by logout or a 401. A
 * coroutine may find the session destroyed or changed after any wait, so it checks a guarded
 * pointer first, and a copied generation and token before applying a reply that could be stale.
 * The private setters update a member before emitting and stay silent when nothing changed. m_busy
 * keeps sign-in and logout from overlapping.
 */
#include "account/AccountSession.h"

#include "account/AccountCancellation.h"
#include "account/AccountCrypto.h"
#include "account/AccountError.h"
#include "account/AccountStoreError.h"
#include "account/LocalAccountStore.h"
#include "configuration/ConfigurationText.h"
#include "configuration/L10n.h"
#include "diagnostics/AppLogger.h"
#include "platform/Clock.h"
#include "platform/UrlOpener.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>

namespace {

constexpr const char* saveOperation = "save";
constexpr const char* logoutOperation = "logout";
const QString waitingText = QStringLiteral(L10N_MARK("请在浏览器中完成 Google 登录并授权客户端。"));
const QString restoreFailedText = QStringLiteral(L10N_MARK("无法恢复本机登录状态，请重新登录。"));
const QString noBrowserText = QStringLiteral(L10N_MARK("没有找到能打开登录页面的浏览器。请复制下面的地址，在浏览器中打开它来完成登录。"));
const QString timedOutText = QStringLiteral(L10N_MARK("登录已超时，请重试。"));
const QString saveFailedText = QStringLiteral(L10N_MARK("无法保存本机登录状态，请检查磁盘空间和文件权限后重试。"));
const QString deleteFailedText = QStringLiteral(L10N_MARK("无法清除本机登录状态，请检查文件权限后重试退出。"));
const QString serviceLogoutFailedText =
    QStringLiteral(L10N_MARK("已退出本机；服务端会话注销失败，请联网后重新登录并退出。"));

// The reply that starts a device sign-in.
struct DeviceFlow {
    QString deviceCode;
    QString loginURL;
    qint64 expiresIn = 0;

    static DeviceFlow decode(const QByteArray& body)
    {
        const QJsonObject object = AccountJson::object(body);
        return {AccountJson::requiredString(object, QStringLiteral("deviceCode")),
                AccountJson::requiredString(object, QStringLiteral("loginURL")),
                AccountJson::requiredInteger(object, QStringLiteral("expiresIn"))};
    }
};

// A poll's reply: the token once the user has authorised the client.
struct DeviceReply {
    std::optional<QString> accessToken;

    static DeviceReply decode(const QByteArray& body)
    {
        const auto token = AccountJson::optionalString(AccountJson::object(body), QStringLiteral("accessToken"));
        // A token that cannot go into a header is no token the service meant to issue.
        if (token && !ConfigurationText::isUsableCredential(*token))
            throw AccountError::invalidResponse();
        return {token};
    }
};

// What a failed call left behind once its exception is gone.
struct Failure {
    QString description;
    bool rejected = false; // the service answered 401
};

} // namespace

AccountSession::AccountSession(std::shared_ptr<LocalAccountStore> store, QUrl origin, Clock& clock,
                               UrlOpener& urlOpener, QObject* parent)
    : AccountSession(std::move(store), std::move(origin), clock, urlOpener, Options {}, parent)
{
}

AccountSession::AccountSession(std::shared_ptr<LocalAccountStore> store, QUrl origin, Clock& clock,
                               UrlOpener& urlOpener, Options options, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_clock(clock)
    , m_urlOpener(urlOpener)
    , m_options(options)
    , m_exchange(origin, options.limits)
{
    // m_exchange was given a copy, so `origin` is still intact here. An unacceptable origin ends
    // the process before the stored token is read.
    if (!AccountServiceExchange::isAcceptableOrigin(origin))
        qFatal("account service origin must be https, or http on loopback: %s", qPrintable(origin.toString()));
    restoreStoredToken();
}

AccountSession::~AccountSession()
{
    // Deleted while the session's members still exist; as an ordinary child it would go only in
    // QObject's destructor, after them. A null pointer is harmless here.
    delete m_login.data();
}

void AccountSession::restoreStoredToken()
{
    // Another copy may hold the lock for a moment (its own launch or save); give it a
    // short while before giving up on the stored sign-in.
    QDeadlineTimer patience(m_options.launchLockPatience);
    for (;;) {
        try {
            m_accessToken = m_store->read();
            return;
        } catch (const AccountStoreError& error) {
            // Only a lock held elsewhere is worth waiting for; it is retried about every 10 ms
            // until the patience runs out, blocking the constructor meanwhile. Other errors give
            // up at once and leave the session signed out.
            const bool contended = error.kind() == AccountStoreError::Kind::posix && error.code() == EWOULDBLOCK;
            if (contended && !patience.hasExpired()) {
                QThread::msleep(10);
                continue;
            }
            // Assigned directly, since nothing can be connected to feedbackChanged during
            // construction.
            m_feedback = restoreFailedText;
            logStorageFailure(error, "read");
            return;
        } catch (const std::exception&) {
            m_feedback = restoreFailedText;
            return;
        }
    }
}

void AccountSession::start()
{
    // A second start() neither adds a timer nor restarts the running one.
    if (m_timer)
        return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_options.refreshInterval);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { refresh(); });
    m_timer->start();
    // The first refresh comes with the next turn of the event loop and does not wait for a whole
    // interval.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

QCoro::Task<> AccountSession::refresh()
{
    QPointer<AccountSession> self(this);
    // logout() replaces m_generation, so this copy shows after the wait whether the user has
    // signed out in between.
    const QUuid generation = m_generation;
    if (!m_accessToken) {
        setRestoring(false);
        co_return;
    }
    // Copied because m_accessToken may change while the request is under way.
    const QString token = *m_accessToken;
    std::optional<AccountProfile> profile;
    std::optional<Failure> failure;
    try {
        const QByteArray body = co_await m_exchange.request(QString::fromLatin1("api/account"), token, std::nullopt);
        if (!self)
            co_return;
        // A stale body is not even decoded, so a malformed one cannot produce a failure.
        if (m_generation == generation && m_accessToken == token)
            profile = AccountProfile::decode(body);
    } catch (const AccountError& error) {
        // Caught ahead of the base class because only this type carries the status. request() also
        // throws a 401 for a token that cannot go into a header, so such a stored token is
        // rejected in the same way.
        failure = Failure {error.description(), error.kind() == AccountError::Kind::http && error.status() == 401};
    } catch (const AccountFailure& error) {
        failure = Failure {error.description()};
    }
    if (!self)
        co_return;
    // A reply for a signed-out generation, or for a token a new sign-in has replaced,
    // is stale: it neither signs out nor shows anything.
    if (m_generation != generation || m_accessToken != token) {
        setRestoring(false);
        co_return;
    }
    if (profile) {
        setProfile(profile);
        setFeedback({});
    } else if (failure) {
        // Only a 401 costs the user the sign-in. A time-out or a 500 leaves token and profile
        // alone and just shows its text.
        if (failure->rejected)
            signOutLocally("invalidate");
        setFeedback(failure->description);
    }
    setRestoring(false);
}

QCoro::Task<> AccountSession::refreshCloudConfiguration()
{
    if (m_cloud.refresh)
        co_await m_cloud.refresh();
}

// Unlike logout(), carries on when the stored token cannot be deleted: the service has already
// refused it, so the failure is logged and the state in memory is cleared anyway.
void AccountSession::signOutLocally(const char* operation)
{
    try {
        m_store->deleteToken();
    } catch (const AccountStoreError& error) {
        logStorageFailure(error, operation);
    }
    clearSignedInState();
}

void AccountSession::clearSignedInState()
{
    // Taken before the resets so that publishSignedIn() can tell whether the answer changed. Token
    // and profile are both gone before the first signal, so no slot sees one without the other.
    const bool before = isSignedIn();
    m_accessToken.reset();
    m_profile.reset();
    if (m_cloud.clear)
        m_cloud.clear();
    emit accessTokenChanged();
    emit profileChanged();
    publishSignedIn(before);
}

void AccountSession::login()
{
    // Set during a logout as well as a sign-in, so neither can start inside the other.
    if (m_busy)
        return;
    setBusy(true);
    setFeedback({});
    if (m_login)
        m_login->deleteLater();
    m_login = new AccountCancellation(this);
    // The coroutine runs up to its first wait within this call and then goes on by itself; the
    // returned task is not kept.
    runLogin(m_generation, m_login);
}

void AccountSession::cancelLogin()
{
    // Only raises the cancellation. runLogin() notices it, clears the feedback and ends the busy
    // state.
    if (m_login)
        m_login->cancel();
}

// Decides whether a login address may be opened in the browser: it must parse strictly and share
// the service's scheme and host. With an https origin, an http page on the same host is refused,
// as is an https page on another host; plain http passes only on loopback.
bool AccountSession::isServicePage(const QUrl& origin, const QString& loginURL)
{
    const QUrl page(loginURL, QUrl::StrictMode);
    return page.isValid() && !page.isRelative() && !origin.scheme().isEmpty() && page.scheme() == origin.scheme()
        && (page.scheme() == QLatin1String("https") || AccountServiceExchange::isAcceptableOrigin(page))
        && !page.host().isEmpty() && page.host() == origin.host();
}

// Starts a device sign-in, opens its page and polls until a token arrives, the time is up or the
// user cancels. Failures inside the try block end up in `failure`, so one place below sets the
// feedback and frees the session.
QCoro::Task<> AccountSession::runLogin(QUuid generation, QPointer<AccountCancellation> cancellation)
{
    QPointer<AccountSession> self(this);
    std::optional<Failure> failure;
    QString token;
    try {
        // Two UUIDs of 36 characters make a verifier of 72. The first request carries only its
        // SHA-256; the verifier itself is sent with the polls, which ties them to the client that
        // started the sign-in.
        const QString verifier = AccountCrypto::uuidText() + AccountCrypto::uuidText();
        const QString challenge = AccountCrypto::sha256Hex(verifier.toUtf8());
        AccountServiceExchange::Body challengeBody;
        challengeBody.insert(QString::fromLatin1("challenge"), challenge);
        const QByteArray started = co_await m_exchange.request(QString::fromLatin1("api/auth/device"), std::nullopt,
                                                               challengeBody, cancellation);
        if (!self)
            co_return;
        const DeviceFlow flow = DeviceFlow::decode(started);
        if (!isServicePage(baseURL(), flow.loginURL))
            throw AccountError::invalidResponse();
        QCoro::Task<bool> opening = m_urlOpener.open(QUrl(flow.loginURL, QUrl::StrictMode));
        const bool opened = co_await std::move(opening);
        if (!self)
            co_return;
        // Without a browser the user opens the page shown on the card; the sign-in waits all the same.
        setFeedback(opened ? waitingText : noBrowserText);
        setLoginPage(flow.loginURL);

        // expiresIn counts in the clock's seconds: 600 at an uptime of 1000 sets the deadline to
        // 1600.
        const double deadline = m_clock.uptime() + double(flow.expiresIn);
        AccountServiceExchange::Body pollBody;
        pollBody.insert(QString::fromLatin1("deviceCode"), flow.deviceCode);
        pollBody.insert(QString::fromLatin1("verifier"), verifier);
        for (;;) {
            // Checked before each pause, so an expiresIn of zero or less times out without a
            // single poll, and a poll may still go out up to one pause after the deadline.
            if (!(m_clock.uptime() < deadline))
                throw AccountError::http(400, timedOutText);
            co_await pause(cancellation);
            if (!self)
                co_return;
            // pause() returns normally on a cancel too, so it has to be told apart here; the error
            // is the one an aborted request gives.
            if (!cancellation || cancellation->isCancelled())
                throw AccountTransportError(QNetworkReply::OperationCanceledError, QString::fromLatin1("cancelled"));
            const QByteArray polled = co_await m_exchange.request(QString::fromLatin1("api/auth/device/token"),
                                                                  std::nullopt, pollBody, cancellation);
            if (!self)
                co_return;
            // A reply without a token means the user has not finished yet, and the loop goes round
            // again.
            if (const std::optional<QString> accessToken = DeviceReply::decode(polled).accessToken) {
                token = *accessToken;
                break;
            }
        }

        // A token that belongs to an earlier generation is dropped before it reaches the store.
        if (m_generation != generation) {
            setBusy(false);
            co_return;
        }
        try {
            // Stored before the session adopts it, so a token that could not be saved is not used
            // either. The new error goes to the outer handler and ends the sign-in like any other
            // failure.
            m_store->save(token);
        } catch (const AccountStoreError& error) {
            logStorageFailure(error, saveOperation);
            throw AccountError::http(500, saveFailedText);
        }
    } catch (const AccountFailure& error) {
        failure = Failure {error.description()};
    } catch (const AccountStoreError&) {
        // Errors of save() are handled above; this catches others of the type, such as a failed
        // hash in sha256Hex().
        failure = Failure {AccountError::invalidResponseText()};
    }
    if (!self)
        co_return;
    if (failure) {
        // Once the user cancelled, whatever ended the sign-in ends it quietly.
        if (!cancellation || cancellation->isCancelled())
            setFeedback({});
        else if (m_generation == generation)
            setFeedback(failure->description);
        setBusy(false);
        co_return;
    }

    // Must precede refresh(), which works on m_accessToken and would return at once without one.
    setAccessToken(token);
    // refresh() turns account failures into feedback and does not throw them, so the steps below
    // run whatever it found.
    co_await refresh();
    if (!self)
        co_return;
    if (m_cloud.refresh) {
        co_await m_cloud.refresh();
        if (!self)
            co_return;
    }
    ORVANE_LOG(QString::fromLatin1("account window request reason=accountLogin"));
    emit mainWindowRequested(QString::fromLatin1("accountLogin"));
    // Cleared last, so a logout is refused until the whole sign-in has run its course.
    setBusy(false);
}

// Waits one poll interval or until the sign-in is cancelled, whichever comes first, and does not
// say which; the caller has to look at the cancellation.
QCoro::Task<> AccountSession::pause(QPointer<AccountCancellation> cancellation)
{
    if (!cancellation || cancellation->isCancelled())
        co_return;
    const quint64 ticket = cancellation->beginWait();
    // Runs on its own. If a cancel ends the pause early, the sleep still completes, and its ticket
    // keeps it from ending a later wait.
    wakeAfter(&m_clock, m_options.pollInterval, cancellation, ticket);
    AccountCancellation::NextWake woken(cancellation.data(), this);
    co_await woken;
}

// Takes what it needs as arguments and touches no member, because the sleep may outlast the
// session. The target is guarded, but the clock has to live until the sleep is over.
QCoro::Task<> AccountSession::wakeAfter(Clock* clock, std::chrono::milliseconds delay,
                                        QPointer<AccountCancellation> target, quint64 ticket)
{
    co_await clock->sleep(delay);
    if (target)
        target->wake(ticket);
}

QCoro::Task<> AccountSession::logout()
{
    QPointer<AccountSession> self(this);
    if (m_busy)
        co_return;
    try {
        // Done first, so that a failure leaves everything as it was: the user stays signed in,
        // sees why and can try again.
        m_store->deleteToken();
    } catch (const AccountStoreError& error) {
        logStorageFailure(error, logoutOperation);
        setFeedback(deleteFailedText);
        co_return;
    }
    setBusy(true);
    // From here on, a refresh still under way treats its reply as stale.
    m_generation = QUuid::createUuid();
    // Kept for the service call below, since clearSignedInState() empties the member.
    const std::optional<QString> token = m_accessToken;
    setFeedback({});
    clearSignedInState();
    if (!token) {
        setBusy(false);
        co_return;
    }
    bool ended = true;
    try {
        // The empty body makes this a POST. The user is already signed out locally, so a failure
        // here only adds a message and brings nothing back.
        co_await m_exchange.request(QString::fromLatin1("api/auth/logout"), token, AccountServiceExchange::Body {});
    } catch (const AccountFailure&) {
        ended = false;
    }
    if (!self)
        co_return;
    if (!ended)
        setFeedback(serviceLogoutFailedText);
    setBusy(false);
}

void AccountSession::setProfile(std::optional<AccountProfile> profile)
{
    if (profile == m_profile)
        return;
    const bool before = isSignedIn();
    m_profile = std::move(profile);
    emit profileChanged();
    publishSignedIn(before);
}

void AccountSession::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // However a sign-in ends, its page is no longer waited for.
    if (!busy)
        setLoginPage({});
    emit busyChanged(busy);
}

void AccountSession::setLoginPage(const QString& loginPage)
{
    if (loginPage == m_loginPage)
        return;
    m_loginPage = loginPage;
    emit loginPageChanged(loginPage);
}

void AccountSession::setRestoring(bool restoring)
{
    if (restoring == m_restoring)
        return;
    m_restoring = restoring;
    emit restoringChanged(restoring);
}

void AccountSession::setFeedback(const QString& feedback)
{
    if (feedback == m_feedback)
        return;
    m_feedback = feedback;
    emit feedbackChanged(feedback);
}

void AccountSession::setAccessToken(std::optional<QString> token)
{
    if (token == m_accessToken)
        return;
    // Has to be read before the assignment, after which the old answer is lost.
    const bool before = isSignedIn();
    m_accessToken = std::move(token);
    emit accessTokenChanged();
    publishSignedIn(before);
}

// Emits only when the answer differs from `before`, so swapping one token for another while
// staying signed in announces a new token but no new sign-in.
void AccountSession::publishSignedIn(bool before)
{
    if (isSignedIn() != before)
        emit signedInChanged(isSignedIn());
}

void AccountSession::logStorageFailure(const AccountStoreError& error, const char* operation)
{
    // Only the operation, error domain and numeric code are logged, so no token gets into the log.
    ORVANE_LOG(QStringLiteral("account localStorage operation=%1 domain=%2 code=%3")
                   .arg(QLatin1String(operation), error.domain(), QString::number(error.code())));
}
