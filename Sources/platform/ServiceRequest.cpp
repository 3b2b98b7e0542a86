#include "platform/ServiceRequest.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace ServiceRequest {

namespace {

QNetworkRequest::RedirectPolicy policy(Redirects redirects)
{
    return redirects == Redirects::refused ? QNetworkRequest::ManualRedirectPolicy
                                           : QNetworkRequest::SameOriginRedirectPolicy;
}

} // namespace

QNetworkRequest make(const QUrl& url, Redirects redirects)
{
    QNetworkRequest request(url);
    isolate(request, redirects);
    return request;
}

void isolate(QNetworkRequest& request, Redirects redirects)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy(redirects));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

void isolate(QNetworkAccessManager& session, Redirects redirects)
{
    session.setRedirectPolicy(policy(redirects));
    session.setCookieJar(nullptr);
    session.setCache(nullptr);
}

} // namespace ServiceRequest
