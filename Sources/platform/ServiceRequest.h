#pragma once

#include <QNetworkRequest>

class QNetworkAccessManager;
class QUrl;

// Requests that carry the user's credentials to a service: never answered from or kept in
// a cache, no cookies sent or stored, and a redirect either refused or kept to the
// request's own origin.
namespace ServiceRequest {

enum class Redirects { refused, sameOrigin };

QNetworkRequest make(const QUrl& url, Redirects redirects = Redirects::refused);
// Sets the same attributes on a request made elsewhere.
void isolate(QNetworkRequest& request, Redirects redirects = Redirects::refused);
// A manager for such requests: no cookie jar, no cache, the same redirect rule.
void isolate(QNetworkAccessManager& session, Redirects redirects = Redirects::refused);

} // namespace ServiceRequest
