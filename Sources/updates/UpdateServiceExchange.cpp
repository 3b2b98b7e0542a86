/*
 * Runs the two exchanges with the update service over Qt's network classes and turns an
 * eligibility answer into a feed URL or a number code. An eligibility question is a coroutine that
 * refuses an unusable installation identifier before sending, waits under a time limit, then
 * checks transport, status, JSON and feed URL in that order, so the first failure decides the
 * code. Event reports are plain posts whose session and reply delete themselves at the end. No
 * state is shared between calls, since each builds its own session.
 */
#include "updates/UpdateServiceExchange.h"

#include "configuration/ConfigurationText.h"
#include "platform/ServiceRequest.h"
#include "speech/SpeechHttpSession.h"

#include <QCoro/QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <chrono>
#include <memory>

namespace UpdateServiceExchange {
namespace {

constexpr std::chrono::milliseconds eligibilityTimeout {20000};
constexpr std::chrono::milliseconds eventTimeout {10000};
// 1 << 20 is 1,048,576 bytes; an answer of exactly that size still passes.
constexpr qint64 maximumAnswerBytes = 1 << 20;

using SpeechTranscriptionService::appendingPathComponent;

QNetworkRequest serviceRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request = ServiceRequest::make(url);
    request.setTransferTimeout(int(timeout.count()));
    return request;
}

std::unique_ptr<QNetworkAccessManager> newSession()
{
    auto session = std::make_unique<QNetworkAccessManager>();
    ServiceRequest::isolate(*session);
    return session;
}

// Qt reports an elapsed transfer time-out as OperationCanceledError, so it shares a code with
// TimeoutError. An abort for size lands there too. Errors not listed, such as a connection closed
// by the peer, become networkFailed.
int transportCode(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return timedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return cannotConnect;
    case QNetworkReply::SslHandshakeFailedError:
        return secureConnectionFailed;
    default:
        return networkFailed;
    }
}

} // namespace

// The request is taken by value so that it lives in the coroutine's frame: its origin is read
// again after the wait, when a caller's temporary would be gone.
QCoro::Task<EligibilityOutcome> eligibility(EligibilityRequest request)
{
    QUrl url = appendingPathComponent(request.origin, QStringLiteral("api/updates/eligibility"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("channel"), request.channel);
    query.addQueryItem(QStringLiteral("build"), request.build);
    query.addQueryItem(QStringLiteral("os"), request.os);
    url.setQuery(query);
    // Header text is sent raw: a second line in either value would become a header of its own.
    if (!ConfigurationText::isUsableCredential(request.installationID))
        co_return EligibilityOutcome {std::nullopt, unusableHeaderValue};
    QNetworkRequest httpRequest = serviceRequest(url, eligibilityTimeout);
    httpRequest.setRawHeader("X-Vocari-Installation", request.installationID.toUtf8());
    // A missing or unusable token just leaves the Authorization header out and the question is
    // still asked, whereas an unusable installation identifier ends the exchange.
    if (const auto token = ConfigurationText::usableCredential(request.accessToken))
        httpRequest.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    const auto session = newSession();
    // Declared after the session so that it is destroyed first. The session is the reply's parent
    // and would otherwise delete it, leaving this pointer to delete it a second time.
    std::unique_ptr<QNetworkReply> reply(session->get(httpRequest));
    // The size is checked while data arrives, not after, so an oversized body is cut off early.
    // The abort finishes the reply and wakes the wait below.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(), [raw = reply.get()](qint64 received, qint64) {
        if (received > maximumAnswerBytes)
            raw->abort();
    });
    // The transfer time-out ends a silent peer; this bounds the whole wait besides.
    co_await qCoro(reply.get()).waitForFinished(eligibilityTimeout + std::chrono::milliseconds(5000));
    // Still unfinished after 20 + 5 = 25 seconds, for example when a peer keeps sending a little
    // at a time and so keeps restarting the transfer time-out.
    if (!reply->isFinished()) {
        reply->abort();
        co_return EligibilityOutcome {std::nullopt, timedOut};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, so the transport error is the only thing to report.
    if (!status.isValid())
        co_return EligibilityOutcome {std::nullopt, transportCode(reply->error())};
    // Tested before the reply's error because Qt also sets an error for statuses such as 404; the
    // other order would report that as networkFailed instead of badServerResponse.
    if (status.toInt() != 200)
        co_return EligibilityOutcome {std::nullopt, badServerResponse};
    // The status can be 200 while the body broke off later, so a partial body never reaches the
    // parser.
    if (reply->error() != QNetworkReply::NoError)
        co_return EligibilityOutcome {std::nullopt, transportCode(reply->error())};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    // An empty body fails to parse and a top-level array is no object; both give dataCorrupted.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        co_return EligibilityOutcome {std::nullopt, dataCorrupted};
    const QJsonValue feed = document.object().value(QStringLiteral("feedURL"));
    // A missing key reads as undefined. It and an explicit null count as no value (4865), while a
    // number or an object in its place is corrupt data (4864).
    if (feed.isUndefined() || feed.isNull())
        co_return EligibilityOutcome {std::nullopt, valueNotFound};
    if (!feed.isString())
        co_return EligibilityOutcome {std::nullopt, dataCorrupted};
    if (!feedURLPasses(feed.toString(), request.origin))
        co_return EligibilityOutcome {std::nullopt, badURL};
    co_return EligibilityOutcome {feed.toString(), 0};
}

void sendEvent(const QUrl& origin, const QString& ticket, const QString& build, const QString& event,
               std::function<void()> finished)
{
    QNetworkRequest request = serviceRequest(appendingPathComponent(origin, QStringLiteral("api/updates/events")), eventTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QJsonObject body {{QStringLiteral("ticket"), ticket},
                            {QStringLiteral("build"), build},
                            {QStringLiteral("event"), event}};
    // Ownership leaves the smart pointer here because the post outlives this function; the
    // finished handler below takes over the deletion.
    auto* session = newSession().release();
    QNetworkReply* reply = session->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The session goes with its one reply; the transfer time-out bounds it.
    QObject::connect(reply, &QNetworkReply::finished, session, [session, reply, finished = std::move(finished)] {
        // Deletion is deferred because this runs inside the reply's own signal. Both objects
        // therefore still exist while the callback runs.
        reply->deleteLater();
        session->deleteLater();
        if (finished)
            finished();
    });
}

bool feedURLPasses(const QString& text, const QUrl& origin)
{
    // Strict parsing rejects malformed text that QUrl's default mode would try to repair.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    // The scheme as written: QUrl lower-cases it.
    if (!text.startsWith(QLatin1String("https:")))
        return false;
    if (url.host() != origin.host())
        return false;
    // The path excludes the query, so "/api/updates/feed?a=1" passes and "/api/updates/feed/" does
    // not.
    return url.path() == QLatin1String("/api/updates/feed");
}

QString osVersion(const QString& kernelRelease)
{
    static const QRegularExpression leading(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const QRegularExpressionMatch match = leading.match(kernelRelease);
    QStringList parts;
    for (int index = 1; index <= 3; ++index) {
        const QString part = match.hasMatch() ? match.captured(index) : QString();
        // Going through a number drops leading zeros, so "6.01.2" becomes "6.1.2".
        parts.append(part.isEmpty() ? QStringLiteral("0") : QString::number(part.toLongLong()));
    }
    return parts.join(QLatin1Char('.'));
}

} // namespace UpdateServiceExchange
