#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslCertificate>

#include <optional>

// Where a page fetch connects for an address that passed the safety check. The program
// connects to that address itself; tests route a documentation address to a loopback
// peer and refuse every other one. The host name, TLS name and certificate check stay
// the page's own whatever the route.
class WebFetchConnector {
public:
    struct Route {
        QHostAddress address;
        quint16 port = 0;
    };

    virtual ~WebFetchConnector() = default;
    // None refuses the connection.
    virtual std::optional<Route> route(const QHostAddress& checked, quint16 port) const = 0;
    // Certificate authorities trusted besides the system's.
    virtual QList<QSslCertificate> extraAuthorities() const { return {}; }
};
