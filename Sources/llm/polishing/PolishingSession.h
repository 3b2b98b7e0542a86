#pragma once

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <utility>

// What the polishing, translation and dictionary-review exchanges share: their network
// session, the request form, the body bound and how their errors read in logs.
namespace PolishingSession {

// Larger bodies fail the request.
inline constexpr qsizetype maximumBodyBytes = 2'000'000;
// Idle and total limits of one exchange.
inline constexpr std::chrono::milliseconds polishingTimeout{20'000};
inline constexpr std::chrono::milliseconds translationTimeout{45'000};

// `given` when set, else one process-wide session (no cache, no cookies kept).
QNetworkAccessManager& network(QNetworkAccessManager* given);
// A POST with the bearer key, JSON body and streamed-or-plain answer, never from a cache.
QNetworkRequest request(const QUrl& endpoint, const QString& apiKey);
// The user-facing text of any error these exchanges throw.
QString errorDescription(std::exception_ptr error);
// The error's type name and code, for "errorDomain=... errorCode=..." log fields.
std::pair<QString, int> errorDomainAndCode(std::exception_ptr error);
// Spaces and tabs removed at both ends (line breaks kept).
QString trimSpacesAndTabs(const QString& text);

} // namespace PolishingSession
