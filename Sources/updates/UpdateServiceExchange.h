#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The two exchanges with the update service on the account service's origin: which feed
// this installation may read now, and how each step of an update went. Each request has
// its own network session without cache or cookies, and a redirect is never followed.
namespace UpdateServiceExchange {

struct EligibilityRequest {
    QUrl origin;
    QString channel;
    QString build;
    QString os;
    QString installationID;
    std::optional<QString> accessToken;
};

// The granted feed URL as received, or the failure's code (-1011 a status other than 200,
// -1000 a feed URL that breaks the rule or an installation identifier unfit for a header, transport and decoding codes otherwise).
struct EligibilityOutcome {
    std::optional<QString> feedURL;
    int code = 0;
};

inline constexpr int badServerResponse = -1011;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int cannotConnect = -1004;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int networkFailed = -1005;
inline constexpr int dataCorrupted = 4864;
// The installation identifier cannot go into a header; nothing is sent.
inline constexpr int unusableHeaderValue = -1000;
inline constexpr int valueNotFound = 4865;

QCoro::Task<EligibilityOutcome> eligibility(EligibilityRequest request);

// Posts the report and forgets it: no answer awaited, no retry, no log. `finished`, when
// given, runs once the exchange has ended, however it ended.
void sendEvent(const QUrl& origin, const QString& ticket, const QString& build, const QString& event,
               std::function<void()> finished = {});

// https exactly, the origin's own host, the path "/api/updates/feed" exactly.
bool feedURLPasses(const QString& text, const QUrl& origin);

// "major.minor.patch" of a kernel release ("6.1.0-18-amd64" gives "6.1.0").
QString osVersion(const QString& kernelRelease);

} // namespace UpdateServiceExchange
