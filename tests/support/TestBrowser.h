#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// The browser step of a sign-in: opens the verification page it is given, reads the
// pending code from its form and clicks "approve", over real HTTP.
class TestBrowser final : public QObject {
    Q_OBJECT
public:
    void visit(const QUrl& page);
    int approvals() const { return m_approvals; }
    int failures() const { return m_failures; }

private:
    QNetworkAccessManager m_network;
    int m_approvals = 0;
    int m_failures = 0;
};
