/*
 * Lets a test run web fetches against a loopback peer while the code under test still works with
 * public-looking addresses. A simulated resolver turns a host name into an address inside a routed
 * range, and the connector swaps that address for the local peer's port. The fixture's context
 * carries resolver, connector and limits as they stand when it is built, so a test changes them
 * first.
 */
#pragma once

#include "ToolTestSupport.h"
#include "assistant/tools/WebFetchConnector.h"
#include "platform/simulated/SimulatedHostResolver.h"
#include "support/LoopbackHttpServer.h"

#include <QMutex>

// Routes 93.184.215.0/24 and 2a01:4f8::/32 (public addresses never reached) to a loopback peer and refuses every
// other address, recording what it was asked.
class LoopbackConnector final : public WebFetchConnector {
public:
    explicit LoopbackConnector(quint16 peerPort)
        : m_peerPort(peerPort)
    {
    }
    std::optional<Route> route(const QHostAddress& checked, quint16) const override
    {
        QMutexLocker lock(&m_mutex);
        m_asked.append(checked);
        if (checked.isInSubnet(QHostAddress(QStringLiteral("93.184.215.0")), 24)
            || checked.isInSubnet(QHostAddress(QStringLiteral("2a01:4f8::")), 32))
            return Route{QHostAddress(QHostAddress::LocalHost), m_peerPort};
        return std::nullopt;
    }
    QList<QSslCertificate> extraAuthorities() const override { return m_authorities; }

    QList<QHostAddress> asked() const
    {
        QMutexLocker lock(&m_mutex);
        return m_asked;
    }
    QList<QSslCertificate> m_authorities;

private:
    quint16 m_peerPort;
    // Mutable because route() is const yet records each address, and asked() copies the list under
    // the same lock.
    mutable QMutex m_mutex;
    mutable QList<QHostAddress> m_asked;
};

// A run that fetches pages.test (93.184.215.7) from a loopback HTTP peer.
struct FetchFixture : ToolRunFixture {
    LoopbackHttpServer server;
    std::shared_ptr<SimulatedHostResolver> resolver = std::make_shared<SimulatedHostResolver>();
    // Reads the server's port, so the server has to be declared before it.
    std::shared_ptr<LoopbackConnector> connector = std::make_shared<LoopbackConnector>(server.port());
    WebFetchLimits limits;

    FetchFixture() { resolver->answer(QStringLiteral("pages.test"), {QStringLiteral("93.184.215.7")}); }

    ToolContext fetchContext()
    {
        ToolContext c = context();
        c.resolver = resolver;
        c.connector = connector;
        c.fetchLimits = limits;
        return c;
    }
};
